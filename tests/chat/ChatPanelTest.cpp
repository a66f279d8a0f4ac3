// The chat panel with a real help-server peer on loopback and, where pictures travel, a real FTP
// server (offscreen).
#include "ChatTestSupport.h"
#include "FtpTestServer.h"
#include "RecordingEffects.h"
#include "ScriptedPeer.h"
#include "annotation/TDrawInfo.h"
#include "chat/ChatContent.h"
#include "chat/ChatView.h"
#include "chat/TfrmChat.h"
#include "common/PictureFile.h"
#include "protocol/RequestCode.h"
#include "protocol/ServerConnection.h"
#include "protocol/WireCodec.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace pelmo {
namespace {

using namespace std::chrono_literals;
using test::FtpTestServer;
using test::MemoryLog;
using test::pumpUntil;

// The private ID the scripted server hands out in startWithId. Records then carry it in
// FPrivateID, and the saved picture's name starts with "77_".
constexpr std::int32_t kPrivateId = 77;

// Builds a picture whose every channel changes with the position, so a saved and reloaded capture
// can be compared pixel for pixel. For example, the pixel at (10, 3) is red 70, green 15 and blue
// 10 ^ 3 = 9.
QImage pattern(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 5 % 256, (x ^ y) % 256));
        }
    }
    return image;
}

TQuestion knownQuestion(std::int32_t id, const char* line);
TQuestion knownConversation(std::int32_t id);

// Turns chat lines into the serialized content that records carry, by adding them to the message
// list of a throwaway box and serializing that box. The result feeds FContext and
// ContextToChatMsg.
QString contentWithLines(const QStringList& lines) {
    DrawingState state;
    TDrawInfo box(state, 1, 2, 30, 40);
    box.FFirstTime = false;
    for (const QString& line : lines) {
        box.AddMsg(line);
    }
    return MakeChatContent(box);
}

// A knowledge record (rqKnowledge) under the given private ID whose content holds the single line
// given. It seeds the registry with a question that is not the writer's own.
TQuestion knownQuestion(std::int32_t id, const char* line) {
    TQuestion question;
    question.SetPrivateID(id);
    question.FRequest = rqKnowledge;
    question.FContext = contentWithLines({QString::fromUtf8(line)});
    return question;
}

TQuestion knownConversation(std::int32_t id) { return knownQuestion(id, "u이영수>오전 09:00>남의 질문"); }

// Runs the real TfrmChat against a ScriptedPeer on loopback acting as help server. A second
// ScriptedPeer that never listens gives a port that refuses file transfers unless a test passes
// FTP settings. Tests call start or startWithId first, then read what the server receives through
// nextRecord.
class ChatPanelTest : public ::testing::Test {
protected:
    // Both folders are made under the temporary directory because the services give the panel
    // their paths for saved captures and downloads. The box spans (40, 50) to (200, 120), so its
    // bitmap is the 160 × 70 piece of the capture there; it is drawn over base and is current.
    ChatPanelTest() {
        EXPECT_TRUE(folders.isValid());
        QDir(folders.path()).mkpath("User Save");
        QDir(folders.path()).mkpath("Down Load");
        box = std::make_unique<TDrawInfo>(drawing, 40, 50, 200, 120);
        box->FBitmap = capture.copy(40, 50, 160, 70);
        drawing.DrawList = {&base, box.get()};
        drawing.CurrentDrawInfo = box.get();
        // With listening stopped, this peer's port refuses connections, so uploads and downloads
        // fail quickly when no FTP server is given.
        refusing.stopListening();
    }
    // The panel goes first, then the transfers and connection it reaches through services, all
    // before the peers, registry and drawing they use are destroyed.
    ~ChatPanelTest() override {
        panel.reset();
        transfers.reset();
        connection.reset();
    }

