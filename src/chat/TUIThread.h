#pragma once

#include "chat/ChatContent.h"
#include "chat/UiMailbox.h"
#include "common/LogSink.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

namespace pelmo {

/// Which side the next bubble goes to.
enum TActioType { atAddChatLeft = 0, atAddChatRight = 1 };

/// Where the updater's bubbles go; called on the UI thread only, one batch at a time.
class ChatLineTarget {
public:
    virtual ~ChatLineTarget() = default;
    virtual void beginChatLines() = 0;
    /// Adds one bubble; may throw, which costs only that bubble.
    virtual void addChatLine(TActioType side, const ChatLineParts& line) = 0;
    /// Ends the batch and shows the newest bubble.
    virtual void endChatLines() = 0;
};

/// Carries chat lines from the reader thread to the chat view: every line handed over becomes
/// exactly one bubble, in the order of the hand-overs, added on the UI thread in batches so that
/// a burst of lines neither floods memory nor freezes the window.
///
/// The producer (the reader thread) sets ActionType and ChatMsg and calls Resume, or calls
/// handOver; the first hand-over starts the thread. Lines wait in a queue of bounded size: a
/// producer that finds it full waits until the window has taken lines, or until Terminate.
class TUIThread {
public:
    static constexpr std::size_t kDefaultCapacity = 4096;
    static constexpr std::size_t kBatchSize = 200;

    /// Made on the UI thread, where the bubbles are added. `target` and `log` outlive it.
    TUIThread(ChatLineTarget& target, LogSink& log, std::size_t capacity = kDefaultCapacity);
    /// Terminates and joins the thread.
    ~TUIThread();
    TUIThread(const TUIThread&) = delete;
    TUIThread& operator=(const TUIThread&) = delete;
    TUIThread(TUIThread&&) = delete;
    TUIThread& operator=(TUIThread&&) = delete;

    /// The side of the line handed over next.
    std::atomic<TActioType> ActionType{atAddChatRight};

    /// Fills the slot with a chat line: its author, time and text.
    void SetChatMsg(const QString& line);
    /// The text part of the line in the slot.
    QString ChatMsg() const;
    /// Queues the slot's line for ActionType's side; starts the thread the first time.
    void Resume();
    /// ActionType, SetChatMsg and Resume in one step.
    void handOver(TActioType side, const QString& line);

    /// Ends the thread without adding another bubble; lines not yet shown are dropped. Safe to
    /// call more than once, also when the thread never ran. Must not be called from inside a batch.
    void Terminate();
    bool started() const;

private:
    struct Shared;
    struct QueuedLine {
        TActioType side;
        ChatLineParts parts;
    };

    void Execute();

    ChatLineTarget& m_target;
    LogSink& m_log;
    std::size_t m_capacity;

    std::mutex m_producerMutex;     ///< one hand-over at a time
    mutable std::mutex m_slotMutex; ///< the slot
    QString FWriter;
    QString FwriteTime;
    QString FChatMsg;

    std::shared_ptr<Shared> m_shared;
    UiMailbox m_mailbox;
    std::thread m_thread;
};

} // namespace pelmo
