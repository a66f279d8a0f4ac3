/*
 * Drives one TCP connection with asio through two chains of asynchronous calls: async_read_until
 * hands each received line to the line handler, and async_write drains a deque of outgoing entries
 * one line at a time. Every completion handler holds a shared_ptr to the session, so the session
 * lives while any operation is pending, and each handler checks m_closed first because close() may
 * have run while it waited. m_outboxBytes links queue, admit and writeNext: it grows when an entry
 * is queued or a source's line is longer than promised, and shrinks when a write completes or a
 * source runs dry.
 */
#include "ClientSession.h"

#include "ServerLog.h"

#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <chrono>

namespace pelmo::devserver {

ClientSession::ClientSession(asio::ip::tcp::socket socket, int number, std::size_t maxLineBytes,
                             std::size_t maxOutboxBytes, ServerLog& log, Handlers handlers)
    : m_socket(std::move(socket)), m_finishTimer(m_socket.get_executor()), m_number(number),
      m_maxLineBytes(maxLineBytes), m_maxOutboxBytes(maxOutboxBytes), m_log(log), m_handlers(std::move(handlers)) {
    // The error_code overload is used because the peer may already be gone when the session is
    // made; the log then shows "?" instead of the constructor throwing.
    asio::error_code ec;
    const auto remote = m_socket.remote_endpoint(ec);
    m_peer = ec ? QStringLiteral("?")
                : QStringLiteral("%1:%2").arg(QString::fromStdString(remote.address().to_string())).arg(remote.port());
}

void ClientSession::start() { readNext(); }

// The buffer cap is the limit plus 2, so a line of exactly the limit still fits with its CR LF;
// when no '\n' turns up within the cap, the read ends with not_found.
void ClientSession::readNext() {
    // Room for the line end on top of the limit.
    asio::async_read_until(m_socket, asio::dynamic_buffer(m_buffer, m_maxLineBytes + 2), '\n',
                           [self = shared_from_this()](const asio::error_code& ec, std::size_t length) {
                               if (self->m_closed) {
                                   return;
                               }
                               if (ec == asio::error::not_found) {
                                   self->m_log.write(
                                       QStringLiteral("#%1 refused: a line longer than %2 bytes; connection closed")
                                           .arg(self->m_number)
                                           .arg(self->m_maxLineBytes));
                                   self->close();
                                   return;
                               }
                               // End of stream after finish() arrives here too, and that is how a
                               // finishing session closes once the client closes.
                               if (ec) {
                                   self->close();
                                   return;
                               }
                               // After finish() lines are still read but dropped, so that the
                               // client's own close can still be seen.
                               if (!self->m_finishing) {
                                   // length counts through the '\n', so length - 1 drops it; bytes
                                   // the same read took past the line stay in m_buffer and are
                                   // found by the next async_read_until.
                                   std::string_view line(self->m_buffer.data(), length - 1);
                                   if (!line.empty() && line.back() == '\r') {
                                       line.remove_suffix(1);
                                   }
                                   self->m_handlers.line(*self, line);
                               }
                               // The line handler may have closed the session; reading on would
                               // use a closed socket.
                               if (self->m_closed) {
                                   return;
                               }
                               self->m_buffer.erase(0, length);
                               self->readNext();
                           });
}

void ClientSession::send(std::string line) {
    // The CR LF counts against the outbox limit like the rest of the line.
    line += "\r\n";
    const std::size_t bytes = line.size();
    queue({std::move(line), nullptr, bytes});
}

void ClientSession::send(std::unique_ptr<LineSource> source) {
    const std::size_t bytes = source->promisedBytes();
    queue({std::string(), std::move(source), bytes});
}

void ClientSession::queue(Outgoing entry) {
    // Once finishing, nothing new is queued, so the sending side can close after the current
    // outbox drains.
    if (m_closed || m_finishing || !admit(entry.bytes)) {
        return;
    }
    m_outboxBytes += entry.bytes;
    m_outbox.push_back(std::move(entry));
    if (!m_writing) {
        writeNext();
    }
}

bool ClientSession::admit(std::size_t bytes) {
    // An empty outbox admits any size; e.g. with a limit of 100, a 500-byte line into an empty
    // outbox is taken, but 10 bytes waiting plus 95 more closes the connection.
    if (m_outboxBytes == 0 || m_outboxBytes + bytes <= m_maxOutboxBytes) {
        return true;
    }
    // A client that stops reading while it keeps asking would otherwise grow the server without end.
    m_log.write(QStringLiteral("#%1 dropped: it does not take what it is sent; %2 bytes waiting and %3 more would "
                               "pass the limit of %4 bytes")
                    .arg(m_number)
                    .arg(m_outboxBytes)
                    .arg(bytes)
                    .arg(m_maxOutboxBytes));
    close();
    return false;
}

void ClientSession::writeNext() {
    while (m_writingLine.empty() && !m_outbox.empty()) {
        Outgoing& head = m_outbox.front();
        if (head.source == nullptr) {
            m_writingLine = std::move(head.line);
            m_outbox.pop_front(); // its bytes stay counted until the line is written
        } else if (std::optional<std::string> line = head.source->next()) {
            m_writingLine = std::move(*line) + "\r\n";
            // The line now counts in full; what the source promised for it counts no more.
            const std::size_t promised = std::min(head.bytes, m_writingLine.size());
            head.bytes -= promised;
            m_outboxBytes += m_writingLine.size() - promised;
        } else {
            // The source is spent: whatever it still counted leaves the total.
            m_outboxBytes -= head.bytes;
            m_outbox.pop_front();
        }
    }
    // When finish() came during a write, this is where the sending side closes, once the outbox is
    // empty.
    if (m_writingLine.empty()) {
        m_writing = false;
        if (m_finishing) {
            closeSendingSide();
        }
        return;
    }
    // m_writing keeps queue() from starting a second async_write while this one runs.
    m_writing = true;
    asio::async_write(m_socket, asio::buffer(m_writingLine),
                      [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                          if (self->m_closed) {
                              return;
                          }
                          if (ec) {
                              self->close();
                              return;
                          }
                          self->m_outboxBytes -= self->m_writingLine.size();
                          std::string().swap(self->m_writingLine); // a large line's memory goes now
                          self->writeNext();
                      });
}

void ClientSession::finish() {
    if (m_closed || m_finishing) {
        return;
    }
    m_finishing = true;
    // When a write is under way, writeNext closes the sending side after the outbox empties.
    if (!m_writing) {
        closeSendingSide();
    }
}

void ClientSession::closeSendingSide() {
    asio::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    // The reader keeps going (discarding lines) until the client closes; this bounds the wait.
    m_finishTimer.expires_after(std::chrono::seconds(5));
    m_finishTimer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
        // A cancelled wait (from close()) returns with ec set and does nothing.
        if (!ec) {
            self->close();
        }
    });
}

void ClientSession::close() {
    if (m_closed) {
        return;
    }
    m_closed = true;
    const auto keepAlive = shared_from_this(); // the closed handler may drop the last other owner
    asio::error_code ignored;
    // Cancelling makes a pending wait finish with an error, so the timer's handler does not call
    // close() again.
    m_finishTimer.cancel();
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    m_outbox.clear();
    m_outboxBytes = 0;
    // The closed handler runs last, after the socket and outbox are gone; m_closed guards it
    // against a second call.
    m_handlers.closed(*this);
}

} // namespace pelmo::devserver
