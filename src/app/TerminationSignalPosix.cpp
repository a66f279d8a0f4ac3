#include "app/TerminationSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelmo {
namespace {

constexpr std::array kTerminationSignals{SIGTERM, SIGINT, SIGHUP};

// Written by the signal handler, which may only make async-signal-safe calls.
int g_signalWriteFd = -1;

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalWriteFd, &byte, 1);
}

} // namespace

struct TerminationSignal::Impl {
    std::array<int, 2> fds{-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    Impl(Impl&&) = delete;
    Impl& operator=(Impl&&) = delete;
    ~Impl() {
        for (const int sig : kTerminationSignals) {
            std::signal(sig, SIG_DFL);
        }
        g_signalWriteFd = -1;
        notifier.reset();
        for (const int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
};

TerminationSignal::TerminationSignal(QObject* parent) : QObject(parent), m_impl(std::make_unique<Impl>()) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_impl->fds.data()) != 0) {
        return;
    }
    g_signalWriteFd = m_impl->fds[0];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t caught;
    sigemptyset(&caught);
    for (const int sig : kTerminationSignals) {
        sigaction(sig, &action, nullptr);
        sigaddset(&caught, sig);
    }
    // A launcher that blocked them would keep every request from the client for its whole life;
    // one already pending arrives here, through the handler.
    pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
    if (QCoreApplication::instance() != nullptr) {
        startReporting();
    }
}

TerminationSignal::~TerminationSignal() = default;

void TerminationSignal::startReporting() {
    if (m_impl->notifier || m_impl->fds[1] < 0) {
        return;
    }
    // The notifier needs the thread's event dispatcher, which the application object brings; a
    // byte written before it is read then.
    m_impl->notifier = std::make_unique<QSocketNotifier>(m_impl->fds[1], QSocketNotifier::Read);
    connect(m_impl->notifier.get(), &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(m_impl->fds[1], &byte, 1);
        emit requested();
    });
}

} // namespace pelmo
