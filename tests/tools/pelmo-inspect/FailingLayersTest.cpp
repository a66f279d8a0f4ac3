// Input that does not decode names its line, the place inside it and the layer that refused it.
#include "ClientMade.h"
#include "Names.h"
#include "common/ZlibStream.h"

namespace pelmo::inspect::test {
namespace {

// Builds a compact box in the knowledge-store form with a fixed rectangle of 10, 20, 50, 40. `m`
// fills the chat-lines member "M" and `bm` fills the picture member "BM". `ra` is inserted as raw
// JSON text, so passing "\"5\"" turns the radius into a JSON string instead of a number.
QString compactJson(const QString& m, const QString& bm, const QString& ra = QStringLiteral("5")) {
    return QStringLiteral("{\"L\":10, \"T\":20, \"R\":50, \"B\":40, \"Ra\":%1, \"Th\":2, \"Da\":1, \"C\":4278190335, "
                          "\"Co\":0, \"M\":\"%2\", \"BM\":\"%3\"}")
        .arg(ra, m, bm);
}

// An answer whose context is the given content object, its box "1" the given compact JSON.
std::string answerWithBox(const QString& json) {
    // Encodes the box JSON once, stores it as member "1" of a content object, then encodes that
    // object again as the context. A fault inside the box therefore surfaces under the path
    // "context > box 1".
    return wireLine(panelRecord(rqAnswer, 9, EncodeText(QStringLiteral("{\"1\":\"") + EncodeText(json) + "\"}")));
}

// The context goes into the record unchanged, so each case decides exactly which layer of the
// context is broken.
std::string answerWithContext(const QString& context) { return wireLine(panelRecord(rqAnswer, 9, context)); }

// This is valid Base64 whose bytes are not a zlib stream. Decoding gets past the Base64 layer and
// stops at the zlib layer.
const QString kNotZlib = QString::fromLatin1(QByteArray("Base64 of bytes that are no zlib stream").toBase64());

TEST(InspectFailingLayers, EachLayerThatRefusesItsTextIsNamedWithTheLineAndThePlace) {
    const QString goodLines = EncodeText(QStringLiteral("\"u김>오후 01:00>안녕\""));
    // Holds a real zlib stream, Base64-encoded and then text-encoded, whose bytes are not a
    // bitmap. Every layer up to the picture reads, so only the picture layer refuses it.
    const QString notAPicture = EncodeText(QString::fromLatin1(zlibCompress("BM but no bitmap", 6).toBase64()));
    const std::string serverLine = "[SERVER] - >오후 02:05>";
    TDrawInfo box = editorBox(0, 0, 8, 8, 0xFF000000, 5);
    const QString boxText = box.toJsonString();
    const struct {
        const char* name;
        std::string input;
        const char* layer;
        const char* where;
        const char* phrase;
    } cases[] = {
        {"wire line that is no JSON", "{\"request\":1,", "JSON", "record", "not JSON"},
        {"received line that is no JSON", serverLine + "9, HELLO 1.0", "JSON", "record", "not JSON"},
        {"received line without its stamp", "[SERVER] - HELLO", "log", "input", "without its time stamp"},
        {"received line cut short", serverLine + "999, {\"request\":5}", "log", "input", "gives 999 characters"},
        {"context that is no Base64", answerWithContext("{\"1\":\"x\"}"), "Base64", "context", "'{' at offset 0"},
        {"context cut inside a group", answerWithContext(EncodeText("안녕하세요").chopped(3)), "Base64", "context",
         "end inside a group"},
        {"context that is no zlib", answerWithContext(kNotZlib), "zlib", "context", "not zlib"},
        {"context that is no JSON", answerWithContext(EncodeText("안녕")), "JSON", "context", "not JSON"},
        {"context without box 1", answerWithContext(EncodeText("{\"2\":\"" + boxText + "\"}")), "member", "context",
         "missing member (no box \"1\""},
        {"answer without context", answerWithContext(QString()), "member", "context", "empty"},
        {"box that is plain JSON", answerWithContext(EncodeText("{\"1\":\"{}\"}")), "Base64", "context > box 1",
         "not Base64"},
        {"box without L", answerWithBox(compactJson("", "").replace("\"L\":10, ", "")), "member", "context > box 1 > L",
         "missing member"},
        {"box with a radius that is no number", answerWithBox(compactJson("", "", "\"5\"")), "value",
         "context > box 1 > Ra", "not a number"},
        {"box whose chat lines are no zlib", answerWithBox(compactJson(kNotZlib, "")), "zlib", "context > box 1 > M",
         "not zlib"},
        {"box whose picture is no BMP", answerWithBox(compactJson("", notAPicture)), "picture", "context > box 1 > BM",
         "not a picture"},
        {"value with an escape that does not read", "eNpLTEoGAAJNASc\\q\n", "JSON", "input", "escapes"},
        {"value that is no zlib", kNotZlib.toStdString(), "zlib", "value", "not zlib"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Inspection> items = inspectAll("[CLIENT] - >AM 09:00>CONNECTED!\r\n" + c.input + "\r\n");
        ASSERT_EQ(items.size(), 1U);
        const Inspection& item = items.front();
        EXPECT_EQ(item.line, 2U);
        // When more than one problem appears, the failure message prints the last one to show what
        // was reported besides the expected problem.
        ASSERT_EQ(item.problems.size(), 1U) << problemLine(item.line, item.problems.back()).toStdString();
        const Problem& problem = item.problems.front();
        EXPECT_EQ(problem.layer, QString::fromLatin1(c.layer));
        EXPECT_EQ(problem.where, QString::fromUtf8(c.where));
        const QString line = problemLine(item.line, problem);
        EXPECT_TRUE(line.startsWith(QStringLiteral("line 2: %1: ").arg(QString::fromUtf8(c.where))))
            << line.toStdString();
        EXPECT_TRUE(line.contains(QString::fromUtf8(c.phrase))) << line.toStdString();
    }
}

// Box 1 is a full editor box with one chat line. Box 2 is compact JSON whose "M" is not zlib. The
// failure must stay confined to box 2's chat lines, leaving the record and box 1 decoded.
TEST(InspectFailingLayers, ABrokenBoxLeavesTheOtherBoxesAndTheRecordReadable) {
    TDrawInfo good = editorBox(0, 0, 30, 20, 0xFF00FF00, 4);
    good.FFirstTime = false;
    good.AddMsg(QStringLiteral("u김>오전 11:00>두 번째 상자는 깨졌습니다"));
    const QString content = EncodeText(QStringLiteral("{\"1\":\"") + good.toJsonString() + "\", \"2\":\"" +
                                       EncodeText(compactJson(kNotZlib, "")) + "\"}");
    const std::vector<Inspection> items = inspectAll(wireLine(panelRecord(rqKnowledge, 3, content)));
    ASSERT_EQ(items.size(), 1U);
    const Inspection& item = items.front();
    ASSERT_TRUE(item.record.has_value());
    ASSERT_EQ(item.boxes.size(), 2U);
    // Box 1's only chat line keeps just its text; the author and time stamp in front of it are
    // split off.
    ASSERT_EQ(item.boxes[0].lines.size(), 1U);
    EXPECT_EQ(item.boxes[0].lines[0].text, QStringLiteral("두 번째 상자는 깨졌습니다"));
    ASSERT_TRUE(item.boxes[1].stored.has_value()); // its rectangle still reads
    ASSERT_EQ(item.problems.size(), 1U);
    // The single problem carries the full path down to the member that failed, including the box
    // number taken from the content key "2".
    EXPECT_EQ(item.problems[0].where, QStringLiteral("context > box 2 > M"));
}

TEST(InspectFailingLayers, AnOverlongLineIsSkippedWithoutHoldingItAndTheNextLineStillReads) {
    const std::string record = wireLine(panelRecord(rqPrivateId, 1, QString()));
    const std::string huge(4096, 'x');
    std::string longValue;
    for (int i = 0; i < 40; ++i) {
        longValue += std::string(76, 'A') + "\r\n";
    }
    const std::vector<Inspection> items = inspectAll(huge + "\n" + record + longValue + record, 2048);
    ASSERT_EQ(items.size(), 4U);
    EXPECT_EQ(items[0].problems.at(0).layer, QStringLiteral("line"));
    EXPECT_TRUE(items[1].record.has_value());
    EXPECT_EQ(items[2].source, Source::Value); // a value grown past the limit over many lines
    EXPECT_EQ(items[2].problems.at(0).layer, QStringLiteral("line"));
    EXPECT_EQ(items[2].line, 3U);
    EXPECT_TRUE(items[3].record.has_value());
    EXPECT_EQ(items[3].line, 43U);
}

} // namespace
} // namespace pelmo::inspect::test
