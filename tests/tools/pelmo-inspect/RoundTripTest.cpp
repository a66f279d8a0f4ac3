// Lines made by the client's own writers read back to the same fields, in every form the input
// can hold them: wire lines, text-encoded values as the log keeps them, values copied out of a line.
#include "ClientMade.h"
#include "annotation/CommaText.h"
#include "common/Rounding.h"

#include <array>

namespace pelmo::inspect::test {
namespace {

// These chat lines hold what the comma text and the '>' separators must survive: quotes, commas,
// '>' inside the text, and CR LF. They use the "u" and "a" kind prefixes.
const QStringList kChat = {
    QStringLiteral("u김철수>오후 02:05>접수 화면에서 \"저장\"을 누르면, 오류가 납니다 > 어떻게 하죠?"),
    QStringLiteral("a상담원>오후 02:07>첫 줄\r\n둘째 줄, 그리고 >>"),
};

// The stored rectangle must equal the written float rectangle rounded half to even, so a Left of
// 100.5 must read back as 100. Colour and dash are compared unchanged, and a null fragment means
// the view must carry no picture.
void expectSameBox(const BoxView& view, const TDrawInfo& written, const QImage& fragment) {
    ASSERT_TRUE(view.stored.has_value());
    EXPECT_EQ((std::array{view.stored->L, view.stored->T, view.stored->R, view.stored->B}),
              (std::array{roundHalfEven(written.FMyRect.Left), roundHalfEven(written.FMyRect.Top),
                          roundHalfEven(written.FMyRect.Right), roundHalfEven(written.FMyRect.Bottom)}));
    EXPECT_EQ(view.stored->C, written.FColor);
    EXPECT_EQ(view.stored->Da, static_cast<std::int32_t>(written.FDash));
    if (fragment.isNull()) {
        EXPECT_TRUE(view.picture.isNull());
    } else {
        EXPECT_EQ(rgb32(view.picture), rgb32(fragment));
    }
}

// Each read line is compared with SplitChatLine's split of the written line, and fromUser must be
// true exactly when the written line starts with 'u'.
void expectChat(const std::vector<ChatLine>& lines, const QStringList& written) {
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(written.size()));
    for (qsizetype i = 0; i < written.size(); ++i) {
        const ChatLineParts parts = SplitChatLine(written[i]);
        const ChatLine& line = lines[static_cast<std::size_t>(i)];
        EXPECT_EQ(line.fromUser, written[i].startsWith(u'u'));
        EXPECT_EQ(line.author, parts.author);
        EXPECT_EQ(line.time, parts.time);
        EXPECT_EQ(line.text, parts.text);
    }
}

TEST(InspectRoundTrip, ARecordOfEachKindReadsBackToTheFieldsItWasWrittenWith) {
    // A left edge of 100.5 exercises the half-to-even rounding checked in expectSameBox.
    TDrawInfo box = editorBox(100.5F, 120, 260, 230, 0xFF00008B, 1);
    const QImage fragment = box.FBitmap;
    const QString pictureForm = MakeChatContent(box); // first time: the picture
    for (const QString& line : kChat) {
        box.AddMsg(line);
    }
    // After the chat lines are added, the same box yields the lines form, which the cases below
    // expect to carry no picture.
    const QString linesForm = MakeChatContent(box);

    TDrawInfo second = editorBox(300, 40, 340, 90, 0x80FF0000, 2);
    const QImage secondFragment = second.FBitmap;
    // This box is the one every case compares box 1 against. Only the rectangle, colour and dash
    // are compared, so it also stands for the first-time box.
    TDrawInfo again = editorBox(100.5F, 120, 260, 230, 0xFF00008B, 1);
    again.FFirstTime = false;
    again.FMsgList = kChat;
    // The knowledge content holds two boxes in order: the lines-only box as "1" and the
    // picture-only box as "2".
    const QString knowledge = contentOf({&again, &second});

    // A cleared record carrying only the rqPrivateId request must read back with no content kind.
    TQuestion cleared;
    cleared.clear();
    cleared.FRequest = rqPrivateId;
    // A bitmap request whose context is a quoted file name reads as a picture name, while the same
    // request carrying an encoded bitmap reads as a picture.
    TQuestion bitmapAsked = panelRecord(rqBitmap, 17, QStringLiteral("\"17_200811142530123.bmp\""));
    const TQuestion bitmapSent = panelRecord(rqBitmap, 17, EncodeBitmap(fragment));

    const struct {
        const char* name;
        TQuestion record;
        ContentKind kind;
        std::vector<std::pair<QImage, QStringList>> boxes; // fragment and chat lines per box
    } cases[] = {
        {"new question", panelRecord(rqNewQuestion, 17, pictureForm), ContentKind::ChatContent, {{fragment, {}}}},
        {"chat", panelRecord(rqChat, 17, linesForm), ContentKind::ChatContent, {{QImage(), kChat}}},
        {"answer", panelRecord(rqAnswer, 17, linesForm), ContentKind::ChatContent, {{QImage(), kChat}}},
        {"knowledge",
         panelRecord(rqKnowledge2, 18, knowledge),
         ContentKind::ChatContent,
         {{QImage(), kChat}, {secondFragment, {}}}},
        {"private ID asked", cleared, ContentKind::None, {}},
        {"picture asked", bitmapAsked, ContentKind::PictureName, {}},
        {"picture sent", bitmapSent, ContentKind::Picture, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Inspection> items = inspectAll(wireLine(c.record));
        ASSERT_EQ(items.size(), 1U);
        const Inspection& item = items.front();
        // gtest evaluates the streamed message only when the expectation fails, so front() is
        // called only when problems is not empty.
        EXPECT_TRUE(item.problems.empty()) << item.problems.front().message.toStdString();
        ASSERT_TRUE(item.record.has_value());
        EXPECT_EQ(*item.record, c.record);
        EXPECT_EQ(item.kind, c.kind);
        ASSERT_EQ(item.boxes.size(), c.boxes.size());
        for (std::size_t i = 0; i < c.boxes.size(); ++i) {
            // Box index 0 is always checked against the lines box and index 1 against the second
            // box, matching the order contentOf was given.
            expectSameBox(item.boxes[i], i == 0 ? again : second, c.boxes[i].first);
            expectChat(item.boxes[i].lines, c.boxes[i].second);
        }
    }
    const Inspection sent = inspectAll(wireLine(bitmapSent)).front();
    EXPECT_EQ(rgb32(sent.picture), rgb32(fragment));
    // For a picture name, the item's text is the record's context unchanged, quotes included.
    EXPECT_EQ(inspectAll(wireLine(bitmapAsked)).front().text, bitmapAsked.FContext);
}

// The context of a line, as a person copies it out of the wire text: escapes and all.
std::string copiedContext(const std::string& line) {
    // Everything after the first "context" key up to the next double quote is taken, so the wire
    // writer's backslash escapes such as \r\n stay as literal two-character sequences.
    const std::string key = "\"context\":\"";
    const auto start = line.find(key) + key.size();
    return line.substr(start, line.find('"', start) - start);
}

TEST(InspectRoundTrip, ValuesFoundOnTheirOwnReadAsWhatTheyHold) {
    TDrawInfo box = editorBox(10, 20, 90, 75, 0xFF336699, 3);
    const QImage fragment = box.FBitmap;
    const QString bitmapText = box.getBitmapStr(); // EncodeText of the picture text, as "BM" holds it
    box.FMsgList = kChat;
    const QString compact = box.toJsonString();
    const QString content = MakeChatContent(box);
    // The comma text of the chat lines, text-encoded, which is the form the box's "M" member
    // holds.
    const QString m = EncodeText(commaTextOf(kChat));
    // The content must hold raw CR LF and the wire line must show it escaped; otherwise the copied
    // cases would not test undoing escapes.
    ASSERT_TRUE(content.contains("\r\n"));
    const std::string escaped = copiedContext(encodeQuestion(panelRecord(rqChat, 5, content)));
    ASSERT_NE(escaped.find("\\r\\n"), std::string::npos);

    const struct {
        const char* name;
        std::string input;
        ContentKind kind;
    } cases[] = {
        {"content as the log keeps it", "[CLIENT] - >AM 09:00>CONNECTED!\r\n" + content.toStdString() + "\r\n",
         ContentKind::ChatContent},
        {"content copied from a wire line", escaped + "\n", ContentKind::ChatContent},
        {"content copied with its quotes", '"' + escaped + "\"\n", ContentKind::ChatContent},
        {"one box", compact.toStdString(), ContentKind::Box},
        {"the chat lines of a box", m.toStdString(), ContentKind::ChatLines},
        {"a box's picture", bitmapText.toStdString(), ContentKind::Picture},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Inspection> items = inspectAll(c.input);
        ASSERT_EQ(items.size(), 1U);
        const Inspection& item = items.front();
        // A value found on its own, in any of these forms, is reported as a value and not as a
        // record.
        EXPECT_EQ(item.source, Source::Value);
        EXPECT_TRUE(item.problems.empty()) << item.problems.front().message.toStdString();
        EXPECT_EQ(item.kind, c.kind);
        if (c.kind == ContentKind::ChatContent || c.kind == ContentKind::Box) {
            ASSERT_EQ(item.boxes.size(), 1U);
            // The box carries chat lines and no picture, so its view must have none.
            expectSameBox(item.boxes.front(), box, QImage());
            expectChat(item.boxes.front().lines, kChat);
        }
        if (c.kind == ContentKind::ChatLines) {
            expectChat(item.lines, kChat);
        }
        if (c.kind == ContentKind::Picture) {
            // The decoded picture must match the box's fragment pixel for pixel once both are
            // converted to RGB32.
            EXPECT_EQ(rgb32(item.picture), rgb32(fragment));
        }
    }
}

} // namespace
} // namespace pelmo::inspect::test
