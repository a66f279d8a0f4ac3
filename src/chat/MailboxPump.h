#pragma once

#include <QObject>

#include <functional>

namespace pelmo {

/// The part of a UiMailbox that lives on the UI thread: runs the queued calls when its event
/// arrives. Only UiMailbox makes one.
class MailboxPump final : public QObject {
    Q_OBJECT
public:
    explicit MailboxPump(std::function<void()> drain) : m_drain(std::move(drain)) {}

public slots:
    void drain() { m_drain(); }

private:
    std::function<void()> m_drain;
};

} // namespace pelmo
