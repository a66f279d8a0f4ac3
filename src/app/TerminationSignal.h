#pragma once

#include <QObject>

#include <memory>

namespace pelmo {

/// Turns the system's polite termination request (SIGTERM, SIGINT, SIGHUP on POSIX) into the
/// `requested` signal on the thread that owns this object, so that the normal shutdown runs. The
/// signals are caught from construction on; a request is reported once an event loop runs on that
/// thread, whichever loop it is (a modal dialog's included). One instance per process.
class TerminationSignal final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignal(QObject* parent = nullptr);
    /// Gives the signals back their default handling.
    ~TerminationSignal() override;
    TerminationSignal(const TerminationSignal&) = delete;
    TerminationSignal& operator=(const TerminationSignal&) = delete;
    TerminationSignal(TerminationSignal&&) = delete;
    TerminationSignal& operator=(TerminationSignal&&) = delete;

signals:
    /// One per signal received.
    void requested();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace pelmo
