#pragma once

#include <QString>

#include <stdexcept>

namespace pelmo {

/// A failure of the capture component. The message names the class and method that failed; a
/// wrapping layer puts its own prefix in front of the inner message.
class CaptureError : public std::runtime_error {
public:
    explicit CaptureError(const QString& message) : std::runtime_error(message.toStdString()) {}

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace pelmo
