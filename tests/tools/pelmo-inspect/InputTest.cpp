// Splitting the input into lines and items: line ends, the length limit across read chunks,
// the session log's received lines, Base64 values over several lines, lines that are skipped.
#include "ClientMade.h"

namespace pelmo::inspect::test {
namespace {

// Keeps only the text and the too-long flag of each line; the line numbers are checked separately
// while reading.
struct ReadLine {
    std::string text;
    bool tooLong;
    bool operator==(const ReadLine&) const = default;
};

// Reads every line of `input` with the given limit. It also checks that numbers run 1, 2, 3
// without gaps, including for lines skipped as too long.
std::vector<ReadLine> readAll(const std::string& input, std::size_t limit) {
    std::istringstream in(input);
    LineReader reader(in, limit);
    std::vector<ReadLine> lines;
    std::size_t expectedNumber = 0;
    while (const auto line = reader.next()) {
        EXPECT_EQ(line->number, ++expectedNumber);
        lines.push_back({line->text, line->tooLong});
    }
    return lines;
}

TEST(InspectInput, LinesEndAtLfWithOneCrDroppedAndLongLinesAreSkippedWhole) {
    // `nearChunk` is one byte short of the 64 KiB chunk, so whatever follows it straddles the
    // chunk boundary.
    const std::size_t chunk = std::size_t{64} * 1024; // the reader's chunk: limits and line ends across it
    const std::string nearChunk(chunk - 1, 'a');
    // In "exactly the limit", five characters plus CR LF still fit a limit of 5 but six do not, so
    // the line end is not counted. In "CR LF split by the chunk boundary", the CR is the last byte
    // of one chunk and the LF the first of the next, and the CR is still dropped. A too-long line
    // always comes back with empty text.
    const struct {
        const char* name;
        std::string input;
        std::size_t limit;
        std::vector<ReadLine> lines;
    } cases[] = {
        {"nothing", "", 10, {}},
        {"one line without LF", "abc", 10, {{"abc", false}}},
        {"CR LF and LF", "a\r\nb\nc\r\n", 10, {{"a", false}, {"b", false}, {"c", false}}},
        {"only one CR is dropped", "a\r\r\nb\rc\n", 10, {{"a\r", false}, {"b\rc", false}}},
        {"blank lines count", "\n\r\n\n", 10, {{"", false}, {"", false}, {"", false}}},
        {"exactly the limit, with CR LF", "12345\r\n123456\n", 5, {{"12345", false}, {"", true}}},
        {"long line between short ones",
         "ab\n" + std::string(100, 'x') + "\ncd",
         10,
         {{"ab", false}, {"", true}, {"cd", false}}},
        {"long last line without LF", "ab\n" + std::string(11, 'x'), 10, {{"ab", false}, {"", true}}},
        {"a line over a chunk boundary", nearChunk + "bc\r\nd", 2 * chunk, {{nearChunk + "bc", false}, {"d", false}}},
        {"a long line over several chunks", std::string(3 * chunk, 'y') + "\nz", chunk, {{"", true}, {"z", false}}},
        {"CR LF split by the chunk boundary", nearChunk + "\r\ne", chunk, {{nearChunk, false}, {"e", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readAll(c.input, c.limit), c.lines);
    }
}

TEST(InspectInput, ReceivedLogLinesGiveTheirStampLengthAndLine) {
    std::string_view line;
    // The logged length 12 matches the line that follows ", ". The comma inside the JSON string
    // shows that only the first ", " after the stamp separates the length.
    const auto stamp = readServerLogLine("[SERVER] - >오후 02:05>12, {\"a\":\"b, c\"}", line);
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->time, QStringLiteral("오후 02:05"));
    EXPECT_EQ(stamp->loggedLength, 12);
    EXPECT_EQ(line, "{\"a\":\"b, c\"}");
    // These are refused in order: no length, no closing '>' after the time, no stamp at all, no
    // space after the comma, and a client line instead of a server line.
    for (const char* other : {"[SERVER] - >오후 02:05>, {}", "[SERVER] - >오후 02:05 12, {}", "[SERVER] - 12, {}",
                              "[SERVER] - >PM 01:00>12,{}", "[CLIENT] - >PM 01:00>CONNECTED!"}) {
        EXPECT_FALSE(readServerLogLine(other, line).has_value()) << other;
    }
}

TEST(InspectInput, ItemsAreFoundAmongTheLogsOtherLines) {
    const QString content = EncodeText(variedText(100) + QString::number(123456789));
    // The varied text keeps the encoded content over more than one CR LF-separated line, so the
    // value really spans several lines.
    ASSERT_GT(content.count("\r\n"), 1);
    const std::string record = encodeQuestion(panelRecord(rqAssign, 4, QString()));
    const std::string input = "Added one item and left the 1 items.\r\n" // 1 skipped
                              "[CLIENT] - >AM 09:00>CONNECTED!\r\n"      // 2 skipped
                              "[SERVER] - >AM 09:00>" +
                              std::to_string(record.size()) + ", " + record + "\r\n" // 3
                              + content.toStdString() +
                              "\r\n"      // 4..
                              "Hello\r\n" // too short: skipped
                              "  " +
                              record +
                              "\r\n"      // a wire line
                              "QUJD\r\n"; // too short: skipped
    const std::vector<Inspection> items = inspectAll(input);
    // Only three items come out: the logged record, the value and the wire record. "Hello" and
    // "QUJD" are too short to yield anything.
    ASSERT_EQ(items.size(), 3U);
    EXPECT_EQ(items[0].source, Source::Log);
    EXPECT_EQ(items[0].line, 3U);
    EXPECT_EQ(items[0].record->FPrivateID, 4);
    EXPECT_EQ(items[1].source, Source::Value);
    EXPECT_EQ(items[1].line, 4U);
    EXPECT_EQ(items[1].kind, ContentKind::Text); // decoded, though neither JSON nor chat lines
    EXPECT_TRUE(items[1].text.endsWith(QStringLiteral("123456789")));
    EXPECT_EQ(items[2].source, Source::Wire);
    for (const Inspection& item : items) {
        EXPECT_TRUE(item.problems.empty()) << item.problems.front().message.toStdString();
    }
}

TEST(InspectInput, TwoValuesOneAfterTheOtherStaySeparate) {
    // A value ends at its first line shorter than 76 characters, even without a blank line.
    const QString first = EncodeText(variedText(100) + "1");
    ASSERT_GT(first.count("\r\n"), 1);
    const QString second = EncodeText(QStringLiteral("two"));
    // The first value's last line is shorter than 76 characters, so the second value starts a new
    // item.
    const std::vector<Inspection> items = inspectAll(first.toStdString() + "\r\n" + second.toStdString() + "\r\n");
    ASSERT_EQ(items.size(), 2U);
    // The trailing '1' shows that the first value was decoded whole across all its lines.
    EXPECT_TRUE(items[0].text.endsWith(u'1'));
    EXPECT_EQ(items[1].text, QStringLiteral("two"));
}

} // namespace
} // namespace pelmo::inspect::test
