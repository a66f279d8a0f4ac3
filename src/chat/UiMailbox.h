#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace pelmo {

/// Lets worker threads hand calls to the UI thread. Calls run on the thread that made the
/// mailbox, in the order posted, from its event loop. A call reaches the UI thread through a
/// locked queue, so every value it carries is handed over under one mutex (which thread
/// checkers see, unlike the toolkit's own event queue). When the mailbox goes, calls still
/// queued are dropped and later posts do nothing; an owner that keeps it as its last member
/// can let its calls use `this` freely.
class UiMailbox {
public:
    /// Made on the UI thread.
    UiMailbox();
    ~UiMailbox();
    UiMailbox(const UiMailbox&) = delete;
    UiMailbox& operator=(const UiMailbox&) = delete;
    UiMailbox(UiMailbox&&) = delete;
    UiMailbox& operator=(UiMailbox&&) = delete;

    /// A callable, safe to copy to and call from any thread, that queues a call.
    using Post = std::function<void(std::function<void()> call)>;
    Post poster() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace pelmo