    /// Builds the panel; uploads and downloads go to `ftp`, or to a port that refuses them. With
    /// the server up, the box has been drawn and the server has given it kPrivateId.
    void start(std::optional<FtpSettings> ftp = std::nullopt, bool serverUp = true, SendTiming timing = {}) {
        // Without a listening peer the connection never connects, and the connect timer below is
        // left off as well.
        if (!serverUp) {
            peer.stopListening();
        }
        ServerConnection::Settings settings;
        settings.endpoint = {"127.0.0.1", peer.port()};
        settings.lastChatLine = GetLastMsg;
        // A 200 ms retry lets the outage tests see the client reconnect well within their waits.
        settings.retryInterval = 200ms;
        connection = std::make_unique<ServerConnection>(settings, registry, effects, log);
        // A default FtpSettings pointed at the refusing peer's port; value_or picks it when the
        // test gives no FTP server.
        FtpSettings refused;
        refused.port = refusing.port();
        transfers = std::make_unique<FileTransfer>(ftp.value_or(refused), log);
        // The callbacks hand the panel the writer name, a fixed work page "0811" (checked in
        // FWorkPage) and the capture, and they count badges and side-menu clicks. sideMenuShown
        // and writer are read at each call, so a test can change them between actions.
        services = std::make_unique<ChatPanelServices>(
            ChatPanelServices{*connection, registry, drawing, *transfers, desktop, log, folders.path() + "/User Save/",
                              folders.path() + "/Down Load/", [this] { return writer; },
                              [] { return QStringLiteral("0811"); }, [this] { return capture; }, [this] { ++badges; },
                              [this] { return sideMenuShown; }, [this] { ++menuClicks; }});
        panel = std::make_unique<TfrmChat>(*services, nullptr, UiScale(), timing);
        panel->resize(TfrmChat::kChatViewWidth, TfrmChat::kDesignHeight);
        panel->show();
        if (serverUp) {
            // The connect timer starts the connection; the test fails if loopback connecting takes
            // more than 10 s.
            connection->enableConnectTimer();
            ASSERT_TRUE(pumpUntil([&] { return connection->isConnected(); }, 10s));
        }
    }

    /// What the window does for a box just drawn: asks the server for the box's private ID.
    void drawBox(TDrawInfo& drawn) {
        // A box already in DrawList is not appended twice. The chat view is cleared as the window
        // does for a new box, and the ID request must be the next record the server reads. The
        // reply is left to givePrivateId, so a test can hold IDs back.
        if (!drawing.DrawList.contains(&drawn)) {
            drawing.DrawList.append(&drawn);
        }
        drawing.CurrentDrawInfo = &drawn;
        panel->clearChatView();
        connection->btnRqPrivateIDClick();
        const auto request = nextRecord();
        ASSERT_TRUE(request);
        ASSERT_EQ(request->FRequest, rqPrivateId);
    }

    // Records travel as encoded lines ended by CR LF, the same framing nextRecord reads from the
    // client.
    void givePrivateId(std::int32_t id) {
        TQuestion reply;
        reply.FRequest = rqPrivateId;
        reply.FPrivateID = id;
        peer.send(encodeQuestion(reply) + "\r\n");
    }

    /// The server's first message on a connection; the client's answer is taken.
    void checkVersion() {
        // The client must answer rqVersionCheck with rqVersionOk; the outage tests do this before
        // expecting any replayed record.
        TQuestion check;
        check.FRequest = rqVersionCheck;
        peer.send(encodeQuestion(check) + "\r\n");
        const auto ok = nextRecord();
        ASSERT_TRUE(ok);
        ASSERT_EQ(ok->FRequest, rqVersionOk);
    }

    /// Draws the box and gives it kPrivateId.
    void startWithId(std::optional<FtpSettings> ftp = std::nullopt, SendTiming timing = {}) {
        // ASSERT_NO_FATAL_FAILURE stops this helper when start or drawBox fails, because an ASSERT
        // inside them only returns from them. The test then waits until the registry takes
        // kPrivateId as current.
        ASSERT_NO_FATAL_FAILURE(start(ftp, true, timing));
        ASSERT_NO_FATAL_FAILURE(drawBox(*box));
        givePrivateId(kPrivateId);
        ASSERT_TRUE(pumpUntil([&] { return registry.currentPrivateId() == kPrivateId; }, 10s));
    }

    /// The marks on the bubbles, in order ("" for none).
    QStringList marks() {
        QStringList shown;
        for (int i = 0; i < view().bubbleCount(); ++i) {
            const QString subtitle = view().bubbleAt(i).subtitle;
            shown << (subtitle.endsWith("전송 실패") ? "전송 실패" : subtitle.endsWith("전송 대기") ? "전송 대기" : "");
        }
        return shown;
    }

    /// The next record the help server receives (the event loop runs meanwhile).
    std::optional<TQuestion> nextRecord(std::chrono::milliseconds limit = 20s) {
        // nextLine is asked with no wait inside pumpUntil so the Qt event loop keeps running the
        // client on this thread. On timeout the result is empty; tests pass a short limit to show
        // that nothing was sent.
        std::optional<std::string> line;
        pumpUntil([&] { return (line = peer.nextLine(0ms)).has_value(); }, limit);
        return line ? std::optional<TQuestion>(decodeQuestion(*line)) : std::nullopt;
    }

    // Types the whole text and presses Return with the given modifiers, the same path a user
    // takes.
    void send(const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        panel->messageEdit()->setText(text);
        QTest::keyClick(panel->messageEdit(), Qt::Key_Return, modifiers);
    }

    ChatView& view() { return *panel->chatView(); }

