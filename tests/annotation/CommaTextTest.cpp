/*
 * Tables of cases fix how commaTextOf quotes items and how readCommaText splits text. A round trip
 * checks that lines holding commas, quotes, line breaks, NUL or non-ASCII text survive unchanged.
 */
#include "annotation/CommaText.h"

#include <gtest/gtest.h>

namespace pelmo::test {
namespace {

struct WriteCase {
    QStringList items;
    QString text;
};

// An empty list writes nothing, while a list of one empty item writes two quotes, so the two stay
// distinct. Non-ASCII text is written bare.
TEST(CommaText, WritesQuotingOnlyWhereNeeded) {
    const WriteCase cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"", ""}, ","},
        {{"a", "b"}, "a,b"},
        {{"two words"}, "\"two words\""},
        {{"a,b"}, "\"a,b\""},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"tab\there"}, "\"tab\there\""},
        {{QString::fromUtf8("안녕하세요")}, QString::fromUtf8("안녕하세요")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(commaTextOf(c.items), c.text) << c.text.toStdString();
    }
}

struct ReadCase {
    QString text;
    QStringList items;
};

// Outside quotes, blanks and NUL separate items just as commas do. A trailing comma adds an empty
// item, but blanks after that comma do not. An unclosed quote runs to the end of the text.
TEST(CommaText, ReadsItemsSeparatedByCommasAndBlanks) {
    const ReadCase cases[] = {
        {"", {}},
        {"\"\"", {""}},
        {"a,b", {"a", "b"}},
        {"two words", {"two", "words"}},
        {"\"two words\"", {"two words"}},
        {"  a , b", {"a", "b"}},
        {"a,", {"a", ""}},
        {"a, ", {"a"}},
        {",a", {"", "a"}},
        {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
        {"\"unclosed", {"unclosed"}},
        {QString::fromLatin1("a\0b", 3), {"a", "b"}},
        {QString::fromLatin1("\"a\0b\",c", 7), {QString::fromLatin1("a\0b", 3), "c"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readCommaText(c.text), c.items) << c.text.toStdString();
    }
}

TEST(CommaText, RoundTripsLinesWithAnyCharacters) {
    const QStringList lines = {"plain",
                               "with space",
                               "",
                               "comma,inside",
                               "\"quoted\"",
                               "new\r\nline",
                               QString::fromUtf8("한글 문장"),
                               QString::fromLatin1("nul\0inside", 10)};
    EXPECT_EQ(readCommaText(commaTextOf(lines)), lines);
}

} // namespace
} // namespace pelmo::test
