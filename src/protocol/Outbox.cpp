/*
 * Serializes one connection's outgoing lines through its own writer thread. post() queues entries
 * under m_mutex and wakes m_changed, and writerMain() takes them one at a time and sends them with
 * writeAll(). Each written line then waits in m_unconfirmed until confirmDelivered() finds its
 * grace passed and its bytes acknowledged. A failed write, or close() from another thread, stops
 * acceptance and reports every pending line once, and no done callback runs with m_mutex held.
 */
#include "protocol/Outbox.h"

#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace pelmo {
namespace {

using Clock = std::chrono::steady_clock;

QString systemMessage(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

/// How often a line whose grace has passed is checked again while the peer has not taken it.
constexpr auto kAcknowledgementCheck = std::chrono::milliseconds(100);

} // namespace

Outbox::Outbox(int fd, Limits limits, std::function<void(const QString& reason)> broken)
    : m_fd(fd), m_limits(limits), m_broken(std::move(broken)), m_writer(&Outbox::writerMain, this) {}

Outbox::~Outbox() { close(); }

bool Outbox::post(std::string line, Done done) {
    const std::lock_guard lock(m_mutex);
    // The limit counts only lines still waiting, since writerMain subtracts a line's size as it
    // takes it. With 10 bytes to spare an 11-byte line is refused, and its done is never called.
    if (!m_accepting || m_queuedBytes + line.size() > m_limits.maxQueuedBytes) {
        return false;
    }
    m_queuedBytes += line.size();
    m_queue.push_back({std::move(line), std::move(done)});
    m_changed.notify_all();
    return true;
}

bool Outbox::drain(std::chrono::milliseconds grace) {
    std::unique_lock lock(m_mutex);
    // The predicate also wakes once the outbox stops accepting, so a broken or closing outbox ends
    // the wait early. The result then only tells whether nothing is queued or being written.
    return m_changed.wait_for(lock, grace, [this] { return (m_queue.empty() && !m_writing) || !m_accepting; }) &&
           m_queue.empty() && !m_writing;
}

void Outbox::close(bool orderly) {
    std::deque<Entry> unwritten;
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return;
        }
        m_stopping = true;
        m_accepting = false;
        unwritten.swap(m_queue);
        m_queuedBytes = 0;
        m_changed.notify_all();
    }
    // A write in progress fails at once once the sending side is shut.
    ::shutdown(m_fd, SHUT_WR);
    // After the join, m_unconfirmed and m_written belong to this thread, which lets
    // reportUndelivered read them here.
    m_writer.join();
    for (Entry& entry : unwritten) {
        if (entry.done) {
            entry.done(false, QStringLiteral("the connection was closed first"));
        }
    }
    reportUndelivered(QStringLiteral("the connection ended before the server was known to have it"), orderly);
}