    test::ScriptedPeer peer;
    test::ScriptedPeer refusing;
    MemoryLog log;
    test::RecordingEffects effects;
    test::RecordingDesktop desktop;
    QuestionRegistry registry;
    DrawingState drawing;
    TDrawInfo base;
    std::unique_ptr<TDrawInfo> box;
    // The capture the services return. The box bitmaps are cut from it, and the saved picture must
    // equal it.
    QImage capture = pattern(400, 300);
    QTemporaryDir folders;
    // Sent in FWriter with a "u" in front; bubbles whose author is this name show no title.
    QString writer = QStringLiteral("김철수");
    // Counts badge callbacks; it goes up only for a box still shown when its question is sent.
    int badges = 0;
    // Read by the services at each click into the edit; while true, the click also counts in
    // menuClicks.
    bool sideMenuShown = false;
    int menuClicks = 0;
    std::unique_ptr<ServerConnection> connection;
    std::unique_ptr<FileTransfer> transfers;
    std::unique_ptr<ChatPanelServices> services;
    std::unique_ptr<TfrmChat> panel;
};

TEST_F(ChatPanelTest, FirstMessageSendsTheBoxThenTheLineAndLaterOnesOnlyTheLines) {
    startWithId(); // the file server refuses: the question still goes out, in order
    // The leading and trailing blanks and the quotes are kept, so the sent line must end with
    // exactly this text.
    send(QStringLiteral("  화면이 멈췄어요, \"왜\"?  "));

    const auto question = nextRecord();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->FRequest, rqNewQuestion);
    EXPECT_EQ(question->FPrivateID, kPrivateId);
    EXPECT_EQ(question->FWorkPage, "0811");
    EXPECT_EQ(question->FWriter, "u김철수");
    // The picture name is the private ID and an underscore followed by more; the chat record below
    // must use the same name.
    EXPECT_TRUE(question->FBgSvFlNm.startsWith("77_")) << question->FBgSvFlNm.toStdString();
    // FFirstLeft and FFirstBottom are the box's left 40 and bottom 120 set in the fixture.
    EXPECT_EQ(question->FFirstLeft, 40);
    EXPECT_EQ(question->FFirstBottom, 120);
    EXPECT_TRUE(ContextToChatLines(question->FContext).isEmpty()) << "the picture form carries no line";

    const auto first = nextRecord();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->FRequest, rqChat);
    EXPECT_EQ(first->FBgSvFlNm, question->FBgSvFlNm);
    const QStringList firstLines = ContextToChatLines(first->FContext);
    ASSERT_EQ(firstLines.size(), 1);
    EXPECT_TRUE(firstLines[0].startsWith("u김철수>")) << firstLines[0].toStdString();
    EXPECT_TRUE(firstLines[0].endsWith(">  화면이 멈췄어요, \"왜\"?  ")) << "sent as typed";

    // After the first send the registry holds two entries under one private ID, with index 0
    // current, and the badge counter went up once.
    EXPECT_EQ(registry.questionCount(), 2U);
    EXPECT_EQ(registry.privateIdCount(), 1U);
    EXPECT_EQ(registry.currentQuestionIndex(), 0);
    EXPECT_EQ(badges, 1);
    // A missing file yields an empty array, so the comparison below fails instead of the test
    // stopping.
    const QByteArray saved = [&] {
        QFile file(folders.path() + "/User Save/" + question->FBgSvFlNm);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    EXPECT_EQ(decodeBmpFile(saved), capture) << "the capture is saved under the picture name";
    // The refusing server makes the upload fail, yet exactly one upload of the 77_ picture is
    // logged.
    EXPECT_TRUE(pumpUntil([&] { return log.countStartingWith("[FileTransfer] upload of 77_") == 1; }, 10s));

    ASSERT_EQ(view().bubbleCount(), 1);
    EXPECT_EQ(view().bubbleAt(0).text, "  화면이 멈췄어요, \"왜\"?  ");
    EXPECT_EQ(view().bubbleAt(0).position, ChatSide::Right);
    // A line of our own is a yellow bubble on the right.
    EXPECT_EQ(view().bubbleAt(0).color, 0xFFFFFF00);
    EXPECT_TRUE(view().bubbleAt(0).title.isEmpty()) << "our own name is not shown";
    EXPECT_TRUE(panel->messageEdit()->text().isEmpty());

    // This time through the send button. The second record repeats the whole conversation, two
    // lines, and registry entry 1 becomes that same content.
    panel->messageEdit()->setText(QStringLiteral("두 번째"));
    panel->btnSendClick(panel->sendButton());
    const auto second = nextRecord();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->FRequest, rqChat);
    EXPECT_EQ(ContextToChatLines(second->FContext).size(), 2);
    EXPECT_TRUE(ContextToChatLines(second->FContext).last().endsWith(">두 번째"));
    EXPECT_EQ(registry.questionCount(), 2U);
    EXPECT_EQ(registry.questionAt(1)->FContext, second->FContext) << "the stored conversation is the snapshot sent";
    EXPECT_EQ(badges, 1);
    // Waiting 300 ms for a further record shows that the second line went out alone, without a new
    // question.
    EXPECT_FALSE(nextRecord(300ms)) << "nothing else was sent";
    EXPECT_TRUE(pumpUntil([&] { return marks() == QStringList({"", ""}); }, 10s)) << "delivered lines lose their mark";
}

