// Reports and pictures of hostile input: nothing in the input can steer the terminal, choose a
// file name or make the outline arithmetic overflow.
#include "ClientMade.h"
#include "HumanReport.h"
#include "JsonReport.h"
#include "PictureExport.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <climits>
#include <limits>

namespace pelmo::inspect::test {
namespace {

// The input mixes ESC sequences, a BEL, C1 characters, a right-to-left override and CR LF with
// Korean text, and the human report must show every steering character as an escape while keeping
// the Korean and the line break readable.
TEST(InspectReport, ControlAndDirectionCharactersFromTheInputAreShownAsEscapes) {
    TDrawInfo box = editorBox(0, 0, 10, 10, 0xFF000000, 1);
    box.FFirstTime = false;
    box.AddMsg(QStringLiteral("u\x1b[2J>오후 01:00>\x1b]0;title\x07 \u202Etxt.exe\r\n다음 줄"));
    TQuestion record = panelRecord(rqChat, 3, MakeChatContent(box));
    // The writer carries an ESC colour sequence and the C1 character U+009B, so escaping must
    // cover record fields as well as chat text.
    record.FWriter = QStringLiteral("u\x1b[31m빨강\x9b");
    const Inspection item = inspectAll(wireLine(record)).front();
    ASSERT_TRUE(item.problems.empty());

    const QString human = humanReport(item, {});
    for (const QChar character : human) {
        const char16_t c = character.unicode();
        // Steering here means anything below U+0020 except LF, anything from U+007F to U+009F, and
        // U+202E; ESC (U+001B) and U+009B both fail unless escaped, and so does the CR of a CR LF.
        const bool steering = (c < 0x20 && c != u'\n') || (c >= 0x7F && c <= 0x9F) || c == 0x202E;
        EXPECT_FALSE(steering) << "U+" << std::hex << static_cast<unsigned>(c);
    }
    // Escapes are written as a backslash, u and four upper-case hex digits, and the writer stays
    // inside its quotes.
    EXPECT_TRUE(human.contains(QStringLiteral("\"u\\u001B[31m빨강\\u009B\"")));
    EXPECT_TRUE(human.contains(QStringLiteral("\\u001B]0;title\\u0007 \\u202Etxt.exe\n")));
    EXPECT_TRUE(human.contains(QStringLiteral("다음 줄")));

    // JSON keeps the text as it is, escaped by the JSON writer.
    const QJsonDocument json = QJsonDocument::fromJson(jsonReport(item, {}));
    // The JSON report keeps the writer exactly as it was written, control characters included, and
    // leaves their escaping to the JSON writer.
    EXPECT_EQ(json["record"]["writer"].toString(), record.FWriter);
}

// The member key looks like a path and the rectangle spans INT_MIN to INT_MAX, so file names must
// come only from the private ID and the box number, and drawing the outline on a small capture
// must not overflow.
TEST(InspectReport, FileNamesComeFromNumbersOnlyAndOutlinesSurviveAnyRectangle) {
    const QString hostile =
        QStringLiteral("{\"L\":-2147483648, \"T\":-5, \"R\":2147483647, \"B\":99999, \"Ra\":1e308, "
                       "\"Th\":-1e300, \"Da\":-7, \"C\":18446744073709551615, \"Co\":99, \"M\":\"\", "
                       "\"BM\":\"%1\"}")
            .arg(EncodeText(EncodeBitmap(patternPicture(4, 3, 2))));
    // The hostile box is text-encoded twice: once as the member's value, then again with its key
    // as the whole content.
    const QString content = EncodeText(QStringLiteral("{\"../../escape\":\"") + EncodeText(hostile) + "\"}");
    const Inspection item = inspectAll(wireLine(panelRecord(rqKnowledge, -4, content))).front();
    ASSERT_EQ(item.boxes.size(), 1U);
    ASSERT_TRUE(item.boxes[0].stored.has_value());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage capture = patternPicture(50, 40, 1);
    const ExportedFiles files = PictureExport(dir.path(), capture).write(item);
    EXPECT_TRUE(files.failures.empty());
    // Exactly two files appear, both named from private ID -4: the box's picture as box 1 and the
    // marked capture. Nothing is named after "../../escape".
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"-4-1.png", "-4-marked.png"}));
    // The marked picture keeps the 50 x 40 capture size even though the box's rectangle covers the
    // whole int range.
    EXPECT_EQ(QImage(files.marked).size(), capture.size());
    const QString human = humanReport(item, files);
    EXPECT_TRUE(human.contains(QStringLiteral("box 1 (member \"../../escape\")")));
    // A dash value outside the known styles is shown as its number followed by "(unknown)".
    EXPECT_TRUE(human.contains(QStringLiteral("dash -7 (unknown)")));
}

TEST(InspectReport, FloatsTheWireWriterHasNoFormForAreShownNotFormatted) {
    // The line's floats may come back beyond the float range or as 0, as the decoder decides;
    // the reports must show whatever they get.
    TQuestion record = panelRecord(rqAssign, 3, QString());
    record.FFirstLeft = std::numeric_limits<float>::infinity();
    record.FFirstTop = -std::numeric_limits<float>::infinity();
    record.FFirstRight = std::numeric_limits<float>::quiet_NaN();
    Inspection item;
    item.record = record;
    const QString human = humanReport(item, {});
    // The human report prints inf, -inf and nan as they are, and the untouched bottom keeps the
    // 230.25 the JSON check below also expects.
    EXPECT_TRUE(human.contains(QStringLiteral("first box    inf, -inf, nan, 230.25"))) << human.toStdString();
    const QJsonDocument json = QJsonDocument::fromJson(jsonReport(item, {}));
    // JSON numbers cannot hold infinity, so the infinite left edge comes out as null.
    EXPECT_TRUE(json["record"]["firstLeft"].isNull());
    EXPECT_EQ(json["record"]["firstBottom"].toDouble(), 230.25);

    // The alertLeft value has 40 digits, far beyond the float range, and -1e39 lies below it; the
    // test only asks that both reports still produce text.
    const std::string line =
        "{\"request\":5,\"alertLeft\":1211111111111111111111111111111111111111.3,\"firstTop\":-1e39}";
    const std::vector<Inspection> items = inspectAll(line);
    ASSERT_EQ(items.size(), 1U);
    EXPECT_FALSE(humanReport(items[0], {}).isEmpty());
    EXPECT_FALSE(jsonReport(items[0], {}).isEmpty());
}

} // namespace
} // namespace pelmo::inspect::test
