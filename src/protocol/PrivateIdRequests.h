#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pelmo {

/// The private IDs asked of the server, one per new question box. The server answers the
/// requests of one connection in order, so each arriving ID goes to the oldest request still
/// waiting, and each request gets exactly one ID: a question never borrows another's ID. Requests
/// whose answer a lost connection took are asked again on the next connection. Shared by the UI
/// and reader threads; every call takes one lock.
class PrivateIdRequests {
public:
    using Ticket = std::uint64_t;
    /// Called on the thread that reported the ID, under the lock: must only hand the call on.
    using Listener = std::function<void(Ticket ticket, std::int32_t privateId)>;

    /// A request for a new ID is about to go out; its ticket.
    Ticket requested();

    struct Filled {
        Ticket ticket = 0;
        bool newest = false; ///< no request was made after this one
    };
    /// `privateId` arrived: it fills the oldest waiting request. Nothing when none waits.
    std::optional<Filled> arrived(std::int32_t privateId);

    /// Takes the newest request for a question, unless a question took it already.
    std::optional<Ticket> claimNewest();
    /// The ID the request got, once it arrived.
    std::optional<std::int32_t> idOf(Ticket ticket) const;

    /// A new connection is ready: the number of requests to ask again, since their answers, if
    /// any, went with the connection before.
    std::size_t newConnection();

    /// Held weakly: a listener that is gone is simply not called.
    void setListener(std::weak_ptr<const Listener> listener);

private:
    struct Request {
        Ticket ticket = 0;
        std::optional<std::int32_t> privateId;
        bool claimed = false;
    };

    mutable std::mutex m_mutex;
    std::deque<Request> m_requests;
    Ticket m_next = 1;
    std::weak_ptr<const Listener> m_listener;
};

} // namespace pelmo
