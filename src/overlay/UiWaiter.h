#pragma once

#include "chat/UiMailbox.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace pelmo {

/// Raised in a waiting thread when the UI thread released it instead of running its call.
class UiWaitCancelled : public std::runtime_error {
public:
    UiWaitCancelled() : std::runtime_error("the window closed before it could take the step") {}
};

/// Runs calls on the UI thread for a thread that must wait for them (the reader during the
/// knowledge display), and lets the UI thread release every such waiter before it waits for
/// that thread itself: the two never wait for each other. While held, calls are not queued at
/// all: a window still being built takes none, even from the events it lets run meanwhile.
class UiWaiter {
public:
    /// Made on the UI thread.
    UiWaiter() = default;
    /// Releases every waiter: calls still queued are dropped with the mailbox.
    ~UiWaiter() { cancel(); }
    UiWaiter(const UiWaiter&) = delete;
    UiWaiter& operator=(const UiWaiter&) = delete;
    UiWaiter(UiWaiter&&) = delete;
    UiWaiter& operator=(UiWaiter&&) = delete;

    /// Runs `call` on the UI thread and returns its result, or rethrows what it threw. Must not be
    /// called on the UI thread. While held, waits for resume() before the call is queued. Throws
    /// UiWaitCancelled when cancel() came first; the call then does not run, or its result is
    /// dropped.
    template <class Result>
    Result run(std::function<Result()> call) {
        std::function<void()> whileHeld;
        {
            const std::lock_guard lock(m_shared->mutex);
            if (m_shared->held && !m_shared->cancelled) {
                whileHeld = m_shared->whileHeld;
            }
        }
        if (whileHeld) {
            whileHeld();
        }
        {
            std::unique_lock lock(m_shared->mutex);
            m_shared->changed.wait(lock, [&] { return !m_shared->held || m_shared->cancelled; });
            if (m_shared->cancelled) {
                throw UiWaitCancelled();
            }
        }
        auto pending = std::make_shared<Pending<Result>>();
        m_mailbox.poster()([pending, shared = m_shared, call = std::move(call)] {
            if (shared->isCancelled()) {
                return;
            }
            std::optional<Result> result;
            std::exception_ptr failure;
            try {
                result.emplace(call());
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard lock(shared->mutex);
            pending->result = std::move(result);
            pending->failure = std::move(failure);
            pending->done = true;
            shared->changed.notify_all();
        });
        std::unique_lock lock(m_shared->mutex);
        m_shared->changed.wait(lock, [&] { return pending->done || m_shared->cancelled; });
        if (!pending->done) {
            throw UiWaitCancelled();
        }
        if (pending->failure) {
            // Taken out, so that the exception is released on this thread, where it was read: the
            // system library's reference counts are invisible to ThreadSanitizer.
            std::rethrow_exception(std::exchange(pending->failure, nullptr));
        }
        return std::move(*pending->result);
    }

    /// Holds calls back until resume() (UI thread). `whileHeld`, when set, is called on a waiting
    /// thread each time one of its calls is held back, before it waits; it must not block.
    void hold(std::function<void()> whileHeld = {}) {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->held = true;
        m_shared->whileHeld = std::move(whileHeld);
    }

    /// Lets the calls held back be queued, and every later one at once (UI thread).
    void resume() {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->held = false;
        m_shared->changed.notify_all();
    }

    /// Releases every waiter, now and later (UI thread).
    void cancel() {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->cancelled = true;
        m_shared->changed.notify_all();
    }

private:
    // One lock and one signal for every call: a cancel reaches all waiters at once.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool cancelled = false;
        bool held = false;
        std::function<void()> whileHeld;
        bool isCancelled() {
            const std::lock_guard lock(mutex);
            return cancelled;
        }
    };

    template <class Result>
    struct Pending {
        bool done = false;
        std::optional<Result> result;
        std::exception_ptr failure;
    };

    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    UiMailbox m_mailbox;
};

} // namespace pelmo
