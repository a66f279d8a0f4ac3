#include "chat/BubbleText.h"

#include <gtest/gtest.h>

namespace pelmo {
namespace {

TEST(BubbleTextTest, BubbleTextNamesItsFile) {
    const struct {
        const char* text;
        const char* name;
    } cases[] = {
        {"파일:report.bmp", "report.bmp"},
        {"파일: report.bmp", "report.bmp"},
        {" 파일:\treport.bmp \r\n", "report.bmp"},
        {"파일:a 파일:b", "a b"},
        {"report.bmp", "report.bmp"},
        {"파일:", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileNameFromBubbleText(QString::fromUtf8(c.text)), QString::fromUtf8(c.name)) << c.text;
    }
}

TEST(BubbleTextTest, LinksOpenOnlyAsWebAddresses) {
    const struct {
        const char* text;
        const char* url; ///< empty: refused
    } cases[] = {
        {"링크:https://example.com/a b?q=1", "https://example.com/a%20b?q=1"},
        {"링크: http://example.com", "http://example.com"},
        {"링크:HTTPS://Example.com/", "https://example.com/"},
        {"링크:www.example.com", "http://www.example.com"},
        {"링크:file:///etc/passwd", ""},
        {"링크:--user-data-dir=/tmp/x", ""},
        {"링크:javascript:alert(1)", ""},
        {"링크:", ""},
    };
    for (const auto& c : cases) {
        const auto url = browserUrlFor(linkFromBubbleText(QString::fromUtf8(c.text)));
        EXPECT_EQ(url ? url->toString(QUrl::FullyEncoded) : QString(), QString::fromUtf8(c.url)) << c.text;
    }
}

} // namespace
} // namespace pelmo
