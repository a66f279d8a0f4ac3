#pragma once

#include <QString>

#include <exception>

namespace pelmo {

/// The Korean text for a failure that reached the UI message loop: a prefix chosen by the
/// socket error's condition (network down, unreachable, reset by peer, timed out, refused, host
/// down, no network, other socket error) or the generic prefix, followed by the message.
QString describeUnhandledException(const std::exception& error);

/// Reports an exception that no handler caught; no dialog is shown and the program goes on.
void AppExceptionHandler(const std::exception& error);

} // namespace pelmo
