#include "protocol/Outbox.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace pelmo {
namespace {

using Clock = std::chrono::steady_clock;

QString systemMessage(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

Outbox::Outbox(int fd, Limits limits, std::function<void(const QString& reason)> broken)
    : m_fd(fd), m_limits(limits), m_broken(std::move(broken)), m_writer(&Outbox::writerMain, this) {}

Outbox::~Outbox() { close(); }

bool Outbox::post(std::string line, Done done) {
    const std::lock_guard lock(m_mutex);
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
    return m_changed.wait_for(lock, grace, [this] { return (m_queue.empty() && !m_writing) || !m_accepting; }) &&
           m_queue.empty() && !m_writing;
}

void Outbox::close() {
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
    m_writer.join();
    for (Entry& entry : unwritten) {
        if (entry.done) {
            entry.done(false, QStringLiteral("the connection was closed first"));
        }
    }
}

void Outbox::writerMain() {
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) {
                return;
            }
            entry = std::move(m_queue.front());
            m_queue.pop_front();
            m_queuedBytes -= entry.line.size();
            m_writing = true;
        }
        const QString failure = writeAll(entry.line);
        std::deque<Entry> unwritten;
        bool newlyBroken = false;
        {
            const std::lock_guard lock(m_mutex);
            m_writing = false;
            if (!failure.isEmpty() && m_accepting) {
                // A broken connection takes no more lines; the ones waiting will not go out.
                newlyBroken = true;
                m_accepting = false;
                unwritten.swap(m_queue);
                m_queuedBytes = 0;
            }
            m_changed.notify_all();
        }
        if (entry.done) {
            entry.done(failure.isEmpty(), failure);
        }
        if (failure.isEmpty()) {
            continue;
        }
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
