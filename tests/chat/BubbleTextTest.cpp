/*
 * Tests the pure helpers that turn chat bubble text into what is shown, opened or copied. They
 * cover taking a file name after the 파일: marker, turning a 링크: line into a browser address or
 * refusing it, and building the shown text with its cut at kBubbleShownChars. They also cover
 * mapping a selection in the shown text back to the text it stands for. Each test is a table of
 * cases looped over, with the input streamed into a failing expectation so the bad case is named.
 */
#include "chat/BubbleText.h"

#include <gtest/gtest.h>

namespace pelmo {
namespace {

// The marker is dropped wherever it appears, surrounding spaces, tabs and CR LF are trimmed, and
// two markers leave their names joined by one space. Text with no marker comes back as it is, and
// a bare marker gives an empty name.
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
        // A refused link has no value and is compared as an empty string. FullyEncoded makes the
        // space in the first case appear as %20.
        EXPECT_EQ(url ? url->toString(QUrl::FullyEncoded) : QString(), QString::fromUtf8(c.url)) << c.text;
    }
}

// Controls other than line feed and tab become the replacement character, and CR LF or a lone CR
// becomes one line feed. After a 파일: or 링크: marker the rest is wrapped in U+2068 and U+2069, so
// its direction cannot spill over the marker. Any direction override or isolate inside is
// replaced, so only the added pair shapes the order.
TEST(BubbleTextTest, ShownTextIsWholePlainAndKeepsItsDirection) {
    const QChar fsi(0x2068);
    const QChar pdi(0x2069);
    const QChar bad(QChar::ReplacementCharacter);
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {QStringLiteral("안녕하세요"), QStringLiteral("안녕하세요")},
        {QString("앞") + QChar(0) + "뒤", QString("앞") + bad + "뒤"},
        {QStringLiteral("a\r\nb\rc\td\x1B"), QString("a\nb\nc\td") + bad},
        // An override would show "txt.exe" as "exe.txt".
        {QString("파일:") + QChar(0x202E) + "txt.exe", QString("파일:") + fsi + bad + "txt.exe" + pdi},
        {QString("링크:http://a.example/") + QChar(0x2067) + "x",
         QString("링크:") + fsi + "http://a.example/" + bad + "x" + pdi},
        {QString("see ") + QChar(0x202D) + "abc" + QChar(0x202C), QString("see ") + bad + "abc" + bad},
    };
    for (const auto& c : cases) {
        const BubbleShownText shown = shownBubbleText(c.text);
        EXPECT_EQ(shown.text, c.shown) << c.text.toStdString();
        EXPECT_FALSE(shown.cut);
    }
}

TEST(BubbleTextTest, ALongTextIsCutWithoutSplittingACharacter) {
    const QString exact(kBubbleShownChars, u'x');
    // This is the boundary case: exactly kBubbleShownChars characters are shown whole and not
    // marked as cut.
    EXPECT_EQ(shownBubbleText(exact).text, exact);
    EXPECT_FALSE(shownBubbleText(exact).cut);

    // A character outside the basic plane whose first half is the last one shown goes whole to the rest.
    const QString longer = QString(kBubbleShownChars - 1, u'x') + QString::fromUcs4(U"😀") + "tail";
    const BubbleShownText shown = shownBubbleText(longer);
    EXPECT_TRUE(shown.cut);
    // The emoji's two UTF-16 halves would straddle the limit, so both go to the hidden rest. Only
    // kBubbleShownChars - 1 characters stay, followed by the ellipsis.
    EXPECT_EQ(shown.text, QString(kBubbleShownChars - 1, u'x') + QStringLiteral("…"));

    // shortPlainText takes its own limit: 500 y's with a limit of 3 give "yyy…".
    EXPECT_EQ(shortPlainText(QString(500, u'y'), 3), QStringLiteral("yyy…"));
}

// The positions are in the shown text, and the result is the original text they cover. Ends past
// the text are clamped (3 to 99 gives "세요"), and a reversed range gives nothing. In "파일:보고서.bmp"
// the shown U+2068 sits at 3, so 4 to 7 covers exactly 보고서.
TEST(BubbleTextTest, ASelectionCopiesWhatItStandsFor) {
    const QChar bad(QChar::ReplacementCharacter);
    const QString longText = QString(kBubbleShownChars + 10, u'가') + QStringLiteral("끝");
    // A plain cut shows kBubbleShownChars characters plus the ellipsis, so longShown is
    // kBubbleShownChars + 1. From 2 to longShown - 1 therefore copies kBubbleShownChars - 2
    // characters. From longShown - 2 to the end takes the last shown 가 plus the ellipsis, which
    // stands for the ten hidden 가 and 끝: 11 가 and 끝.
    const qsizetype longShown = shownBubbleText(longText).text.size(); // with its "…"
    const struct {
        QString text;
        qsizetype from;
        qsizetype to;
        QString copied;
    } cases[] = {
        {QStringLiteral("안녕하세요 반갑습니다"), 6, 11, QStringLiteral("반갑습니다")},
        {QStringLiteral("안녕하세요"), 3, 99, QStringLiteral("세요")},
        {QStringLiteral("안녕하세요"), 4, 2, QString()},
        // The isolation marks around a file name are not copied.
        {QStringLiteral("파일:보고서.bmp"), 0, 13, QStringLiteral("파일:보고서.bmp")},
        {QStringLiteral("파일:보고서.bmp"), 4, 7, QStringLiteral("보고서")},
        // Controls are copied as shown, a CR LF as one line feed.
        {QString("a\r\nb") + QChar(0x202E) + "c", 0, 99, QString("a\nb") + bad + "c"},
        // The "…" of a cut text stands for the rest of it.
        {longText, 0, longShown, longText},
        {longText, 2, longShown - 1, QString(kBubbleShownChars - 2, u'가')},
        {longText, longShown - 2, longShown, QString(11, u'가') + QStringLiteral("끝")},
    };
    for (const auto& c : cases) {
        // Only the first 20 characters and the start position are printed, so a long case still
        // gives a readable failure.
        EXPECT_EQ(copiedBubbleText(c.text, c.from, c.to), c.copied) << c.text.left(20).toStdString() << " " << c.from;
    }
}

} // namespace
} // namespace pelmo
