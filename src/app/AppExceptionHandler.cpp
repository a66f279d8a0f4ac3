/*
 * Turns an exception that reached the top of the message loop into a Korean report line and passes
 * it to ReportError with this file and line. A std::system_error whose code belongs to the system
 * category gets a prefix chosen by its errno value. Every other exception, including a
 * system_error of the generic category, gets the generic prefix.
 */
#include "app/AppExceptionHandler.h"

#include "common/ReportError.h"

#include <cerrno>
#include <system_error>

namespace pelmo {
namespace {

// Any errno value not listed here falls to the unknown-socket-error prefix.
QString socketPrefix(int errorNumber) {
    switch (errorNumber) {
    case ENETDOWN: return QStringLiteral("네트워크가 다운되었습니다: ");
    case ENETUNREACH: return QStringLiteral("네트워크에 도달할 수 없습니다: ");
    case ECONNRESET: return QStringLiteral("서버에서 강제로 연결을 종료하였습니다: ");
    case ETIMEDOUT: return QStringLiteral("서버에 연결 시도중 타임아웃되었습니다: ");
    case ECONNREFUSED: return QStringLiteral("서버에 연결할 수 없습니다: ");
    case EHOSTDOWN: return QStringLiteral("서버가 다운되었습니다: ");
    case ENONET: return QStringLiteral("현재 시스템에 네트워크가 존재하지 않습니다: ");
    default: return QStringLiteral("알 수 없는 소켓 에러입니다: ");
    }
}

} // namespace

QString describeUnhandledException(const std::exception& error) {
    // The what() text is read in the locale's 8-bit encoding.
    const QString message = QString::fromLocal8Bit(error.what());
    if (const auto* systemError = dynamic_cast<const std::system_error*>(&error)) {
        // Only errors of the operating system's own category are socket errors here.
        if (systemError->code().category() == std::system_category()) {
            return socketPrefix(systemError->code().value()) + message;
        }
    }
    return QStringLiteral("알수 없는 오류: ") + message;
}

void AppExceptionHandler(const std::exception& error) {
    ReportError(describeUnhandledException(error), __FILE__, __LINE__);
}

} // namespace pelmo