TEST_F(ChatPanelTest, PictureIsOnTheFileServerBeforeTheQuestionAndLaterLinesWait) {
    FtpTestServer ftp({"--receive-limit", "131072"}); // the 350 KB picture takes about 3 s
    startWithId(ftp.settings());
    send(QStringLiteral("첫 줄"));
    send(QStringLiteral("둘째 줄"));
    // Both sends return at once. The bubbles show the waiting mark while the question and chat
    // records stay queued behind the upload.
    EXPECT_EQ(panel->undeliveredLines(), 2U) << "the window went on; the records wait for the upload";
    EXPECT_EQ(view().bubbleCount(), 2) << "the bubbles are there at once";
    EXPECT_EQ(marks(), QStringList({"전송 대기", "전송 대기"}));

    const auto question = nextRecord();
    ASSERT_TRUE(question);
    ASSERT_EQ(question->FRequest, rqNewQuestion);
    const QString local = folders.path() + "/User Save/" + question->FBgSvFlNm;
    // Equal sizes at the moment rqNewQuestion arrives show the records were held until the upload
    // ended.
    EXPECT_EQ(QFileInfo(ftp.root() + question->FBgSvFlNm).size(), QFileInfo(local).size())
        << "the whole picture is on the file server when request 8 arrives";
    const auto first = nextRecord();
    const auto second = nextRecord();
    ASSERT_TRUE(first && second);
    // Each rqChat carries the conversation so far: one line, then two.
    EXPECT_EQ(ContextToChatLines(first->FContext).size(), 1);
    EXPECT_EQ(ContextToChatLines(second->FContext).size(), 2);
    EXPECT_TRUE(pumpUntil([&] { return panel->undeliveredLines() == 0; }, 10s));
}

TEST_F(ChatPanelTest, TheQuestionGoesOutWithoutItsPictureWhenTheUploadTakesTooLong) {
    FtpTestServer ftp({"--receive-limit", "16384"}); // the 350 KB picture would take about 20 s
    SendTiming timing;
    // The panel waits 1 s for the upload before sending anyway; the 900 ms bound below leaves room
    // for timer slack.
    timing.pictureWait = 1s;
    startWithId(ftp.settings(), timing);
    QElapsedTimer clock;
    clock.start();
    send(QStringLiteral("급해요"));
    const auto question = nextRecord();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->FRequest, rqNewQuestion);
    EXPECT_GE(clock.elapsed(), 900) << "the records waited for the upload first";
    // The remote file is still shorter than the local one, so the question left while the upload
    // ran; the panel logs this exactly once.
    EXPECT_LT(QFileInfo(ftp.root() + question->FBgSvFlNm).size(),
              QFileInfo(folders.path() + "/User Save/" + question->FBgSvFlNm).size())
        << "the upload was still running";
    const auto line = nextRecord();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->FRequest, rqChat);
    EXPECT_EQ(log.countStartingWith("[TfrmChat.btnSendClick] question 77: the picture upload has not ended"), 1);
}

TEST_F(ChatPanelTest, BlankMessagesAreNotSent) {
    startWithId();
    // A blank, a tab and an ideographic space count as blank text. Both send controls are
    // disabled, and neither Return nor a direct btnSendClick adds a bubble, a box line or a
    // registry entry.
    panel->messageEdit()->setText(QStringLiteral(" \t　"));
    EXPECT_FALSE(panel->sendAction()->isEnabled());
    EXPECT_FALSE(panel->sendButton()->isEnabled());
    QTest::keyClick(panel->messageEdit(), Qt::Key_Return);
    panel->btnSendClick(panel->sendButton());
    EXPECT_EQ(view().bubbleCount(), 0);
    EXPECT_TRUE(box->FMsgList.isEmpty());
    EXPECT_EQ(registry.questionCount(), 0U);

    // The first record after a real message is still the question, so the blank attempts sent
    // nothing.
    send(QStringLiteral("x"));
    const auto record = nextRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->FRequest, rqNewQuestion) << "nothing went out before";
}

