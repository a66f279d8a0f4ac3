#pragma once

#include <QPlainTextEdit>
#include <QTimer>

namespace pelmo {

/// The whole text of one bubble, in a window of its own: read-only plain text that scrolls, for
/// texts longer than a bubble shows. Lines are broken into pieces the text view lays out quickly,
/// and a long text is filled in a part at a time so that the window answers from the start.
class ChatBubbleTextWindow final : public QPlainTextEdit {
    Q_OBJECT
public:
    /// About this many characters go into one line of the view; a longer line continues on the
    /// next, after a blank when one comes within kPieceSlack more characters, so that words stay whole.
    static constexpr qsizetype kPieceChars = 1000;
    static constexpr qsizetype kPieceSlack = 200;
    /// Characters added to the view per turn of the event loop.
    static constexpr qsizetype kFillChars = qsizetype{256} * 1024;

    ChatBubbleTextWindow(QString text, QWidget* parent = nullptr);

    /// True once the whole text is in the view.
    bool filled() const { return m_next >= m_text.size(); }

private:
    void fillPart();

    QString m_text;
    qsizetype m_next = 0;      ///< the first character not yet in the view
    qsizetype m_run = 0;       ///< characters of the view's last line so far
    bool m_afterBlank = false; ///< the last character put in was a blank
    QTimer m_fill;
};

} // namespace pelmo
