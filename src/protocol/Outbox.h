#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace pelmo {

/// The ordered outbox of one connection. Lines handed over from any thread are written, in the
/// order they were handed over, by the outbox's own writer thread; no other thread ever waits
/// on the network. A write that makes no progress for the stall limit breaks the outbox.
///
/// Every line accepted by post() is reported exactly once through its `done`: delivered, or not
/// with the reason (broken connection, stall, outbox closed first). A line handed to the socket
/// is not yet delivered: bytes in a connection that dies are lost without a word. It counts as
/// delivered once the peer has acknowledged all of its bytes and the connection has lived for
/// the delivery grace after it was written; a connection that breaks before reports it not
/// delivered. Reports come from the writer thread or from the thread that closes the outbox.
class Outbox {
public:
    using Done = std::function<void(bool written, const QString& reason)>;
    struct Limits {
        std::chrono::milliseconds stall{30000};             ///< longest write without progress
        std::size_t maxQueuedBytes = std::size_t{64} << 20; ///< lines waiting, not yet being written
        std::chrono::milliseconds deliveryGrace{1000};      ///< life of the connection after a line
    };

    /// Starts the writer on the connected socket `fd`, which the outbox does not own. `broken` is
    /// called once, on the writer thread, when a write fails or stalls; the outbox then takes no
    /// more lines.
    Outbox(int fd, Limits limits, std::function<void(const QString& reason)> broken);
    /// Closes the outbox (see close()).
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;
    Outbox(Outbox&&) = delete;
    Outbox& operator=(Outbox&&) = delete;

    /// Queues one line (with its line end). Returns false, without calling `done`, when the
    /// outbox is closed or broken, or when the line would take the queue past its limit.
    bool post(std::string line, Done done);

    /// Waits up to `grace` for every queued line to be written. True when nothing is left.
    bool drain(std::chrono::milliseconds grace);

    /// Takes no more lines, ends a write in progress at once (the socket's sending side is shut),
    /// reports every unwritten line and waits for the writer thread. Written lines not yet known
    /// delivered count as delivered when the connection ends `orderly` and the peer acknowledged
    /// them, as not delivered otherwise. Idempotent.
    void close(bool orderly = true);

private:
    struct Entry {
        std::string line;
        Done done;
    };

    struct Written {
        Done done;
        std::uint64_t end = 0; ///< bytes written on the connection up to the line's end
        std::chrono::steady_clock::time_point at;
    };

    void writerMain();
    /// Reports the written lines whose grace has passed and whose bytes the peer acknowledged.
    /// Writer thread only. True when some line's grace has passed but its bytes are not yet
    /// acknowledged.
    bool confirmDelivered();
    std::uint64_t acknowledgedBytes() const;
    void reportUndelivered(const QString& reason, bool acknowledgedCount);
    /// Writes all of `bytes`, waiting for the socket at most the stall limit between two steps
    /// of progress. Empty on success, the reason otherwise.
    QString writeAll(const std::string& bytes);

    const int m_fd;
    const Limits m_limits;
    std::function<void(const QString&)> m_broken;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Entry> m_queue;
    std::size_t m_queuedBytes = 0;
    bool m_writing = false;
    bool m_accepting = true;
    bool m_stopping = false;
    // The writer thread's own, and the closing thread's after the join.
    std::deque<Written> m_unconfirmed;
    std::uint64_t m_written = 0;
    std::thread m_writer;
};

} // namespace pelmo