TEST_F(ChatPanelTest, EnterSendsUnlessShiftAloneOrCtrlAlone) {
    start();
    // Shift alone and Ctrl alone leave the text in the edit. Every other combination here sends
    // and clears it, Shift with Ctrl included, and the bubble count grows by one per sending case.
    const struct {
        Qt::KeyboardModifiers modifiers;
        bool sends;
    } cases[] = {
        {Qt::NoModifier, true},
        {Qt::ShiftModifier, false},
        {Qt::ControlModifier, false},
        {Qt::AltModifier, true},
        {Qt::ShiftModifier | Qt::ControlModifier, true},
        {Qt::KeypadModifier, true},
    };
    int bubbles = 0;
    for (const auto& c : cases) {
        send(QStringLiteral("메시지"), c.modifiers);
        bubbles += c.sends ? 1 : 0;
        EXPECT_EQ(view().bubbleCount(), bubbles) << c.modifiers.toInt();
        EXPECT_EQ(panel->messageEdit()->text().isEmpty(), c.sends) << c.modifiers.toInt();
    }
    // The keypad Enter on an empty edit adds no bubble.
    QTest::keyClick(panel->messageEdit(), Qt::Key_Enter); // the keypad's Enter key
    EXPECT_EQ(view().bubbleCount(), bubbles) << "the edit is empty now";
}

TEST_F(ChatPanelTest, EachBoxGoesOutUnderItsOwnIdWhenTheIdsComeLate) {
    // Right after start-up: the knowledge list made another user's question current.
    registry.addOwnQuestion(knownQuestion(900, "u이영수>오전 09:00>남의 질문"), knownConversation(900));
    // With 900 current, a line written before its box has an ID must not go out under 900.
    registry.setCurrentPrivateId(900);
    registry.setCurrentQuestionIndex(0);
    start();
    ASSERT_NO_FATAL_FAILURE(drawBox(*box));
    send(QStringLiteral("첫 상자"));
    // A second box from (220, 60) to (300, 110), whose bitmap is the 80 × 50 piece of the capture
    // there.
    TDrawInfo second(drawing, 220, 60, 300, 110);
    second.FBitmap = capture.copy(220, 60, 80, 50);
    ASSERT_NO_FATAL_FAILURE(drawBox(second)); // the server is slow: neither ID has come
    send(QStringLiteral("둘째 상자"));
    EXPECT_FALSE(nextRecord(500ms)) << "nothing goes out under a borrowed ID";
    // drawBox cleared the view, so only the second box's bubble shows, marked as waiting, while
    // both lines stay undelivered.
    EXPECT_EQ(marks(), QStringList({"전송 대기"})) << "the view shows the second box";
    EXPECT_EQ(panel->undeliveredLines(), 2U);

    // The IDs arrive in the order the boxes asked for them, so 501 belongs to the first box and
    // 502 to the second.
    givePrivateId(501);
    givePrivateId(502);
    // Each box's question and its line go out together under its own ID, in box order, and each
    // picture name starts with that ID.
    const struct {
        std::int32_t request;
        std::int32_t id;
        const char* line;
    } expected[] = {{rqNewQuestion, 501, nullptr},
                    {rqChat, 501, ">첫 상자"},
                    {rqNewQuestion, 502, nullptr},
                    {rqChat, 502, ">둘째 상자"}};
    for (const auto& e : expected) {
        const auto record = nextRecord();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->FRequest, e.request);
        EXPECT_EQ(record->FPrivateID, e.id);
        EXPECT_TRUE(record->FBgSvFlNm.startsWith(QString::number(e.id) + "_"));
        if (e.line != nullptr) {
            EXPECT_TRUE(GetLastMsg(record->FContext).endsWith(QString::fromUtf8(e.line)));
        }
    }
    // 900 stays first of the three IDs, and entry 1, the seeded conversation, still ends in its
    // original line.
    EXPECT_EQ(registry.privateIdCount(), 3U);
    EXPECT_EQ(registry.privateIdAt(0), 900);
    EXPECT_EQ(GetLastMsg(registry.questionAt(1)->FContext), "u이영수>오전 09:00>남의 질문") << "untouched";
    EXPECT_EQ(registry.currentPrivateId(), 502) << "the box being written is current, not the older one";
    EXPECT_EQ(registry.currentQuestionIndex(), 2);
    // Only the second box was on screen when its question went out, so the badge counted once.
    EXPECT_EQ(badges, 1) << "only the box still shown gets its badge";

    // A further line for the current box goes out as rqChat under 502 with both of that box's
    // lines, and nothing follows it.
    send(QStringLiteral("둘째 상자 또"));
    const auto more = nextRecord();
    ASSERT_TRUE(more);
    EXPECT_EQ(more->FPrivateID, 502);
    EXPECT_EQ(ContextToChatLines(more->FContext).size(), 2);
    EXPECT_FALSE(nextRecord(300ms));
}

