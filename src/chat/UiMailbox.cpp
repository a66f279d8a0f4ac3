#include "chat/UiMailbox.h"

#include "chat/MailboxPump.h"

#include <QObject>

#include <exception>

namespace pelmo {

struct UiMailbox::State {
    std::mutex mutex;
    std::deque<std::function<void()>> calls;
    std::unique_ptr<MailboxPump> pump; ///< null once closed
};

UiMailbox::UiMailbox() : m_state(std::make_shared<State>()) {
    State* state = m_state.get();
    m_state->pump = std::make_unique<MailboxPump>([state] {
        // The pump only exists while the state does: the mailbox owns both.
        for (;;) {
            std::deque<std::function<void()>> due;
            {
                const std::lock_guard lock(state->mutex);
                if (!state->pump) {
                    return;
                }
                due.swap(state->calls);
            }
            if (due.empty()) {
                return;
            }
            for (auto& call : due) {
                try {
                    call();
                } catch (const std::exception& error) {
                    qWarning("UiMailbox: a call failed: %s", error.what());
                }
            }
        }
    });
}

UiMailbox::~UiMailbox() {
    std::unique_ptr<MailboxPump> pump;
    {
        const std::lock_guard lock(m_state->mutex);
        pump = std::move(m_state->pump);
        m_state->calls.clear();
    }
    // Deleting the pump on its own thread drops its pending event.
}

UiMailbox::Post UiMailbox::poster() const {
    return [state = m_state](std::function<void()> call) {
        const std::lock_guard lock(state->mutex);
        if (!state->pump) {
            return;
        }
        state->calls.push_back(std::move(call));
        if (state->calls.size() == 1) {
            // By name: the toolkit carries no value of ours with the event.
            QMetaObject::invokeMethod(state->pump.get(), "drain", Qt::QueuedConnection);
        }
    };
}

} // namespace pelmo