std::uint64_t Outbox::acknowledgedBytes() const {
    int unacknowledged = 0;
    // SIOCOUTQ gives the bytes still in the socket's send queue, and bytes written minus these
    // count as acknowledged. With 300 written and 120 pending, lines ending at or before byte 180
    // count.
    if (::ioctl(m_fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0) {
        unacknowledged = 0; // the grace alone decides
    }
    const auto pending = static_cast<std::uint64_t>(unacknowledged);
    return pending >= m_written ? 0 : m_written - pending;
}

bool Outbox::confirmDelivered() {
    const auto now = Clock::now();
    std::optional<std::uint64_t> acknowledged;
    // Lines are checked oldest first and the loop stops at the first one not acknowledged, so
    // reports keep posting order. The ioctl is asked at most once per call.
    while (!m_unconfirmed.empty() && now - m_unconfirmed.front().at >= m_limits.deliveryGrace) {
        if (!acknowledged) {
            acknowledged = acknowledgedBytes();
        }
        if (m_unconfirmed.front().end > *acknowledged) {
            return true;
        }
        Written line = std::move(m_unconfirmed.front());
        m_unconfirmed.pop_front();
        if (line.done) {
            line.done(true, {});
        }
    }
    return false;
}

void Outbox::reportUndelivered(const QString& reason, bool acknowledgedCount) {
    const std::uint64_t acknowledged = acknowledgedCount ? acknowledgedBytes() : 0;
    std::deque<Written> lines;
    lines.swap(m_unconfirmed);
    for (Written& line : lines) {
        const bool delivered = acknowledgedCount && line.end <= acknowledged;
        if (line.done) {
            line.done(delivered, delivered ? QString() : reason);
        }
    }
}

void Outbox::writerMain() {
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                if (m_stopping) {
                    return;
                }
                if (!m_queue.empty()) {
                    break;
                }
                if (m_unconfirmed.empty()) {
                    m_changed.wait(lock);
                    continue;
                }
                // With nothing queued, the writer sleeps until the oldest line's grace ends and
                // then checks acknowledgement outside the lock. While the peer lags it checks
                // again every kAcknowledgementCheck, unless a new line or close() wakes it.
                const auto due = m_unconfirmed.front().at + m_limits.deliveryGrace;
                if (Clock::now() < due) {
                    m_changed.wait_until(lock, due);
                    continue;
                }
                lock.unlock();
                const bool peerBehind = confirmDelivered();
                lock.lock();
                if (peerBehind && !m_stopping && m_queue.empty()) {
                    m_changed.wait_for(lock, kAcknowledgementCheck);
                }
            }
            entry = std::move(m_queue.front());
            m_queue.pop_front();
            // m_queuedBytes drops before the write, and m_writing covers the gap so drain() does
            // not see an idle outbox mid-write.
            m_queuedBytes -= entry.line.size();
            m_writing = true;
        }
        const QString failure = writeAll(entry.line);
        std::deque<Entry> unwritten;
        bool newlyBroken = false;
        {
            const std::lock_guard lock(m_mutex);
            m_writing = false;
            // Only a failure while still accepting is a new break. A write that fails because
            // close() shut the socket finds m_accepting already false, so m_broken is not called.
            if (!failure.isEmpty() && m_accepting) {
                // A broken connection takes no more lines; the ones waiting will not go out.
                newlyBroken = true;
                m_accepting = false;
                unwritten.swap(m_queue);
                m_queuedBytes = 0;
            }
            m_changed.notify_all();
        }
        if (failure.isEmpty()) {
            m_written += entry.line.size();
            m_unconfirmed.push_back(Written{std::move(entry.done), m_written, Clock::now()});
            confirmDelivered();
            continue;
        }
        if (entry.done) {
            entry.done(false, failure);
        }
        reportUndelivered(failure, false);
        for (Entry& waiting : unwritten) {
            if (waiting.done) {
                waiting.done(false, failure);
            }
        }
        if (newlyBroken && m_broken) {
            m_broken(failure);
        }
        return;
    }
}

QString Outbox::writeAll(const std::string& bytes) {
    std::size_t done = 0;
    auto lastProgress = Clock::now();
    while (done < bytes.size()) {
        // MSG_DONTWAIT keeps each send from blocking so poll can enforce the stall limit.
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE.
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            lastProgress = Clock::now();
            continue;
        }
        const int error = n < 0 ? errno : EPIPE;
        if (error == EINTR) {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            return systemMessage(error);
        }
        // The stall is measured from the last byte sent: with a 30 s stall and progress 29.95 s
        // ago, poll waits at most 50 ms before the next try.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_limits.stall - (Clock::now() - lastProgress));
        if (left.count() <= 0) {
            return QStringLiteral("the server took nothing for %1 s")
                .arg(std::chrono::duration<double>(m_limits.stall).count());
        }
        pollfd ready{m_fd, POLLOUT, 0};
        ::poll(&ready, 1, static_cast<int>(left.count())); // any outcome: the next send tells
    }
    return {};
}

} // namespace pelmo