TEST_F(ChatPanelTest, AQuestionAskedDuringAnOutageIsSentAgainOnceTheServerIsBack) {
    startWithId();
    // Closing the server's side while it no longer listens leaves the client disconnected and
    // retrying every 200 ms.
    peer.stopListening();
    peer.closeConnection();
    ASSERT_TRUE(pumpUntil([&] { return !connection->isConnected(); }, 10s));
    send(QStringLiteral("아무도 없나요"));
    send(QStringLiteral("여보세요"));
    // Lines sent while disconnected get the failure mark; the time stays in front of it.
    EXPECT_TRUE(pumpUntil(
        [&] {
            return marks() == QStringList({"전송 실패", "전송 실패"});
        },
        10s))
        << marks().join(',').toStdString();
    EXPECT_TRUE(view().bubbleAt(0).subtitle.contains(':')) << "the time stays";
    EXPECT_GE(log.countStartingWith("[TfrmChat.btnSendClick] request"), 1);
    EXPECT_EQ(registry.questionCount(), 2U) << "the lines are kept";

    // Listening again lets the retry reconnect, and the server's version check is answered before
    // the client replays anything.
    peer.listen();
    ASSERT_TRUE(pumpUntil([&] { return peer.clientConnected(); }, 20s));
    ASSERT_NO_FATAL_FAILURE(checkVersion());
    // The replay sends the question the server never received, then a single rqChat holding both
    // lines, and both marks clear.
    const auto question = nextRecord();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->FRequest, rqNewQuestion) << "the question first, which the server never got";
    EXPECT_EQ(question->FPrivateID, kPrivateId);
    const auto chat = nextRecord();
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->FRequest, rqChat);
    EXPECT_EQ(ContextToChatLines(chat->FContext).size(), 2) << "with every line";
    EXPECT_TRUE(pumpUntil([&] { return marks() == QStringList({"", ""}); }, 10s)) << marks().join(',').toStdString();
    EXPECT_FALSE(nextRecord(300ms)) << "sent once";
}

TEST_F(ChatPanelTest, RecordsWrittenIntoADyingConnectionAreSentAgain) {
    startWithId();
    // With discarding on, the peer reads records but drops them, so the client sees them written
    // while the server never handles them.
    peer.setDiscarding(true); // the server stops reading
    send(QStringLiteral("사라지면 안 돼요"));
    // The two lines are the question and the chat record of the single message.
    ASSERT_TRUE(pumpUntil([&] { return peer.discardedLines() == 2; }, 10s)) << "requests 8 and 0 were written";
    // Resetting the connection loses both records. With no answer for them the bubble gets the
    // failure mark, and after the reconnect both are sent again.
    peer.resetConnection();
    peer.setDiscarding(false);
    EXPECT_TRUE(pumpUntil([&] { return marks() == QStringList({"전송 실패"}); }, 10s))
        << marks().join(',').toStdString();

    ASSERT_TRUE(pumpUntil([&] { return peer.clientConnected(); }, 20s));
    ASSERT_NO_FATAL_FAILURE(checkVersion());
    const auto question = nextRecord();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->FRequest, rqNewQuestion);
    const auto chat = nextRecord();
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->FRequest, rqChat);
    EXPECT_TRUE(GetLastMsg(chat->FContext).endsWith(">사라지면 안 돼요"));
    EXPECT_TRUE(pumpUntil([&] { return marks() == QStringList({""}); }, 10s));
}

TEST_F(ChatPanelTest, ClosingWaitsBrieflyForLinesNotYetDeliveredAndSaysSo) {
    startWithId();
    peer.stopListening();
    peer.closeConnection();
    ASSERT_TRUE(pumpUntil([&] { return !connection->isConnected(); }, 10s));
    // The server is gone before the line is sent, so finishSendingBeforeClose can only wait a
    // bounded time. It logs the count first as not known delivered, then as not delivered.
    send(QStringLiteral("닫기 전에"));
    QElapsedTimer clock;
    clock.start();
    panel->finishSendingBeforeClose();
    EXPECT_LT(clock.elapsed(), 10000) << "the wait is bounded";
    EXPECT_EQ(log.countStartingWith("[TfrmChat.FormClose] 1 lines are not yet known delivered"), 1);
    EXPECT_EQ(log.countStartingWith("[TfrmChat.FormClose] Error: 1 lines were not delivered"), 1);
}

