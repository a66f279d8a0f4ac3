/*
 * Runs a loopback TCP server on its own asio thread for tests. The constructor binds, starts an
 * accept chain and launches the thread; each accepted socket replaces and closes the previous one,
 * and a read chain on the current socket splits incoming bytes at '\n' into lines queued for
 * nextLine. Methods that touch sockets hop onto the io thread through runOnIo and wait, while the
 * line queue, counters and connection flag are shared with test threads under m_mutex and
 * signalled through m_changed.
 */
#include "ScriptedPeer.h"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <future>

namespace pelmo::test {

using asio::ip::tcp;

ScriptedPeer::ScriptedPeer(std::uint16_t port) {
    m_acceptor.emplace(m_io);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    m_acceptor->open(endpoint.protocol());
    // reuse_address lets listen() bind the same port again after stopListening has closed it.
    m_acceptor->set_option(tcp::acceptor::reuse_address(true));
    m_acceptor->bind(endpoint);
    m_acceptor->listen();
    // With port 0 the system picks a free port; the one read back here is the port listen() binds
    // later.
    m_port = m_acceptor->local_endpoint().port();
    accept();
    m_thread = std::thread([this] {
        // The work guard keeps run() from returning while nothing is pending, for example between
        // stopListening and listen; only m_io.stop() in the destructor ends it.
        auto guard = asio::make_work_guard(m_io);
        m_io.run();
    });
}

ScriptedPeer::~ScriptedPeer() {
    // stop makes run() return so the join can finish; handlers still queued are not run.
    m_io.stop();
    m_thread.join();
}

template <class F>
void ScriptedPeer::runOnIo(F&& f) {
    // The lambda captures the promise and f by reference, which holds because this call waits
    // until the handler has run; called from the io thread itself, it would wait forever.
    std::promise<void> done;
    asio::post(m_io, [&] {
        f();
        done.set_value();
    });
    done.get_future().wait();
}

void ScriptedPeer::accept() {
    m_acceptor->async_accept([this](const asio::error_code& ec, tcp::socket socket) {
        if (ec) {
            return;
        }
        auto connection = std::make_shared<tcp::socket>(std::move(socket));
        // Only one connection is kept: a newer client closes the older socket, whose pending read
        // then finds it is no longer current and stops.
        if (m_connection) {
            asio::error_code ignored;
            m_connection->close(ignored);
        }
        m_connection = connection;
        // Bytes left over from the old connection are dropped so they cannot prefix the new
        // connection's first line.
        m_buffer.clear();
        {
            const std::lock_guard lock(m_mutex);
            ++m_accepts;
            m_clientConnected = true;
        }
        m_changed.notify_all();
        read(connection);
        // Re-armed after every accept until the acceptor is closed; any accept error, closing
        // included, ends the chain.
        accept();
    });
}

void ScriptedPeer::read(std::shared_ptr<tcp::socket> socket) {
    asio::async_read_until(*socket, asio::dynamic_buffer(m_buffer), '\n',
                           [this, socket](const asio::error_code& ec, std::size_t length) {
                               // A handler from a replaced or closed socket returns without
                               // touching the buffer or the flags.
                               if (socket != m_connection) {
                                   return;
                               }
                               // Any error, end of file included, counts as the client having
                               // closed the connection.
                               if (ec) {
                                   const std::lock_guard lock(m_mutex);
                                   m_clientConnected = false;
                                   m_changed.notify_all();
                                   return;
                               }
                               {
                                   const std::lock_guard lock(m_mutex);
                                   if (m_discarding) {
                                       ++m_discarded;
                                   } else {
                                       // length runs up to and including the '\n', so a stored
                                       // line keeps its CR LF.
                                       m_lines.push_back(m_buffer.substr(0, length));
                                   }
                               }
                               // Bytes past the line stay in the buffer; the next read_until finds
                               // a further line there without waiting for the socket.
                               m_buffer.erase(0, length);
                               m_changed.notify_all();
                               read(socket);
                           });
}

void ScriptedPeer::stopListening() {
    runOnIo([this] {
        asio::error_code ignored;
        m_acceptor->close(ignored);
    });
}

void ScriptedPeer::listen() {
    runOnIo([this] {
        m_acceptor.emplace(m_io);
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), m_port);
        m_acceptor->open(endpoint.protocol());
        m_acceptor->set_option(tcp::acceptor::reuse_address(true));
        m_acceptor->bind(endpoint);
        m_acceptor->listen();
        accept();
    });
}

int ScriptedPeer::acceptCount() const {
    const std::lock_guard lock(m_mutex);
    return m_accepts;
}

void ScriptedPeer::send(std::string bytes) {
    runOnIo([this, &bytes] {
        if (m_connection) {
            asio::error_code ignored;
            // A blocking write on the io thread, so send returns only once all bytes are written
            // or the write fails; errors are ignored, and without a connection nothing is sent.
            asio::write(*m_connection, asio::buffer(bytes), ignored);
        }
    });
}

void ScriptedPeer::closeConnection() {
    runOnIo([this] {
        if (m_connection) {
            asio::error_code ignored;
            // Shutdown before close ends both directions in an orderly way, unlike
            // resetConnection.
            m_connection->shutdown(tcp::socket::shutdown_both, ignored);
            m_connection->close(ignored);
            m_connection.reset();
        }
        const std::lock_guard lock(m_mutex);
        m_clientConnected = false;
    });
}

void ScriptedPeer::resetConnection() {
    runOnIo([this] {
        if (m_connection) {
            asio::error_code ignored;
            // Linger on with a zero timeout makes close send RST and drop unsent data instead of
            // ending the connection in an orderly way.
            m_connection->set_option(asio::socket_base::linger(true, 0), ignored);
            m_connection->close(ignored);
            m_connection.reset();
        }
        const std::lock_guard lock(m_mutex);
        m_clientConnected = false;
    });
}

void ScriptedPeer::setDiscarding(bool on) {
    const std::lock_guard lock(m_mutex);
    m_discarding = on;
}

int ScriptedPeer::discardedLines() const {
    const std::lock_guard lock(m_mutex);
    return m_discarded;
}

bool ScriptedPeer::clientConnected() const {
    const std::lock_guard lock(m_mutex);
    return m_clientConnected;
}

std::optional<std::string> ScriptedPeer::nextLine(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // Waits on the predicate, so lines queued before the call return at once; a time-out with an
    // empty queue gives nullopt.
    if (!m_changed.wait_for(lock, timeout, [&] { return !m_lines.empty(); })) {
        return std::nullopt;
    }
    std::string line = std::move(m_lines.front());
    m_lines.pop_front();
    return line;
}

} // namespace pelmo::test
