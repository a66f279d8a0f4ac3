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

namespace pelmo::inspect::test {
namespace {

TEST(InspectReport, ControlAndDirectionCharactersFromTheInputAreShownAsEscapes) {
    TDrawInfo box = editorBox(0, 0, 10, 10, 0xFF000000, 1);
    box.FFirstTime = false;
    box.AddMsg(QStringLiteral("u\x1b[2J>오후 01:00>\x1b]0;title\x07 \u202Etxt.exe\r\n다음 줄"));
    TQuestion record = panelRecord(rqChat, 3, MakeChatContent(box));
    record.FWriter = QStringLiteral("u\x1b[31m빨강\x9b");
    const Inspection item = inspectAll(wireLine(record)).front();
    ASSERT_TRUE(item.problems.empty());

    const QString human = humanReport(item, {});
    for (const QChar character : human) {
        const char16_t c = character.unicode();
        const bool steering = (c < 0x20 && c != u'\n') || (c >= 0x7F && c <= 0x9F) || c == 0x202E;
        EXPECT_FALSE(steering) << "U+" << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_TRUE(human.contains(QStringLiteral("\"u\\u001B[31m빨강\\u009B\"")));
    EXPECT_TRUE(human.contains(QStringLiteral("\\u001B]0;title\\u0007 \\u202Etxt.exe\n")));
    EXPECT_TRUE(human.contains(QStringLiteral("다음 줄")));

    // JSON keeps the text as it is, escaped by the JSON writer.
    const QJsonDocument json = QJsonDocument::fromJson(jsonReport(item, {}));
    EXPECT_EQ(json["record"]["writer"].toString(), record.FWriter);
}

TEST(InspectReport, FileNamesComeFromNumbersOnlyAndOutlinesSurviveAnyRectangle) {
    const QString hostile = QStringLiteral("{\"L\":-2147483648, \"T\":-5, \"R\":2147483647, \"B\":99999, \"Ra\":1e308, "
                                           "\"Th\":-1e300, \"Da\":-7, \"C\":18446744073709551615, \"Co\":99, \"M\":\"\", "
                                           "\"BM\":\"%1\"}")
                                .arg(EncodeText(EncodeBitmap(patternPicture(4, 3, 2))));
    const QString content = EncodeText(QStringLiteral("{\"../../escape\":\"") + EncodeText(hostile) + "\"}");
    const Inspection item = inspectAll(wireLine(panelRecord(rqKnowledge, -4, content))).front();
    ASSERT_EQ(item.boxes.size(), 1U);
    ASSERT_TRUE(item.boxes[0].stored.has_value());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage capture = patternPicture(50, 40, 1);
    const ExportedFiles files = PictureExport(dir.path(), capture).write(item);
    EXPECT_TRUE(files.failures.empty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"-4-1.png", "-4-marked.png"}));
    EXPECT_EQ(QImage(files.marked).size(), capture.size());
    const QString human = humanReport(item, files);
    EXPECT_TRUE(human.contains(QStringLiteral("box 1 (member \"../../escape\")")));
    EXPECT_TRUE(human.contains(QStringLiteral("dash -7 (unknown)")));
}

} // namespace
} // namespace pelmo::inspect::test
