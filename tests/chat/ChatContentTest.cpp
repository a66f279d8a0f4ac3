#include "chat/ChatContent.h"

#include "annotation/DrawingState.h"
#include "annotation/TDrawInfo.h"
#include "protocol/JsonReader.h"
#include "protocol/TextCodec.h"
#include "protocol/ZlibStream.h"

#include <QImage>

#include <gtest/gtest.h>

namespace pelmo {
namespace {

// One box written the way the chat panel sends it, after its first time.
QString boxWithLines(const QStringList& lines) {
    DrawingState state;
    TDrawInfo box(state, 10, 20, 60, 80);
    box.FFirstTime = false;
    for (const QString& line : lines) {
        box.AddMsg(line);
    }
    return box.toJsonString();
}

QString content(const QString& object) { return EncodeText(object); }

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

TEST(ChatContentTest, ContentWithoutALineFails) {
    DrawingState state;
    TDrawInfo firstForm(state, 0, 0, 20, 20); // first time: picture, no lines
    firstForm.FBitmap = QImage(20, 20, QImage::Format_RGB32);
    firstForm.FBitmap.fill(Qt::darkBlue);
    const QString pictureOnly = content("{\"1\":\"" + firstForm.toJsonString() + "\"}");
    EXPECT_THROW(GetLastMsg(pictureOnly), ChatContentError);
    EXPECT_THROW(GetLastMsg(content("{\"2\":\"" + boxWithLines({"u>AM 01:00>x"}) + "\"}")), ChatContentError);
    EXPECT_THROW(GetLastMsg(content("[1, 2]")), JsonError);
    EXPECT_THROW(GetLastMsg(QStringLiteral("not encoded")), ZlibError);
}

} // namespace
} // namespace pelmo
