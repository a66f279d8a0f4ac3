// The chat panel's bubbles on a real X server (display scale from PELMO_TEST_XFT_DPI): the bubble
// menu, selecting and copying an answer (read back from the X clipboard by another program), the
// bubbles' lengths at the display's scale, and sending again a line that could not be sent, with
// a real help-server peer on loopback. Pictures of the bubbles are kept in the build folder.
#include "ChatTestSupport.h"
#include "RecordingEffects.h"
#include "ScaledDisplayRun.h"
#include "ScriptedPeer.h"
#include "annotation/TDrawInfo.h"
#include "capture/ScreenScale.h"
#include "chat/BubbleText.h"
#include "chat/ChatBubbleDelegate.h"
#include "chat/ChatContent.h"
#include "chat/ChatView.h"
#include "chat/TfrmChat.h"
#include "protocol/RequestCode.h"
#include "protocol/ServerConnection.h"
#include "protocol/WireCodec.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace pelmo {
namespace {

using namespace std::chrono_literals;
using test::MemoryLog;
using test::pumpUntil;
using test::testDpi;

constexpr std::int32_t kPrivateId = 77;

/// What another program pastes from the X clipboard (xclip reads it while the event loop runs,
/// so that this process can answer as the selection's owner).
QString pastedText() {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    const bool ended = pumpUntil([&] { return xclip.state() == QProcess::NotRunning; }, 20s);
    EXPECT_TRUE(ended) << "xclip did not end";
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

class BubbleMenuTest : public ::testing::Test {
protected:
    BubbleMenuTest() {
        EXPECT_TRUE(folders.isValid());
        QDir(folders.path()).mkpath("User Save");
        box = std::make_unique<TDrawInfo>(drawing, 40, 50, 200, 120);
        box->FBitmap = QImage(160, 70, QImage::Format_RGB32);
        box->FBitmap.fill(Qt::darkCyan);
        drawing.DrawList = {&base, box.get()};
        drawing.CurrentDrawInfo = box.get();
        refusing.stopListening();
        ServerConnection::Settings settings;
        settings.endpoint = {"127.0.0.1", peer.port()};
        settings.lastChatLine = GetLastMsg;
        settings.retryInterval = 200ms;
        connection = std::make_unique<ServerConnection>(settings, registry, effects, log);
        FtpSettings ftp;
        ftp.port = refusing.port();
        transfers = std::make_unique<FileTransfer>(ftp, log);
        services = std::make_unique<ChatPanelServices>(ChatPanelServices{
            *connection, registry, drawing, *transfers, desktop, log, folders.path() + "/User Save/",
            folders.path() + "/Down Load/", [] { return QStringLiteral("김철수"); },
            [] { return QStringLiteral("0811"); }, [] { return QImage(400, 300, QImage::Format_RGB32); }, [] {},
            [] { return false; }, [] {}});
        panel = std::make_unique<TfrmChat>(*services, nullptr, ui);
        panel->resize(ui(QSize(TfrmChat::kChatViewWidth, TfrmChat::kDesignHeight)));
        panel->show();
        panel->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    }
    ~BubbleMenuTest() override {
        panel.reset();
        transfers.reset();
        connection.reset();
    }

    /// Connects, draws the box and gives it kPrivateId.
    void connectWithId() {
        connection->enableConnectTimer();
        ASSERT_TRUE(pumpUntil([&] { return connection->isConnected(); }, 10s));
        connection->btnRqPrivateIDClick();
        const auto request = nextRecord();
        ASSERT_TRUE(request && request->FRequest == rqPrivateId);
        TQuestion reply;
        reply.FRequest = rqPrivateId;
        reply.FPrivateID = kPrivateId;
        peer.send(encodeQuestion(reply) + "\r\n");
        ASSERT_TRUE(pumpUntil([&] { return registry.currentPrivateId() == kPrivateId; }, 10s));
    }

    std::optional<TQuestion> nextRecord(std::chrono::milliseconds limit = 20s) {
        std::optional<std::string> line;
        pumpUntil([&] { return (line = peer.nextLine(0ms)).has_value(); }, limit);
        return line ? std::optional<TQuestion>(decodeQuestion(*line)) : std::nullopt;
    }

    ChatView& view() { return *panel->chatView(); }
    QMenu& menu() { return *panel->bubbleMenu(); }
    QAction* item(const char* name) { return menu().findChild<QAction*>(name, Qt::FindDirectChildrenOnly); }

    /// Left click on the middle of the shown part of the bubble in `row`; the bubble menu opens.
    void clickBubble(int row) {
        QCoreApplication::processEvents();
        const QRect shown = view().bubbleRect(row) & view().viewport()->rect().adjusted(0, 0, 0, -ui(40));
        QTest::mouseClick(view().viewport(), Qt::LeftButton, Qt::NoModifier, shown.center());
        ASSERT_TRUE(pumpUntil([&] { return menu().isVisible(); }, 5s));
    }

    /// The bubble's text rectangle in viewport coordinates.
    QRect textRect(int row) {
        const int padding = BubbleMetrics::at(ui).padding;
        return view().bubbleRect(row).adjusted(padding, padding, -padding, -padding);
    }

    /// The mark after each bubble's time ("" for none).
    QStringList marks() {
        QStringList shown;
        for (int i = 0; i < view().bubbleCount(); ++i) {
            const QString subtitle = view().bubbleAt(i).subtitle;
            shown << (subtitle.endsWith("전송 실패") ? "전송 실패" : subtitle.endsWith("전송 대기") ? "전송 대기" : "");
        }
        return shown;
    }

    const UiScale ui{scalePercentForDpi(testDpi())};
    test::ScriptedPeer peer;
    test::ScriptedPeer refusing;
    MemoryLog log;
    test::RecordingEffects effects;
    test::RecordingDesktop desktop;
    QuestionRegistry registry;
    DrawingState drawing;
    TDrawInfo base;
    std::unique_ptr<TDrawInfo> box;
    QTemporaryDir folders;
    std::unique_ptr<ServerConnection> connection;
    std::unique_ptr<FileTransfer> transfers;
    std::unique_ptr<ChatPanelServices> services;
    std::unique_ptr<TfrmChat> panel;
};

TEST_F(BubbleMenuTest, TheMenuOffersCopyAndItsDashRowsAreSeparators) {
    panel->addLeftMsg(QStringLiteral("a상담원>오전 10:00>주소는 내일 반영됩니다"));
    panel->messageEdit()->setFocus();
    clickBubble(0);
    QStringList rows;
    for (const QAction* action : menu().actions()) {
        EXPECT_FALSE(action->text().startsWith(QStringLiteral("---"))) << "a dash row that is an item";
        rows << (action->isSeparator() ? QStringLiteral("|") : action->isVisible() ? action->text() : QString());
    }
    EXPECT_EQ(rows, QStringList({"복사", "", "|", "링크 오픈", "다운로드", "|", "화자 호출", "|"}))
        << "다시 보내기 only for a line that could not be sent";
    EXPECT_EQ(item("mniCopy")->shortcut(), QKeySequence(QKeySequence::Copy));

    // The first row the keyboard reaches is 복사; Enter copies the answer for another program.
    QTest::keyClick(&menu(), Qt::Key_Down);
    EXPECT_EQ(menu().activeAction(), item("mniCopy"));
    QTest::keyClick(&menu(), Qt::Key_Return);
    EXPECT_TRUE(pumpUntil([&] { return !menu().isVisible(); }, 5s));
    EXPECT_EQ(pastedText(), "주소는 내일 반영됩니다");
    EXPECT_TRUE(pumpUntil([&] { return panel->messageEdit()->hasFocus(); }, 5s)) << "the reply goes on in the field";
}

TEST_F(BubbleMenuTest, ADragSelectsPartOfAnAnswerAndCtrlCCopiesIt) {
    panel->addLeftMsg(QStringLiteral("a상담원>오전 10:00>안녕하세요 반갑습니다"));
    QCoreApplication::processEvents();
    const QRect text = textRect(0);
    const int skip = QFontMetrics(view().font()).horizontalAdvance(QStringLiteral("안녕하세요 "));
    const QPoint from(text.left() + skip + 1, text.center().y());
    const QPoint to(text.right() + ui(4), text.center().y());
    QTest::mousePress(view().viewport(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(view().viewport(), (from + to) / 2);
    QTest::mouseMove(view().viewport(), to);
    QTest::mouseRelease(view().viewport(), Qt::LeftButton, Qt::NoModifier, to);
    QCoreApplication::processEvents();
    EXPECT_FALSE(menu().isVisible()) << "a drag opens no menu";
    EXPECT_EQ(view().selectedText(), "반갑습니다");
    EXPECT_TRUE(view().hasFocus()) << "the view takes the keyboard for Ctrl+C";

    // The selection shows in the highlight colour.
    const QImage shot = view().viewport()->grab().toImage();
    const QRgb highlight = view().palette().color(QPalette::Active, QPalette::Highlight).rgb();
    int highlighted = 0;
    for (int x = from.x(); x < text.right(); ++x) {
        highlighted += shot.pixel(x, text.top() + 1) == highlight ? 1 : 0;
    }
    EXPECT_GT(highlighted, (text.right() - from.x()) / 2);

    QTest::keyClick(&view(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(pastedText(), "반갑습니다");

    // A click into the selection opens the menu and keeps it, so that 복사 copies it again.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(view().viewport(), Qt::LeftButton, Qt::NoModifier, {(from.x() + text.right()) / 2, from.y()});
    ASSERT_TRUE(pumpUntil([&] { return menu().isVisible(); }, 5s));
    EXPECT_EQ(view().selectedText(), "반갑습니다");
    item("mniCopy")->trigger();
    EXPECT_EQ(pastedText(), "반갑습니다");
    menu().hide();
}

TEST_F(BubbleMenuTest, CopyGivesTheWholeTextOfAnAnswerCutShort) {
    QString answer;
    while (answer.size() < kBubbleShownChars + 1000) {
        answer += QStringLiteral("변경 사항은 다음 주에 반영됩니다. ");
    }
    answer += QStringLiteral("끝");
    panel->addLeftMsg(QStringLiteral("a상담원>오전 10:00>") + answer);
    view().ScrollToEnd();
    clickBubble(0);
    item("mniCopy")->trigger();
    EXPECT_EQ(pastedText(), answer);
    menu().hide();

    // All of the bubble's shown text selected stands for the whole text too.
    view().selectText(0, 0, static_cast<int>(shownBubbleText(answer).text.size()));
    EXPECT_TRUE(view().copySelection());
    EXPECT_EQ(pastedText(), answer);
}

TEST_F(BubbleMenuTest, BubblePartsFollowTheDisplayScale) {
    panel->addLeftMsg(QStringLiteral("a상담원>오전 10:00>안녕하세요"));
    panel->addRightMsg(QStringLiteral("u김철수>오전 10:01>네"));
    QCoreApplication::processEvents();
    const QRect left = view().bubbleRect(0);
    const QRect right = view().bubbleRect(1);
    EXPECT_EQ(view().bubbleAt(0).avatar.size(), ui(QSize(20, 20)));
    EXPECT_EQ(left.left(), ui(6) + ui(20) + ui(6)) << "margin, avatar and gap";
    EXPECT_EQ(view().viewport()->width() - 1 - right.right(), ui(6) + ui(20) + ui(6));
    // The avatar's disc is painted at its full size beside the bubble.
    const QImage shot = view().viewport()->grab().toImage();
    QDir().mkpath(PELMO_ARTIFACT_DIR);
    shot.save(QStringLiteral(PELMO_ARTIFACT_DIR "/bubbles-%1dpi.png").arg(testDpi()));
    const QRgb disc = panel->findChild<QLabel*>("Image1")->pixmap().toImage().pixel(ui(10), ui(1));
    EXPECT_EQ(shot.pixel(ui(6) + ui(10), left.top() + ui(1)), disc);
    EXPECT_EQ(shot.pixel(ui(6) + ui(3), left.top() + ui(10)), disc);
    EXPECT_EQ(shot.pixel(ui(6) + ui(17), left.top() + ui(10)), disc);
    // The text sits a scaled padding inside the bubble: no ink in the padding band above it.
    const int padding = ui(8);
    for (int y = left.top() + ui(3); y < left.top() + padding - 1; ++y) {
        for (int x = left.left() + padding; x < left.right() - padding; ++x) {
            ASSERT_GT(qGray(shot.pixel(x, y)), 200) << "ink at " << x << "," << y;
        }
    }
}

TEST_F(BubbleMenuTest, ALineThatCouldNotBeSentIsSentAgainOnlyOnce) {
    ASSERT_NO_FATAL_FAILURE(connectWithId());
    panel->addLeftMsg(QStringLiteral("a상담원>오전 09:59>무엇을 도와드릴까요?"));
    peer.stopListening();
    peer.closeConnection();
    ASSERT_TRUE(pumpUntil([&] { return !connection->isConnected(); }, 10s));
    panel->messageEdit()->setText(QStringLiteral("주소가 안 바뀌어요"));
    QTest::keyClick(panel->messageEdit(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil(
        [&] {
            return marks() == QStringList({"", "전송 실패"});
        },
        10s))
        << marks().join(',').toStdString();

    clickBubble(0);
    EXPECT_FALSE(item("mniResend")->isVisible()) << "an answer is not ours to send";
    menu().hide();
    clickBubble(1);
    EXPECT_TRUE(item("mniResend")->isVisible());
    item("mniResend")->trigger(); // still no server: it stays marked
    ASSERT_TRUE(pumpUntil([&] { return marks() == QStringList({"", "전송 실패"}); }, 10s));

    // The server is back; before it has checked the client, the user asks twice.
    peer.listen();
    ASSERT_TRUE(pumpUntil([&] { return peer.clientConnected() && connection->isConnected(); }, 20s));
    clickBubble(1);
    ASSERT_TRUE(item("mniResend")->isVisible());
    item("mniResend")->trigger();
    EXPECT_EQ(marks(), QStringList({"", "전송 대기"}));
    clickBubble(1);
    EXPECT_FALSE(item("mniResend")->isVisible()) << "on its way already";
    menu().hide();
    panel->mniResendClick();

    const auto question = nextRecord();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->FRequest, rqNewQuestion) << "the question first, which the server never got";
    const auto chat = nextRecord();
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->FRequest, rqChat);
    EXPECT_TRUE(GetLastMsg(chat->FContext).endsWith(">주소가 안 바뀌어요"));
    EXPECT_EQ(ContextToChatLines(chat->FContext).size(), 1) << "the same line, not a second one";

    // The version check makes the session ready: nothing is sent a second time.
    TQuestion check;
    check.FRequest = rqVersionCheck;
    peer.send(encodeQuestion(check) + "\r\n");
    const auto ok = nextRecord();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->FRequest, rqVersionOk);
    EXPECT_TRUE(pumpUntil([&] { return marks() == QStringList({"", ""}); }, 10s)) << marks().join(',').toStdString();
    panel->mniResendClick();
    EXPECT_FALSE(nextRecord(1500ms)) << "the line reached the server once";
}

} // namespace
} // namespace pelmo

int main(int argc, char** argv) { return pelmo::test::runOnScaledDisplay(argc, argv); }
