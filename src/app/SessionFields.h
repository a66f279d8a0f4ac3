#pragma once

#include <QString>

#include <mutex>

namespace pelmo {

/// Settings of the window that the reader thread reads while the UI thread edits them: the work
/// page, the manager mode and the text of the drawing panel's writer field.
class SessionFields {
public:
    /// The work page when the command line gives none.
    static constexpr const char* kDefaultWorkPage = "0811";

    QString workPage() const {
        const std::lock_guard lock(m_mutex);
        return m_workPage;
    }
    void setWorkPage(const QString& page) {
        const std::lock_guard lock(m_mutex);
        m_workPage = page;
    }
    bool managerMode() const {
        const std::lock_guard lock(m_mutex);
        return m_managerMode;
    }
    void setManagerMode(bool on) {
        const std::lock_guard lock(m_mutex);
        m_managerMode = on;
    }
    QString writerField() const {
        const std::lock_guard lock(m_mutex);
        return m_writerField;
    }
    void setWriterField(const QString& text) {
        const std::lock_guard lock(m_mutex);
        m_writerField = text;
    }

private:
    mutable std::mutex m_mutex;
    QString m_workPage = QString::fromUtf8(kDefaultWorkPage);
    bool m_managerMode = false;
    QString m_writerField;
};

} // namespace pelmo
