/*
 * Tests the chat payload read and written by ChatContent. The payload is an EncodeText-wrapped
 * JSON object whose member "1" holds a box's own encoded JSON, and that JSON's message list holds
 * lines of the form kind letter plus author, '>', time, '>', text. boxWithLines and content build
 * payloads layer by layer as the panel does. The tests check that a line comes out of every layer
 * unchanged and that malformed payloads make GetLastMsg throw ChatContentError. They also check
 * how SplitChatLine cuts a line and that MakeChatContent writes the picture form before the line
 * form.
 */
#include "chat/ChatContent.h"

#include "annotation/DrawingState.h"
#include "annotation/TDrawInfo.h"
#include "common/JsonReader.h"
#include "common/TextCodec.h"
#include "protocol/ChatTimeStamp.h"

#include <QImage>
#include <QLocale>
#include <gtest/gtest.h>

namespace pelmo::test {
namespace {

// One box written the way the chat panel sends it, after its first time.
QString boxWithLines(const QStringList& lines) {
    DrawingState state;
    TDrawInfo box(state, 10, 20, 60, 80);
    // With FFirstTime cleared, toJsonString writes the message-list form. A first-time box writes
    // the picture form with no lines, as ContentThatDoesNotReadFails shows.
    box.FFirstTime = false;
    for (const QString& line : lines) {
        box.AddMsg(line);
    }
    // Callers splice this string between quotes as the value of member "1", with no further
    // escaping.
    return box.toJsonString();
}

// The outer object is wrapped in the same text encoding as each box, so a payload has two encoded
// layers.
QString content(const QString& object) { return EncodeText(object); }

// The second line carries quotes, a comma, '>' and CR LF, and each must pass both JSON and
// encoding layers untouched. With two boxes, GetLastMsg reads only box "1" and returns its one
// line, not box "2"'s.
TEST(ChatContentTest, LastLineOfTheFirstBoxSurvivesEveryLayer) {
    const QStringList lines = {QStringLiteral("u김철수>오후 02:05>첫 줄"),
                               QStringLiteral("a상담원>오후 02:06>답: \"따옴표\", 쉼표 > 기호\r\n둘째 줄")};
    const QString chat = content("{\"1\":\"" + boxWithLines(lines) + "\"}");
    EXPECT_EQ(ContextToChatLines(chat), lines);
    EXPECT_EQ(GetLastMsg(chat), lines.last());

    const QString twoBoxes = content("{\"1\":\"" + boxWithLines({"u1>AM 09:00>one"}) + "\", \"2\":\"" +
                                     boxWithLines({"u2>AM 09:01>two"}) + "\"}");
    EXPECT_EQ(GetLastMsg(twoBoxes), "u1>AM 09:00>one");
}

// Each case breaks a different layer: the outer encoding, emptiness, the object shape, the JSON
// syntax, member "1", the box encoding, the message list and the line itself. All are reported the
// same way, by ChatContentError.
TEST(ChatContentTest, ContentThatDoesNotReadFails) {
    DrawingState state;
    TDrawInfo firstForm(state, 0, 0, 20, 20); // first time: picture, no lines
    firstForm.FBitmap = QImage(20, 20, QImage::Format_RGB32);
    firstForm.FBitmap.fill(Qt::darkBlue);
    const struct {
        const char* what;
        QString context;
    } cases[] = {
        {"not text-encoded", QStringLiteral("not encoded")},
        {"empty", QString()},
        {"not an object", content("[1, 2]")},
        {"not JSON", content("{\"1\":")},
        {"no box 1", content("{\"2\":\"" + boxWithLines({"u>AM 01:00>x"}) + "\"}")},
        {"box 1 not encoded", content("{\"1\":\"plain\"}")},
        {"box without M", content("{\"1\":\"" + EncodeText("{\"L\":1}") + "\"}")},
        {"first form, no line", content("{\"1\":\"" + firstForm.toJsonString() + "\"}")},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(GetLastMsg(c.context), ChatContentError) << c.what;
    }
    // The picture form still reads: it has a message list, only no line in it.
    EXPECT_TRUE(ContextToChatLines(content("{\"1\":\"" + firstForm.toJsonString() + "\"}")).isEmpty());
}

TEST(ChatContentTest, RawLineBreaksInsideMemberValuesAreRead) {
    // A long line makes every layer's Base64 span several 76-character lines.
    const QString line = "u김철수>오후 02:05>" + QString(300, u'가');
    // 300 extra characters make each encoded layer long enough to wrap. The ASSERT first confirms
    // that the decoded outer object really holds a raw CR LF inside the member value, or the read
    // below would test nothing.
    const QString chat = content("{\"1\":\"" + boxWithLines({line}) + "\"}");
    ASSERT_TRUE(DecodeText(chat).contains("\r\n")) << "the member value carries raw CR LF";
    EXPECT_EQ(GetLastMsg(chat), line);
}

TEST(ChatContentTest, ALineWithANulReadsWhole) {
    const QString line = QString("a상담원>오후 02:05>앞") + QChar(0) + "뒤, 끝";
    // The NUL sits between 앞 and 뒤. The whole line must come back, including the comma after it,
    // and the NUL must not end the text part.
    const QString chat = content("{\"1\":\"" + boxWithLines({"u김철수>오후 02:04>질문", line}) + "\"}");
    EXPECT_EQ(GetLastMsg(chat), line);
    EXPECT_EQ(SplitChatLine(GetLastMsg(chat)).text, QString("앞") + QChar(0) + "뒤, 끝");
}

TEST(ChatContentTest, MidnightAndNoonStampsReadBack) {
    // ChatTimeStamp gives the time with a '>' on each side, so author plus stamp plus text makes a
    // full line. 00:05 and 12:30 must read back on a 12-hour clock that shows 12, not 0.
    const QLocale korean(QLocale::Korean, QLocale::SouthKorea);
    const QString early = "u김철수" + ChatTimeStamp(QTime(0, 5), korean) + "새벽";
    const QString noon = "a상담원" + ChatTimeStamp(QTime(12, 30), korean) + "점심";
    const QStringList lines = ContextToChatLines(content("{\"1\":\"" + boxWithLines({early, noon}) + "\"}"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(SplitChatLine(lines[0]).time, "오전 12:05");
    EXPECT_EQ(SplitChatLine(lines[1]).time, "오후 12:30");
    EXPECT_EQ(SplitChatLine(lines[1]).text, "점심");
}

// Only the first two '>' split the line, and later ones stay in the text. A line with no '>' is
// all author, and the leading kind letter is dropped from the author. When the first '>' is the
// line's first character the author is empty, and the time and text are still found.
TEST(ChatContentTest, SplitChatLineTakesOnlyTheFirstTwoMarks) {
    struct Case {
        QString line;
        QString author, time, text;
    };
    const Case cases[] = {
        {QStringLiteral("u김철수>오후 02:05>안녕하세요"), QStringLiteral("김철수"), QStringLiteral("오후 02:05"),
         QStringLiteral("안녕하세요")},
        {QStringLiteral("a상담원>AM 12:05>a > b >> c>"), QStringLiteral("상담원"), QStringLiteral("AM 12:05"),
         QStringLiteral("a > b >> c>")},
        {QStringLiteral("u>PM 12:30>"), QString(), QStringLiteral("PM 12:30"), QString()},
        {QStringLiteral("u이름만"), QStringLiteral("이름만"), QString(), QString()},
        // A line whose first mark is its first character has no author (found by fuzzing: the
        // author was the whole rest of the line).
        {QStringLiteral(">오후 02:05>본문"), QString(), QStringLiteral("오후 02:05"), QStringLiteral("본문")},
        {QString(), QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        const ChatLineParts parts = SplitChatLine(c.line);
        EXPECT_EQ(parts.author, c.author) << c.line.toStdString();
        EXPECT_EQ(parts.time, c.time) << c.line.toStdString();
        EXPECT_EQ(parts.text, c.text) << c.line.toStdString();
    }
}

TEST(ChatContentTest, MakeChatContentWritesThePictureFormFirstThenTheLines) {
    DrawingState state;
    TDrawInfo box(state, 5, 6, 40, 30);
    box.FBitmap = QImage(35, 24, QImage::Format_RGB32);
    box.FBitmap.fill(Qt::darkGreen);

    // Writing the picture form clears FFirstTime, so the next MakeChatContent on the same box
    // writes the message list.
    const QString first = MakeChatContent(box);
    EXPECT_FALSE(box.FFirstTime);
    const QByteArray object = DecodeText(first).toUtf8();
    // readJsonObject takes a string_view over the UTF-8 bytes, so QByteArray's signed size is cast
    // to size_t.
    const auto members = readJsonObject(std::string_view(object.constData(), static_cast<size_t>(object.size())));
    ASSERT_EQ(members.size(), 1U);
    EXPECT_EQ(members.front().key, "1");
    // Beyond parsing to one member "1", the raw bytes must begin exactly with {"1":" — the same
    // prefix the tests above splice by hand.
    EXPECT_TRUE(object.startsWith("{\"1\":\"")) << object.left(20).toStdString();
    EXPECT_THROW(GetLastMsg(first), ChatContentError); // picture form: no line yet

    const QString line = QStringLiteral("u김철수>오후 02:05>쉼표, \"따옴표\"\r\n> 줄바꿈");
    box.AddMsg(line);
    EXPECT_EQ(GetLastMsg(MakeChatContent(box)), line);
}

} // namespace
} // namespace pelmo::test