TEST_F(ChatPanelTest, BubblesShowTheirAuthorExceptOurOwnOnTheRight) {
    start();
    // Lines read "prefix name>time>text". A name equal to the writer hides the title, and any
    // other name is shown.
    panel->addRightMsg(QStringLiteral("u김철수>오후 02:05>내가 씀"));
    panel->addRightMsg(QStringLiteral("u박영희>오후 02:06>동료가 씀"));
    // Only the first two '>' split the line, so the text keeps its own " > ". Answers sit on the
    // left, white with black text, and carry an avatar.
    panel->addLeftMsg(QStringLiteral("a상담원>오후 02:07>답변 > 입니다"));
    ASSERT_EQ(view().bubbleCount(), 3);
    EXPECT_TRUE(view().bubbleAt(0).title.isEmpty());
    EXPECT_EQ(view().bubbleAt(1).title, "박영희");
    const ChatBubble& answer = view().bubbleAt(2);
    EXPECT_EQ(answer.title, "상담원");
    EXPECT_EQ(answer.subtitle, "오후 02:07");
    EXPECT_EQ(answer.text, "답변 > 입니다");
    EXPECT_EQ(answer.position, ChatSide::Left);
    EXPECT_EQ(answer.color, 0xFFFFFFFF);
    EXPECT_EQ(answer.textColor, 0xFF000000);
    EXPECT_FALSE(answer.avatar.isNull());
}

TEST_F(ChatPanelTest, UpdaterAddsTheSameBubblesAsThePanel) {
    start();
    TUIThread updater(*panel, log);
    updater.handOver(atAddChatLeft, QStringLiteral("a상담원>오후 03:00>답변"));
    updater.handOver(atAddChatRight, QStringLiteral("u김철수>오후 03:01>고맙습니다"));
    // The handed-over lines show only after the event loop runs, so the test pumps until both
    // bubbles are there; they match what addLeftMsg and addRightMsg make.
    ASSERT_TRUE(pumpUntil([&] { return view().bubbleCount() == 2; }, 10s));
    EXPECT_EQ(view().bubbleAt(0).title, "상담원");
    EXPECT_EQ(view().bubbleAt(0).color, 0xFFFFFFFF);
    EXPECT_EQ(view().bubbleAt(0).position, ChatSide::Left);
    EXPECT_TRUE(view().bubbleAt(1).title.isEmpty());
    EXPECT_EQ(view().bubbleAt(1).color, 0xFFFFFF00);
    updater.Terminate();
}

TEST_F(ChatPanelTest, ShowingAStoredConversationRefillsTheBoxAndClearsOnlyForAnotherQuestion) {
    startWithId();
    panel->addLeftMsg(QStringLiteral("a상담원>오전 09:00>이전 대화"));
    // The view already shows one answer, and the box holds a stale line.
    box->AddMsg(QStringLiteral("stale"));
    const QStringList lines = {QStringLiteral("u김철수>오전 10:00>질문"), QStringLiteral("a상담원>오전 10:01>답")};

    // The same private ID as the current one: the two bubbles are added after the one shown, and
    // the box's lines become exactly the given ones.
    panel->ContextToChatMsg(QString::number(kPrivateId), contentWithLines(lines));
    EXPECT_EQ(view().bubbleCount(), 3) << "the same question: added to what is shown";
    EXPECT_EQ(box->FMsgList, lines);
    EXPECT_EQ(view().bubbleAt(1).position, ChatSide::Right);
    EXPECT_EQ(view().bubbleAt(2).position, ChatSide::Left);

    // Another ID clears the view first, leaving just the two lines.
    panel->ContextToChatMsg(QStringLiteral("78"), contentWithLines(lines));
    EXPECT_EQ(view().bubbleCount(), 2) << "another question: cleared first";

    // Unreadable content throws ChatContentError before anything changes, so the view and box keep
    // what they had.
    EXPECT_THROW(panel->ContextToChatMsg(QStringLiteral("79"), QStringLiteral("unreadable")), ChatContentError);
    EXPECT_EQ(view().bubbleCount(), 2);
    EXPECT_EQ(box->FMsgList, lines);
}

TEST_F(ChatPanelTest, BubbleMenuOffersWhatTheBubbleCarries) {
    start();
    // Opening links is enabled only for text starting with "링크:". Download is enabled for text
    // starting with "파일", even without a colon. Neither is enabled when the prefix appears later
    // in the text, and calling the messenger is always enabled.
    const struct {
        const char* text;
        bool link;
        bool download;
    } cases[] = {
        {"링크:https://example.com/x", true, false},
        {"파일:보고서.bmp", false, true},
        {"파일 말고 그냥 말", false, true},
        {"그냥 말: 링크:https://a.b", false, false},
    };
    QMenu* menu = panel->bubbleMenu();
    const QList<QAction*> all = menu->actions();
    // Copy and resend first; the dash rows are separators, not items.
    ASSERT_EQ(all.size(), 8);
    for (const int separator : {2, 5, 7}) {
        EXPECT_TRUE(all[separator]->isSeparator()) << separator;
    }
    // items holds the five actions from index 2 on. items[0] and items[3] are separators, items[1]
    // opens links, items[2] downloads and items[4] calls the messenger.
    const QList<QAction*> items = {all[2], all[3], all[4], all[5], all[6]};
    const char* texts[] = {"", "링크 오픈", "다운로드", "", "화자 호출"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(items[i]->text(), QString::fromUtf8(texts[i]));
    }
    for (const auto& c : cases) {
        // Each case starts from an empty view, so bubble 0 is the case's answer. processEvents
        // lets its layout run before the click at its centre, which opens the menu and selects the
        // bubble.
        view().ClearChatView();
        panel->addLeftMsg(QStringLiteral("a상담원>오전 10:00>") + QString::fromUtf8(c.text));
        QCoreApplication::processEvents();
        QTest::mouseClick(view().viewport(), Qt::LeftButton, Qt::NoModifier, view().bubbleRect(0).center());
        EXPECT_TRUE(menu->isVisible()) << c.text;
        EXPECT_EQ(items[1]->isEnabled(), c.link) << c.text;
        EXPECT_EQ(items[2]->isEnabled(), c.download) << c.text;
        EXPECT_TRUE(items[4]->isEnabled()) << c.text;
        EXPECT_EQ(panel->selectedBubble().text, QString::fromUtf8(c.text));
        menu->hide();
    }
}

