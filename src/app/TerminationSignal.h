#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace pelmo {

/// Turns the system's polite termination request (SIGTERM, SIGINT, SIGHUP on POSIX) into a call
/// of `onRequest` on the thread that owns this object, so that the normal shutdown runs.
class TerminationSignal final : public QObject {
public:
    explicit TerminationSignal(std::function<void()> onRequest, QObject* parent = nullptr);
    ~TerminationSignal() override;
    TerminationSignal(const TerminationSignal&) = delete;
    TerminationSignal& operator=(const TerminationSignal&) = delete;
    TerminationSignal(TerminationSignal&&) = delete;
    TerminationSignal& operator=(TerminationSignal&&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace pelmo
