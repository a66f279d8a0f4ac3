/*
 * Checks that describeUnhandledException turns a caught exception into a Korean message: a prefix
 * chosen from the error, then the exception's own what() text.
 */
#include "app/AppExceptionHandler.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace pelmo::test {
namespace {

TEST(AppExceptionHandlerTest, SocketErrorsGetTheirKoreanPrefix) {
    const struct {
        int error;
        const char* prefix;
    } cases[] = {
        {ENETDOWN, "네트워크가 다운되었습니다: "},
        {ENETUNREACH, "네트워크에 도달할 수 없습니다: "},
        {ECONNRESET, "서버에서 강제로 연결을 종료하였습니다: "},
        {ETIMEDOUT, "서버에 연결 시도중 타임아웃되었습니다: "},
        {ECONNREFUSED, "서버에 연결할 수 없습니다: "},
        {EHOSTDOWN, "서버가 다운되었습니다: "},
        {ENONET, "현재 시스템에 네트워크가 존재하지 않습니다: "},
        {EADDRINUSE, "알 수 없는 소켓 에러입니다: "},
    };
    // EADDRINUSE is a socket error with no prefix of its own, and it gets the fallback socket
    // prefix from the last row.
    for (const auto& c : cases) {
        const std::system_error error(c.error, std::system_category(), "connect");
        // The expected text decodes what() with the local 8-bit codec, so the system's own wording
        // follows the prefix unchanged.
        EXPECT_EQ(describeUnhandledException(error),
                  QString::fromUtf8(c.prefix) + QString::fromLocal8Bit(error.what()));
    }
}

TEST(AppExceptionHandlerTest, OtherFailuresGetTheGenericPrefix) {
    EXPECT_EQ(describeUnhandledException(std::runtime_error("boom")), QString::fromUtf8("알수 없는 오류: boom"));
    // make_error_code on an errc uses the generic category, so ECONNREFUSED here still gets the
    // generic prefix: the mapping depends on the category as well as the number.
    const std::system_error generic(std::make_error_code(std::errc::connection_refused), "x");
    EXPECT_TRUE(describeUnhandledException(generic).startsWith(QString::fromUtf8("알수 없는 오류: ")));
}

} // namespace
} // namespace pelmo::test