TEST_F(ChatPanelTest, MenuItemsOpenTheLinkAndCallTheMessenger) {
    start();
    // The blanks around the address are dropped, the scheme is lowered and the non-ASCII path is
    // percent-encoded as UTF-8. The file link and the option-like text are refused and logged, so
    // the desktop sees one link and one program start with empty parameters.
    panel->ShellExcuteLink(QStringLiteral("링크: HTTPS://example.com/보고서?a=1 "));
    panel->ShellExcuteLink(QStringLiteral("링크:file:///etc/passwd"));
    panel->ShellExcuteLink(QStringLiteral("링크:--kiosk"));
    panel->mniMessengerCallClick();
    EXPECT_EQ(desktop.calls(),
              QStringList({"link https://example.com/%EB%B3%B4%EA%B3%A0%EC%84%9C?a=1", "start Messenger.exe []"}));
    EXPECT_EQ(log.countStartingWith("[TfrmChat.ShellExcuteLink] Error: not a web address"), 2);
}

TEST_F(ChatPanelTest, DownloadFetchesTheFileThenOpensTheFolder) {
    FtpTestServer ftp;
    {
        // The file name holds a blank and non-ASCII letters. The bubble below has a blank after
        // "파일:", which the download drops.
        QFile file(ftp.root() + "첨부 1.txt");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("attachment");
    }
    start(ftp.settings());
    panel->addLeftMsg(QStringLiteral("a상담원>오전 10:00>파일: 첨부 1.txt"));
    QCoreApplication::processEvents();
    // The click selects the bubble for the download; the menu it opens is hidden before the
    // download starts.
    QTest::mouseClick(view().viewport(), Qt::LeftButton, Qt::NoModifier, view().bubbleRect(0).center());
    panel->bubbleMenu()->hide();
    panel->mniDownLoadClick();
    // The folder opens only after the fetch, so the first desktop call marks the end. The file
    // must then hold the server's bytes, and the progress bar must be hidden.
    ASSERT_TRUE(pumpUntil([&] { return !desktop.calls().isEmpty(); }, 20s));
    EXPECT_EQ(desktop.calls(), QStringList{"folder " + folders.path() + "/Down Load/"});
    QFile downloaded(folders.path() + "/Down Load/첨부 1.txt");
    ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
    EXPECT_EQ(downloaded.readAll(), "attachment");
    EXPECT_FALSE(panel->downloadProgress()->isVisible());
}

TEST_F(ChatPanelTest, ClickIntoTheEditSelectsItAndSlidesTheMenuAway) {
    start();
    panel->messageEdit()->setText(QStringLiteral("고칠 문장"));
    // A click into the edit selects all its text and, only while the side menu is shown, counts
    // one menu click.
    sideMenuShown = true;
    QTest::mouseClick(panel->messageEdit(), Qt::LeftButton);
    EXPECT_EQ(panel->messageEdit()->selectedText(), "고칠 문장");
    EXPECT_EQ(menuClicks, 1);
    sideMenuShown = false;
    QTest::mouseClick(panel->messageEdit(), Qt::LeftButton);
    EXPECT_EQ(menuClicks, 1);

    // Keys that type nothing keep the selection; a typed key replaces it.
    QTest::keyClick(panel->messageEdit(), Qt::Key_Shift, Qt::ShiftModifier);
    QTest::keyClick(panel->messageEdit(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(panel->messageEdit(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(panel->messageEdit()->selectedText(), "고칠 문장");
    QTest::keyClicks(panel->messageEdit(), QStringLiteral("a"));
    EXPECT_EQ(panel->messageEdit()->text(), "a");
}

} // namespace
} // namespace pelmo
