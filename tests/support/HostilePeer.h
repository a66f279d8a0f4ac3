#pragma once

// Help-server stand-ins on loopback that misbehave the same way on every connection.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pelmo::test {

class HostilePeer {
public:
    enum class Behaviour {
        CloseAtOnce,     ///< accepts and closes
        Greet,           ///< sends `greeting` (a banner of another service, a list of records) and holds
        Stall,           ///< accepts and never reads
        GreetThenStall,  ///< sends `greeting` and never reads
        PauseInGreeting, ///< sends `greeting` up to `pause.at`, sits on the rest for `pause.length`, then reads
    };

    /// Where PauseInGreeting stops and for how long.
    struct Pause {
        std::size_t at = 0;
        std::chrono::milliseconds length{0};
    };

    explicit HostilePeer(Behaviour behaviour, std::string greeting = {})
        : HostilePeer(behaviour, std::move(greeting), Pause{}) {}

    HostilePeer(Behaviour behaviour, std::string greeting, Pause pause)
        : m_behaviour(behaviour), m_greeting(std::move(greeting)), m_pause(pause), m_acceptor(m_io) {
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        m_acceptor.open(endpoint.protocol());
        m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
        if (m_behaviour == Behaviour::Stall || m_behaviour == Behaviour::GreetThenStall) {
            // Small buffers fill at once; accepted sockets inherit them.
            m_acceptor.set_option(asio::socket_base::receive_buffer_size(4096));
        }
        m_acceptor.bind(endpoint);
        m_acceptor.listen();
        m_port = m_acceptor.local_endpoint().port();
        accept();
        m_thread = std::thread([this] {
            auto guard = asio::make_work_guard(m_io);
            m_io.run();
        });
    }

    ~HostilePeer() {
        m_io.stop();
        m_thread.join();
    }

    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    std::uint16_t port() const { return m_port; }
    int acceptCount() const { return m_accepts; }
    /// Greetings the client has taken in full (GreetThenStall).
    int greetingsSent() const { return m_greetingsSent; }
    /// PauseInGreeting: whether the pause is over. Set before the rest goes out, so a client
    /// that acts on the rest always finds it set.
    bool resumed() const { return m_resumed; }

private:
    void accept() {
        m_acceptor.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
            if (ec) {
                return;
            }
            ++m_accepts;
            auto held = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
            switch (m_behaviour) {
            case Behaviour::CloseAtOnce: held->close(); break;
            case Behaviour::Greet:
                asio::async_write(*held, asio::buffer(m_greeting), [held](const asio::error_code&, std::size_t) {});
                drain(held);
                break;
            case Behaviour::Stall: m_held.push_back(held); break;
            case Behaviour::GreetThenStall:
                asio::async_write(
                    *held, asio::buffer(m_greeting),
                    [this, held](const asio::error_code& e, std::size_t) { m_greetingsSent += e ? 0 : 1; });
                m_held.push_back(held);
                break;
            case Behaviour::PauseInGreeting: greetWithPause(held); break;
            }
            accept();
        });
    }

    void greetWithPause(const std::shared_ptr<asio::ip::tcp::socket>& socket) {
        const std::size_t at = std::min(m_pause.at, m_greeting.size());
        asio::async_write(
            *socket, asio::buffer(m_greeting.data(), at), [this, socket, at](const asio::error_code& e, std::size_t) {
                if (e) {
                    return;
                }
                auto timer = std::make_shared<asio::steady_timer>(m_io, m_pause.length);
                timer->async_wait([this, socket, at, timer](const asio::error_code& waited) {
                    if (waited) {
                        return;
                    }
                    m_resumed = true;
                    asio::async_write(*socket, asio::buffer(m_greeting.data() + at, m_greeting.size() - at),
                                      [socket](const asio::error_code&, std::size_t) {});
                });
            });
        drain(socket);
    }

    static void drain(const std::shared_ptr<asio::ip::tcp::socket>& socket) {
        auto buffer = std::make_shared<std::vector<char>>(4096);
        socket->async_read_some(asio::buffer(*buffer), [socket, buffer](const asio::error_code& ec, std::size_t) {
            if (!ec) {
                drain(socket);
            }
        });
    }

    Behaviour m_behaviour;
    std::string m_greeting;
    Pause m_pause;
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor;
    std::vector<std::shared_ptr<asio::ip::tcp::socket>> m_held;
    std::uint16_t m_port = 0;
    std::atomic<int> m_accepts{0};
    std::atomic<int> m_greetingsSent{0};
    std::atomic<bool> m_resumed{false};
    std::thread m_thread;
};

} // namespace pelmo::test
