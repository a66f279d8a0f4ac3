#pragma once

#include <QObject>

#include <memory>

namespace pelmo {

/// Turns the system's polite termination request (SIGTERM, SIGINT, SIGHUP on POSIX) into the
/// `requested` signal on the thread that owns this object, so that the normal shutdown runs. The
/// signals are caught from construction on, which may come before the application object exists
/// (a request then waits); they are reported once reporting has started and an event loop runs on
/// that thread, whichever loop it is (a modal dialog's included). One instance per process.
class TerminationSignal final : public QObject {
    Q_OBJECT
public:
    /// Catches the signals (and takes them out of the blocked set the process may have been started
    /// with). With an application object in place, reporting starts at once.
    explicit TerminationSignal(QObject* parent = nullptr);
    /// Gives the signals back their default handling.
    ~TerminationSignal() override;
    TerminationSignal(const TerminationSignal&) = delete;
    TerminationSignal& operator=(const TerminationSignal&) = delete;
    TerminationSignal(TerminationSignal&&) = delete;
    TerminationSignal& operator=(TerminationSignal&&) = delete;

    /// Reports the requests caught so far and every later one; needs the application object. Calls
    /// after the first change nothing.
    void startReporting();

signals:
    /// One per signal received.
    void requested();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace pelmo
