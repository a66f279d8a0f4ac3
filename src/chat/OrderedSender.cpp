/*
 * Keeps one queue of items, each either a barrier or a record with its report. hold appends a
 * barrier, send appends a record, release marks a barrier released, and the last two then flush.
 * Flush pops from the front until it meets an unreleased barrier, so a released barrier still
 * waits behind an earlier unreleased one.
 */
#include "chat/OrderedSender.h"

#include <algorithm>

namespace pelmo {

OrderedSender::OrderedSender(LinkControl& link, LogSink& log) : m_link(link), m_log(log) {}

// Barriers are skipped, so only queued records are logged and reported.
OrderedSender::~OrderedSender() {
    for (Item& item : m_items) {
        if (item.barrier) {
            continue;
        }
        m_log.addLog(QStringLiteral("[TfrmChat.btnSendClick] Error: request %1 not sent: the window closed before "
                                    "the picture upload ended")
                         .arg(item.record.FRequest));
        if (item.report) {
            item.report(SendOutcome::NotSent);
        }
    }
}

OrderedSender::Barrier OrderedSender::hold() {
    const Barrier barrier = m_nextBarrier++;
    m_items.push_back(Item{barrier, false, {}, {}});
    return barrier;
}

void OrderedSender::release(Barrier barrier) {
    const auto it =
        std::find_if(m_items.begin(), m_items.end(), [barrier](const Item& item) { return item.barrier == barrier; });
    // An unknown or already popped barrier changes nothing.
    if (it != m_items.end()) {
        it->released = true;
        flush();
    }
}

void OrderedSender::send(TQuestion record, SendReport report) {
    m_items.push_back(Item{std::nullopt, false, std::move(record), std::move(report)});
    flush();
}

std::size_t OrderedSender::waiting() const {
    return static_cast<std::size_t>(
        std::count_if(m_items.begin(), m_items.end(), [](const Item& item) { return !item.barrier; }));
}

void OrderedSender::flush() {
    while (!m_items.empty()) {
        Item& front = m_items.front();
        if (front.barrier && !front.released) {
            return;
        }
        // The item is moved out and popped before SendMsg runs, so the front reference is never
        // used after the queue changes.
        Item item = std::move(front);
        m_items.pop_front();
        if (!item.barrier) {
            m_link.SendMsg(item.record, std::move(item.report));
        }
    }
}

} // namespace pelmo
