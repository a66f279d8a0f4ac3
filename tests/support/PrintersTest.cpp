// The printers are seen by every test and found for their types: a failed comparison shows text.
#include "capture/platform/DesktopServices.h"
#include "knowledge/TemplateMatcher.h"
#include "protocol/TQuestion.h"

#include <gtest/gtest.h>

namespace pelmo::test {
namespace {

// Hangul passes through as UTF-8 while the quote, CR and LF are escaped; byte 0x01 becomes \x01; a
// 300-byte array shows 200 bytes then "...".
TEST(Printers, QtTypesReadAsText) {
    EXPECT_EQ(::testing::PrintToString(QStringLiteral("업무 \"A\"\r\n")), "\"업무 \\\"A\\\"\\r\\n\"");
    EXPECT_EQ(::testing::PrintToString(QStringList{"a", "나"}), "[\"a\", \"나\"]");
    EXPECT_EQ(::testing::PrintToString(QByteArray("BM\x01", 3)), "3 bytes \"BM\\x01\"");
    EXPECT_EQ(::testing::PrintToString(QByteArray(300, 'x')), "300 bytes \"" + std::string(200, 'x') + "\"...");
}

TEST(Printers, ProjectTypesShowTheirFields) {
    // The size in parentheses comes from right minus left and bottom minus top.
    EXPECT_EQ(::testing::PrintToString(ScreenRect{-5, 10, 95, 60}), "ScreenRect{-5, 10, 95, 60} (100x50)");
    EXPECT_EQ(::testing::PrintToString(MatchRect{1, 2, 3, 4}), "MatchRect{1, 2, 3, 4}");
    TQuestion question;
    question.FWriter = QStringLiteral("김");
    question.FRequest = 10;
    const std::string text = ::testing::PrintToString(question);
    // rfind at position 0 checks that the text starts with this prefix; a default TQuestion prints
    // FDeleteKnlg false and FFirstTime true.
    EXPECT_EQ(text.rfind("TQuestion{FWriter=\"김\", FWorkPage=\"\", FNumberUsers=0, FRequest=10,", 0), 0u) << text;
    EXPECT_NE(text.find("FDeleteKnlg=false, FFirstTime=true}"), std::string::npos) << text;
}

} // namespace
} // namespace pelmo::test
