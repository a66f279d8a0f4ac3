// The devserver's parts that read outside input: chat content it edits, seed files, scripts and
// console lines.
#include "ChatContentEdit.h"
#include "OperatorConsole.h"
#include "SeedKnowledge.h"
#include "ServerScript.h"
#include "annotation/TDrawInfo.h"
#include "chat/ChatContent.h"
#include "common/JsonReader.h"
#include "common/TextCodec.h"

#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace pelmo::devserver {
namespace {

// Every pixel depends on both x and y, so crops taken at different places differ and no box of two
// or more pixels is a single colour.
QImage stripes(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            picture.setPixel(x, y, qRgb((x * 13) % 256, (y * 29) % 256, ((x + y) * 7) % 256));
        }
    }
    return picture;
}

// Converts the text to UTF-8 and splits the JSON object into its members in order, so tests can
// compare members by position and key.
std::vector<JsonMember> members(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return readJsonObject(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

TEST(AppendChatLine, AddsTheLineLastAndKeepsEveryOtherMemberAsItWas) {
    // Box "1" still in its picture form (a client may send that), box "2" beside it.
    TDrawInfo first;
    first.FMyRect = {3, 4, 40, 30};
    first.FBitmap = stripes(37, 26);
    first.FFirstTime = true;
    TDrawInfo second;
    second.FMyRect = {100, 100, 150, 140};
    second.AddMsg(QStringLiteral("u다른 상자>오전 01:00>그대로"));
    std::vector<TDrawInfo> boxes{first, second};
    const QString content = contentOfBoxes(boxes);

    // The line contains quotes, a comma and an extra '>' in its text, so the test also checks that
    // these survive being appended and read back.
    const QString line = QStringLiteral("a상담원>오후 02:00>답변, \"따옴표\"와 >까지");
    const QString edited = appendChatLine(content, line);

    // Box "2" has a message of its own that does not appear here, so ContextToChatLines reads box
    // "1" only.
    EXPECT_EQ(ContextToChatLines(edited), QStringList{line});
    const auto before = members(DecodeText(content));
    const auto after = members(DecodeText(edited));
    ASSERT_EQ(after.size(), 2U);
    EXPECT_EQ(after[1].value, before[1].value) << "box \"2\" untouched";
    // Box values are encoded JSON objects themselves, so each is decoded again and compared member
    // by member; only "M" may differ, which keeps the picture members of box "1" exactly as sent.
    const auto boxBefore = members(DecodeText(QString::fromStdString(before[0].value)));
    const auto boxAfter = members(DecodeText(QString::fromStdString(after[0].value)));
    ASSERT_EQ(boxAfter.size(), boxBefore.size());
    for (size_t i = 0; i < boxAfter.size(); ++i) {
        EXPECT_EQ(boxAfter[i].key, boxBefore[i].key);
        if (boxAfter[i].key != "M") {
            EXPECT_EQ(boxAfter[i].value, boxBefore[i].value) << boxAfter[i].key;
        }
    }

    // Appending to content that was already edited adds a second line instead of replacing the
    // first.
    const QString twice = appendChatLine(edited, QStringLiteral("u김철수>오후 02:01>감사합니다"));
    EXPECT_EQ(ContextToChatLines(twice).size(), 2);
}

TEST(AppendChatLine, RefusesContentThatIsNotAConversation) {
    // Each entry lacks a different part of a conversation: empty content, an array, no box "1", a
    // box "1" without "M", and a box "1" that is a plain object instead of encoded text.
    const QString notBoxes[] = {
        QString(),
        EncodeText(QStringLiteral("[1, 2]")),
        EncodeText(QStringLiteral("{\"2\":\"x\"}")),
        EncodeText(QStringLiteral("{\"1\":\"") + EncodeText(QStringLiteral("{\"L\":1}")) + QStringLiteral("\"}")),
        EncodeText(QStringLiteral("{\"1\":{\"M\":\"\"}}")),
    };
    for (const QString& content : notBoxes) {
        EXPECT_ANY_THROW(appendChatLine(content, QStringLiteral("a상담원>오후 02:00>x"))) << content.toStdString();
    }
}

// Builds content from one box holding the given lines in order, so the merge cases below can be
// written as plain line lists.
QString conversationOf(const QStringList& lines) {
    TDrawInfo box;
    box.FMyRect = {3, 4, 40, 30};
    for (const QString& line : lines) {
        box.AddMsg(line);
    }
    return MakeChatContent(box);
}

// Stored lines the snapshot does not match are added after it in stored order, and repeats count.
// In the fourth case, a1 is stored twice and seen once, so one a1 is added after l2.
TEST(MergeConversation, KeepsStoredLinesTheSnapshotLacksAfterItsOwn) {
    const QString l1 = QStringLiteral("u김철수>오전 09:00>조회가 안 돼요");
    const QString l2 = QStringLiteral("u김철수>오전 09:01>지금도 안 돼요");
    const QString a1 = QStringLiteral("a상담원>오전 09:01>확인하고 있습니다");
    const QString a2 = QStringLiteral("a상담원>오전 09:02>다시 해 보세요");
    const struct {
        const char* what;
        QStringList stored;
        QStringList snapshot;
        QStringList kept;
    } cases[] = {
        {"the snapshot holds everything stored", {l1, a1}, {l1, a1, l2}, {l1, a1, l2}},
        {"an answer crossed the client's next line", {l1, a1}, {l1, l2}, {l1, l2, a1}},
        {"the client had seen the first of two answers", {l1, a1, a2}, {l1, a1, l2}, {l1, a1, l2, a2}},
        {"the same answer twice in one minute, one seen", {l1, a1, a1}, {l1, a1, l2}, {l1, a1, l2, a1}},
        {"an older snapshot sent again", {l1, l2, a1}, {l1}, {l1, l2, a1}},
        {"the crossed snapshot sent again", {l1, l2, a1}, {l1, l2}, {l1, l2, a1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString snapshot = conversationOf(c.snapshot);
        const QString merged = mergeConversation(conversationOf(c.stored), snapshot);
        EXPECT_EQ(ContextToChatLines(merged), c.kept);
        // When nothing is added, the merge must return the snapshot unchanged, not a re-encoded
        // copy.
        if (c.kept == c.snapshot) {
            EXPECT_EQ(merged, snapshot) << "a snapshot that lacks nothing is kept byte for byte";
        }
    }
    // Unreadable stored content gives way to the snapshot, but an unreadable snapshot throws.
    const QString snapshot = conversationOf({l1});
    EXPECT_EQ(mergeConversation(QStringLiteral("not chat content"), snapshot), snapshot);
    EXPECT_ANY_THROW(mergeConversation(snapshot, QStringLiteral("not chat content")));
}

TEST(OperatorLine, ReadsAnIdAndTheTextAfterIt) {
    // Spaces after the id are skipped and the CR LF is dropped, while spaces at the end of the
    // text are kept.
    const auto answer = parseOperatorLine("17   고객번호를 확인해 주세요.  \r\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->privateId, 17);
    EXPECT_EQ(answer->text, QStringLiteral("고객번호를 확인해 주세요.  "));
    // Rejected are: no input, an id alone or followed only by spaces, a non-number, a negative or
    // zero id, digits followed by letters, and an eleven-digit id.
    for (const char* wrong : {"", "17", "17   ", "abc text", "-3 text", "0 text", "17x text", "99999999999 text"}) {
        EXPECT_FALSE(parseOperatorLine(wrong)) << wrong;
    }
}

TEST(Script, SendsRulesOfTheirEventWithTheIdFilledIn) {
    // The script has a comment line, a connect rule ending in CR LF with two placeholders, a blank
    // line, and two rules for request 8, the second with empty text.
    const ServerScript script = ServerScript::parse("# comment\n"
                                                    "connect {\"privateID\":{privateID},\"b\":{privateID}}\r\n"
                                                    "\n"
                                                    "8 after eight\n"
                                                    "8\n",
                                                    QStringLiteral("t"));
    // nullopt selects the connect rules, and every {privateID} is replaced, here by 42.
    EXPECT_EQ(script.linesFor(std::nullopt, 42), std::vector<std::string>{"{\"privateID\":42,\"b\":42}"});
    // Rules for one event come back in script order, and an empty rule gives an empty line.
    EXPECT_EQ(script.linesFor(8, 1), (std::vector<std::string>{"after eight", ""}));
    // An event without rules gives no lines.
    EXPECT_TRUE(script.linesFor(0, 1).empty());
    try {
        // The error names the file and line of the unknown event, as in "t.txt:2".
        ServerScript::parse("connect ok\nsoon x\n", QStringLiteral("t.txt"));
        ADD_FAILURE() << "an unknown event was accepted";
    } catch (const ScriptError& e) {
        EXPECT_NE(std::string(e.what()).find("t.txt:2"), std::string::npos) << e.what();
    }
}

class Seed : public ::testing::Test {
protected:
    // Each test writes a 200 x 100 striped picture, and the seed's boxes are cut from it.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(stripes(200, 100).save(picture));
    }

    // Overwrites the seed file with `json` and loads it against the picture; a file that cannot be
    // opened is a non-fatal failure.
    SeedKnowledge load(const std::string& json) {
        QFile file(seed);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json.c_str());
        file.close();
        return loadSeed(seed, picture);
    }

    // Builds one item from the given key and boxes, with `extra` placed right after the boxes,
    // followed by two fixed chat lines, one from each side.
    static std::string item(const std::string& key, const std::string& boxes, const std::string& extra = {}) {
        return "{\"key\":\"" + key + "\",\"boxes\":" + boxes + extra +
               ",\"lines\":[{\"side\":\"u\",\"author\":\"김\",\"time\":\"오전 09:00\",\"text\":\"질문\"},"
               "{\"side\":\"a\",\"author\":\"상담원\",\"time\":\"오전 09:01\",\"text\":\"답\"}]}";
    }

    QTemporaryDir folder;
    QString seed = folder.filePath(QStringLiteral("seed.json"));
    QString picture = folder.filePath(QStringLiteral("picture.png"));
};

TEST_F(Seed, WritesTheFirstBoxFirstWithItsPictureAndTheLinesInTheConversation) {
    // firstBox 1 picks the second box, [50,10,90,40], as the box written first.
    const SeedKnowledge knowledge =
        load("{\"workPage\":\"0811\",\"items\":[" +
             item("k", "[{\"rect\":[0,0,20,20]},{\"rect\":[50,10,90,40]}]", ",\"firstBox\":1") + "]}");
    ASSERT_EQ(knowledge.items.size(), 1U);
    // The work page is put in front of the item's key: "0811" and "k" make "0811/k".
    EXPECT_EQ(knowledge.items[0].key, "0811/k");
    const StoredQuestion& records = knowledge.items[0].records;
    EXPECT_EQ(records.question.FWorkPage, QStringLiteral("0811"));
    // FFirstLeft and FFirstBottom come from the chosen box: left 50 and bottom 40.
    EXPECT_EQ(records.question.FFirstLeft, 50.0F);
    EXPECT_EQ(records.question.FFirstBottom, 40.0F);
    const auto boxes = members(DecodeText(records.question.FContext));
    ASSERT_EQ(boxes.size(), 2U);
    const TDrawInfo first(DecodeText(QString::fromStdString(boxes[0].value)),
                          [](const QImage&) { return std::optional<TRectF>(); });
    // The stored picture is the crop of the chosen rectangle: left 50, top 10, 40 wide and 30
    // high.
    EXPECT_EQ(first.FBitmap, QImage(picture).convertToFormat(QImage::Format_RGB32).copy(50, 10, 40, 30));
    EXPECT_EQ(ContextToChatLines(records.conversation.FContext),
              (QStringList{QStringLiteral("u김>오전 09:00>질문"), QStringLiteral("a상담원>오전 09:01>답")}));
    // The writer is the side "a" followed by the author "상담원", the same form the chat lines use.
    EXPECT_EQ(records.conversation.FWriter, QStringLiteral("a상담원"));
}

TEST_F(Seed, NamesWhatIsWrong) {
    // Each case breaks one rule and gives words the error must contain: a box reaching 210 past
    // the 200-pixel edge, a 10 x 10 box, a key used twice, firstBox 1 with only one box, no chat
    // lines, an author containing '>', no workPage, and JSON that is cut off.
    const std::string one = "[{\"rect\":[0,0,20,20]}]";
    const struct {
        std::string json;
        const char* named;
    } cases[] = {
        {"{\"workPage\":\"0811\",\"items\":[" + item("k", "[{\"rect\":[190,0,210,20]}]") + "]}",
         "inside the 200 x 100"},
        {"{\"workPage\":\"0811\",\"items\":[" + item("k", "[{\"rect\":[0,0,10,10]}]") + "]}", "at least 15 x 15"},
        {"{\"workPage\":\"0811\",\"items\":[" + item("k", one) + "," + item("k", one) + "]}", "used twice"},
        {"{\"workPage\":\"0811\",\"items\":[" + item("k", one, ",\"firstBox\":1") + "]}", "firstBox"},
        {"{\"workPage\":\"0811\",\"items\":[{\"key\":\"k\",\"boxes\":" + one + ",\"lines\":[]}]}",
         "at least one chat line"},
        {"{\"workPage\":\"0811\",\"items\":[{\"key\":\"k\",\"boxes\":" + one +
             ",\"lines\":[{\"side\":\"u\",\"author\":\"a>b\",\"time\":\"t\",\"text\":\"x\"}]}]}",
         "no \">\""},
        {"{\"items\":[]}", "workPage"},
        {"{\"workPage\":\"0811\",\"items\":[", "not JSON"},
    };
    // A load that does not throw SeedError is a failure; any other exception escapes the loop and
    // fails the test through gtest.
    for (const auto& c : cases) {
        try {
            load(c.json);
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const SeedError& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

TEST_F(Seed, WarnsOfABoxOfOneColour) {
    // A white picture makes every box a single colour; loadSeed still accepts it but gives exactly
    // one warning.
    QImage plain(200, 100, QImage::Format_RGB32);
    plain.fill(Qt::white);
    ASSERT_TRUE(plain.save(picture));
    const SeedKnowledge knowledge =
        load("{\"workPage\":\"0811\",\"items\":[" + item("k", "[{\"rect\":[0,0,20,20]}]") + "]}");
    ASSERT_EQ(knowledge.warnings.size(), 1);
    EXPECT_TRUE(knowledge.warnings[0].contains(QStringLiteral("never be found")));
}

} // namespace
} // namespace pelmo::devserver
