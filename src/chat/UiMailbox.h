#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace pelmo {

/// Lets worker threads queue calls to an object on its own thread without racing the object's
/// end. The owner keeps the mailbox as a member; once the mailbox is gone, posts are dropped,
/// and calls posted before run only while the object still exists (Qt drops an object's
/// pending calls with it).
class UiMailbox {
public:
    explicit UiMailbox(QObject& owner) : m_state(std::make_shared<State>(&owner)) {}
    ~UiMailbox() {
        const std::lock_guard lock(m_state->mutex);
        m_state->target = nullptr;
    }
    UiMailbox(const UiMailbox&) = delete;
    UiMailbox& operator=(const UiMailbox&) = delete;
    UiMailbox(UiMailbox&&) = delete;
    UiMailbox& operator=(UiMailbox&&) = delete;

    /// A callable, safe to copy to and call from any thread, that queues `call` to the owner.
    using Post = std::function<void(std::function<void()> call)>;
    Post poster() const {
        return [state = m_state](std::function<void()> call) {
            const std::lock_guard lock(state->mutex);
            if (state->target != nullptr) {
                QMetaObject::invokeMethod(state->target, std::move(call), Qt::QueuedConnection);
            }
        };
    }

private:
    struct State {
        explicit State(QObject* owner) : target(owner) {}
        std::mutex mutex;
        QObject* target;
    };
    std::shared_ptr<State> m_state;
};

} // namespace pelmo
