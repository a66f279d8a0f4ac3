/*
 * Matches arriving private IDs to outstanding requests in ticket order within one deque under
 * m_mutex. requested() appends, arrived() fills the oldest unfilled entry, and claimNewest() and
 * idOf() read entries back by position or ticket.
 */
#include "protocol/PrivateIdRequests.h"

#include <algorithm>

namespace pelmo {
namespace {

/// Requests kept for lookups after their ID arrived; older ones are long used or abandoned.
constexpr std::size_t kKeptRequests = 256;

} // namespace

PrivateIdRequests::Ticket PrivateIdRequests::requested() {
    const std::lock_guard lock(m_mutex);
    m_requests.push_back(Request{m_next, std::nullopt, false});
    // Trimming stops at the first request still waiting, so an unanswered request is never
    // dropped, however many pile up.
    while (m_requests.size() > kKeptRequests && m_requests.front().privateId) {
        m_requests.pop_front();
    }
    return m_next++;
}

std::optional<PrivateIdRequests::Filled> PrivateIdRequests::arrived(std::int32_t privateId) {
    const std::lock_guard lock(m_mutex);
    const auto waiting =
        std::find_if(m_requests.begin(), m_requests.end(), [](const Request& r) { return !r.privateId; });
    if (waiting == m_requests.end()) {
        return std::nullopt;
    }
    waiting->privateId = privateId;
    // newest holds when this is the last ticket issued: with tickets 1 to 3 issued, m_next is 4
    // and only ticket 3 qualifies.
    const Filled filled{waiting->ticket, waiting->ticket + 1 == m_next};
    if (const auto listener = m_listener.lock()) {
        (*listener)(filled.ticket, privateId);
    }
    return filled;
}

std::optional<PrivateIdRequests::Ticket> PrivateIdRequests::claimNewest() {
    const std::lock_guard lock(m_mutex);
    // Only the last request can be claimed, and only once.
    if (m_requests.empty() || m_requests.back().claimed) {
        return std::nullopt;
    }
    m_requests.back().claimed = true;
    return m_requests.back().ticket;
}

std::optional<std::int32_t> PrivateIdRequests::idOf(Ticket ticket) const {
    const std::lock_guard lock(m_mutex);
    const auto it =
        std::find_if(m_requests.begin(), m_requests.end(), [ticket](const Request& r) { return r.ticket == ticket; });
    return it == m_requests.end() ? std::nullopt : it->privateId;
}

std::size_t PrivateIdRequests::newConnection() {
    const std::lock_guard lock(m_mutex);
    // Counts waiting requests without changing them; their answers still fill them oldest first.
    return static_cast<std::size_t>(
        std::count_if(m_requests.begin(), m_requests.end(), [](const Request& r) { return !r.privateId; }));
}

void PrivateIdRequests::setListener(std::weak_ptr<const Listener> listener) {
    const std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

} // namespace pelmo
