#pragma once

#include "common/LogSink.h"
#include "common/TextCodec.h"
#include "protocol/DispatchEffects.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelmo::test {

/// A window stand-in that records every effect a dispatch step asks for, in order.
class RecordingEffects final : public DispatchEffects {
    // Runs f under the mutex and returns its result, so each getter and setter is one locked step;
    // f must not call locked or record, since std::mutex is not recursive.
    template <class F>
    auto locked(F&& f) const {
        const std::lock_guard lock(m_mutex);
        return f();
    }

public:
    bool managerMode() const override {
        return locked([&] { return m_managerMode; });
    }
    QString writerFieldText() const override {
        return locked([&] { return m_writer; });
    }
    QString workPage() const override {
        return locked([&] { return m_workPage; });
    }

    void addChatBubble(ChatSide side, const QString& line) override {
        record(QStringLiteral("bubble %1: %2").arg(side == ChatSide::Left ? "left" : "right", line));
    }
    void addAnswerToCurrentBox(const QString& line) override { record("answer to box: " + line); }
    void storeReceivedPicture(const QString& bitmapText) override { record("picture: " + bitmapText); }
    std::unique_ptr<KnowledgeFound> findKnowledge(const std::vector<KnowledgeQuestion>& questions,
                                                  int shownTag) override {
        // One box per question, in the questions' order, whether or not the question decodes.
        auto found = std::make_unique<KnowledgeFound>();
        for (const KnowledgeQuestion& q : questions) {
            // The window's side decodes the context; one that does not decode is not readable.
            QString content;
            std::string decodeError;
            // A throwing DecodeText leaves its message as the box's error, and no search line is
            // recorded for that question.
            try {
                content = DecodeText(q.context);
            } catch (const std::exception& e) {
                decodeError = e.what();
            }
            if (decodeError.empty()) {
                record(QStringLiteral("search %1: %2").arg(q.tag).arg(content));
            }
            KnowledgeFound::FirstBox box;
            box.tag = q.tag;
            locked([&] {
                // Readable only when decoding worked and the tag is not marked unreadable; the
                // error is the decode message first, else the test's message, else empty. Example:
                // tag 3 set unreadable with "bad" and decoding fine gives readable false, error
                // "bad".
                box.readable = decodeError.empty() && !m_unreadable.count(q.tag);
                box.error = !decodeError.empty() ? decodeError : box.readable ? std::string() : m_unreadable.at(q.tag);
                // found and rect come from setFoundRect even for an unreadable box; an unset tag
                // gives found false and a default FloatRect.
                box.found = m_found.count(q.tag) > 0;
                box.rect = box.found ? m_found.at(q.tag) : FloatRect{};
            });
            found->firstBoxes.push_back(box);
        }
        // Recorded once after all questions, so an empty question list still leaves this one line.
        record(QStringLiteral("search done, shown %1").arg(shownTag));
        return found;
    }
    void showKnowledge(std::unique_ptr<KnowledgeFound> found) override {
        // Only found boxes get a badge line, in box order, all before "show knowledge".
        for (const KnowledgeFound::FirstBox& box : found->firstBoxes) {
            if (box.found) {
                record(QStringLiteral("badge for question %1").arg(box.tag));
            }
        }
        record("show knowledge");
        // A failure from setShowFailure is thrown only after everything is recorded, so the events
        // still show the call; an empty string means no failure.
        const std::string failure = locked([&] { return m_showFailure; });
        if (!failure.empty()) {
            throw std::runtime_error(failure);
        }
    }
    void handOffUpdate() override { record("hand off update"); }
    void clearChatView() override { record("clear chat view"); }

    void setManagerMode(bool on) {
        locked([&] { m_managerMode = on; });
    }
    void setWriter(const QString& writer) {
        locked([&] { m_writer = writer; });
    }
    void setWorkPage(const QString& page) {
        locked([&] { m_workPage = page; });
    }
    void setFoundRect(int tag, FloatRect rect) {
        locked([&] { m_found[tag] = rect; });
    }
    void setUnreadable(int tag, std::string error) {
        locked([&] { m_unreadable[tag] = std::move(error); });
    }
    void setShowFailure(std::string error) {
        locked([&] { m_showFailure = std::move(error); });
    }

    /// A copy that shares no storage with the record (see MemoryLog::lines: a shared copy would
    /// let the reader's next append reallocate under a read ThreadSanitizer cannot order).
    QStringList events() const {
        return locked([&] {
            QStringList copy;
            copy.reserve(m_events.size());
            for (const QString& event : m_events) {
                copy << event;
            }
            return copy;
        });
    }

private:
    void record(const QString& event) {
        locked([&] { m_events << event; });
    }

    mutable std::mutex m_mutex;
    bool m_managerMode = false;
    QString m_writer;
    QString m_workPage;
    // Both maps are keyed by question tag; setting a tag again replaces its value.
    std::map<int, FloatRect> m_found;
    std::map<int, std::string> m_unreadable;
    std::string m_showFailure;
    QStringList m_events;
};

/// A session log stand-in that keeps lines in memory.
class MemoryLog final : public LogSink {
public:
    void addLog(const QString& line) override {
        const std::lock_guard lock(m_mutex);
        m_lines << line;
    }
    /// A copy that shares no storage with the log: Qt checks sharing with a relaxed read, which
    /// ThreadSanitizer cannot pair with the writer's lock.
    QStringList lines() const {
        const std::lock_guard lock(m_mutex);
        QStringList copy;
        copy.reserve(m_lines.size());
        for (const QString& line : m_lines) {
            copy << line;
        }
        return copy;
    }
    int countStartingWith(const QString& prefix) const {
        const std::lock_guard lock(m_mutex);
        int n = 0;
        for (const QString& line : m_lines) {
            // Counts matching lines under the lock, so the count and the lines belong to one
            // moment.
            n += line.startsWith(prefix) ? 1 : 0;
        }
        return n;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

/// Runs the Qt event loop of the calling thread until `done` holds or the time is up.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    // done is checked before each round, so a condition that already holds returns true without
    // processing any events.
    while (!done()) {
        // The limit is checked only between rounds, and each round may spend up to 10 ms in
        // processEvents, so the call can overrun the timeout by about one round.
        if (clock.elapsed() > timeout.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace pelmo::test
