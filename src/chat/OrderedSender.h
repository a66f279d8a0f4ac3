#pragma once

#include "common/LogSink.h"
#include "protocol/DispatchEffects.h"
#include "protocol/TQuestion.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace pelmo {

/// Hands records to the link in the order they were given, where some must wait for work
/// elsewhere: a barrier holds back every record given after it until it is released. Records
/// with nothing ahead of them go to the link at once. UI thread only.
class OrderedSender {
public:
    using Barrier = std::uint64_t;

    OrderedSender(LinkControl& link, LogSink& log);
    /// Records still held back are not sent: each is logged and reported NotSent.
    ~OrderedSender();
    OrderedSender(const OrderedSender&) = delete;
    OrderedSender& operator=(const OrderedSender&) = delete;
    OrderedSender(OrderedSender&&) = delete;
    OrderedSender& operator=(OrderedSender&&) = delete;

    /// Records given from now on wait until `release` of the returned barrier.
    Barrier hold();
    /// Lets the records behind the barrier go (those behind later barriers keep waiting).
    void release(Barrier barrier);
    /// Sends `record` once everything given before it has gone; `report` tells what became of it.
    void send(TQuestion record, SendReport report = {});

    /// Records held back now.
    std::size_t waiting() const;

private:
    struct Item {
        std::optional<Barrier> barrier;
        bool released = false;
        TQuestion record;
        SendReport report;
    };
    void flush();

    LinkControl& m_link;
    LogSink& m_log;
    std::deque<Item> m_items;
    Barrier m_nextBarrier = 1;
};

} // namespace pelmo
