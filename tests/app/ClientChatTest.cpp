// The real client over a real work program (Xvfb with openbox): a box drawn with the pointer and
// a Korean message typed with Enter reach the configured help server as requests 60000, 8 and 0,
// the picture reaches the configured file server before request 8, and the server's answer
// appears as a white bubble on the left with its author and time. The panel's screenshot is kept
// in the build folder.
#include "ClientDriver.h"
#include "FtpTestServer.h"
#include "ScriptedPeer.h"
#include "X11TestDisplay.h"
#include "annotation/TDrawInfo.h"
#include "chat/ChatContent.h"
#include "protocol/RequestCode.h"
#include "protocol/WireCodec.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace pelmo::test {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kPrivateId = 501;
// Passwords of this installation, other than the built-in ones, so that any trace of them in
// what the client leaves behind comes from config.ini.
constexpr const char* kFtpPassword = "Sekr3t#Ftp!7391";
constexpr const char* kUpdatePassword = "Upd8#Sekr3t!5527";
constexpr int kPanelWidth = 321; // the chat view's width
constexpr int kPanelHeight = 279;
constexpr int kListHeight = 229; // above the 50-pixel message bar
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kYellow = 0xFFFFFF00;

class ClientChat : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(launcher.install());
        QSettings config(launcher.configPath(), QSettings::IniFormat);
        config.setValue("Server/Port", peer.port());
        const FtpSettings files = ftp.settings();
        config.setValue("FileServer/Host", files.host);
        config.setValue("FileServer/Port", files.port);
        config.setValue("FileServer/User", files.user);
        config.setValue("FileServer/Password", files.password);
        config.setValue("Update/Password", kUpdatePassword);
        config.sync();
        display = &X11TestDisplay::shared(WindowManager::Openbox);
        windows = std::make_unique<TestWindows>(*display);
        driver = std::make_unique<ClientDriver>(*display);
        ASSERT_NE(driver->desktop, nullptr);
    }

    void TearDown() override { ClientLauncher::stop(client); }

    void start() { ASSERT_TRUE(launcher.start(client, *display, {}, errorChannel)); }

    /// What the client sent for a question asked by askQuestion, and where its panel lies.
    struct AskedQuestion {
        QPoint panel;
        TQuestion chat;
    };

    /// Opens the work program ("접수") and the client, drags a box, answers the private ID request,
    /// types `message` with Enter and checks that the picture reached the file server before
    /// request 8. `asked` gets request 0 and the panel's screen position.
    void askQuestion(const QString& message, AskedQuestion& asked);

    /// The next record from the client.
    std::optional<TQuestion> nextRecord() {
        const auto line = peer.nextLine(kClientDeadline);
        return line ? std::optional<TQuestion>(decodeQuestion(*line)) : std::nullopt;
    }

    /// Gives every character of `text` outside ASCII a key of its own, before the client starts.
    /// xdotool would otherwise remap a spare key for each character while typing, and the
    /// client drops characters whose key it reads before the new mapping; a mapping changed
    /// while the client runs loses its keyboard altogether.
    bool mapKeys(const QString& text) {
        QStringList expressions;
        int keycode = 230; // well clear of the keys in the modifier map
        QString seen;
        for (const QChar c : text) {
            if (c.unicode() < 0x80 || seen.contains(c)) {
                continue;
            }
            seen += c;
            expressions << "-e"
                        << QStringLiteral("keycode %1 = 0x%2").arg(keycode++).arg(0x1000000 + c.unicode(), 0, 16);
        }
        QProcess xmodmap;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(display->name()));
        xmodmap.setProcessEnvironment(env);
        xmodmap.start("xmodmap", expressions);
        return keycode <= 255 && xmodmap.waitForFinished(10000) && xmodmap.exitCode() == 0;
    }

    QImage screen(const QRect& area) const {
        return driver->desktop->copyScreen({area.left(), area.top(), area.right() + 1, area.bottom() + 1})
            .value_or(QImage());
    }

    QTemporaryDir root;
    ClientLauncher launcher{root.path()};
    test::ScriptedPeer peer;
    test::FtpTestServer ftp{{}, kFtpPassword};
    QProcess::ProcessChannelMode errorChannel = QProcess::ForwardedErrorChannel;
    X11TestDisplay* display = nullptr;
    std::unique_ptr<TestWindows> windows;
    std::unique_ptr<ClientDriver> driver;
    QProcess client;
};

/// Where the panel goes for `box` in a window that shows `shown` picture pixels: below or above
/// the box when the window has room there, else beside it (chatPanelPlace).
QPoint panelFor(const QRect& box, const QSize& shown) {
    const QRect window(QPoint(0, 0), shown);
    const auto fits = [&](QPoint at) {
        const QRect panel(at, QSize(kPanelWidth, kPanelHeight));
        return window.contains(panel) && !panel.intersects(box);
    };
    const int x = box.left() + kPanelWidth <= shown.width() ? box.left() : box.left() + box.width() - kPanelWidth;
    const int top = std::clamp(box.top(), 0, shown.height() - kPanelHeight);
    for (const QPoint at : {QPoint(x, box.top() + box.height() + 4), QPoint(x, box.top() - kPanelHeight - 4),
                            QPoint(box.left() + box.width() + 4, top), QPoint(box.left() - 4 - kPanelWidth, top)}) {
        if (fits(at)) {
            return at;
        }
    }
    ADD_FAILURE() << "the box leaves the panel no room in this test";
    return {};
}

int darkPixels(const QImage& image, const QRect& area, int below) {
    int count = 0;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            count += qGray(image.pixel(x, y)) < below ? 1 : 0;
        }
    }
    return count;
}

void ClientChat::askQuestion(const QString& message, AskedQuestion& asked) {
    ASSERT_TRUE(mapKeys(message));
    const WindowHandle work = windows->open(60, 50, 700, 500, "pattern", "접수");
    start();
    const WindowHandle overlay = driver->waitForWindow(ClientDriver::kOverlayTitle);
    ASSERT_NE(overlay, 0U);
    // Laid out after the first capture: only then does the picture take drags.
    const std::optional<ScreenRect> outer = driver->waitForOverlayOver(work, overlay);
    ASSERT_TRUE(outer) << "the overlay never lay over the work program";
    const auto shown = driver->desktop->windowRect(overlay);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(waitUntil([&] { return peer.acceptCount() > 0; }, kClientDeadline))
        << "no connection to the help server";

    const QPoint origin(shown->left, shown->top);
    const QRect box(100, 120, 160, 110);
    ASSERT_TRUE(driver->drag(origin + box.topLeft(), origin + box.topLeft() + QPoint(160, 110), 1));
    // Exactly these requests, in this order: 60000, then 8, then 0.
    const auto privateIdRequest = nextRecord();
    ASSERT_TRUE(privateIdRequest) << "no request";
    ASSERT_EQ(privateIdRequest->FRequest, rqPrivateId);
    TQuestion privateId;
    privateId.FRequest = rqPrivateId;
    privateId.FPrivateID = kPrivateId;
    peer.send(encodeQuestion(privateId) + "\r\n");

    const QPoint panel = origin + panelFor(QRect(100, 120, 160, 110), QSize(shown->width(), shown->height()));
    const QPoint edit = panel + QPoint(kPanelWidth / 2, kListHeight + 25);
    ASSERT_TRUE(driver->click(edit));
    ASSERT_TRUE(driver->xdotool({"type", "--delay", "80", message}));
    ASSERT_TRUE(driver->xdotool({"key", "Return"}));

    const auto question = nextRecord();
    ASSERT_TRUE(question) << "no request after 60000";
    ASSERT_EQ(question->FRequest, rqNewQuestion);
    EXPECT_EQ(question->FPrivateID, kPrivateId);
    const QString local = launcher.binDir() + "/User Save/" + question->FBgSvFlNm;
    ASSERT_TRUE(QFileInfo::exists(local)) << local.toStdString();
    EXPECT_EQ(QFileInfo(ftp.root() + question->FBgSvFlNm).size(), QFileInfo(local).size())
        << "the picture is on the file server, whole, when request 8 arrives";

    const auto chat = nextRecord();
    ASSERT_TRUE(chat) << "no request after 8";
    ASSERT_EQ(chat->FRequest, rqChat);
    asked.panel = panel;
    asked.chat = *chat;
}

TEST_F(ClientChat, AKoreanQuestionGoesOutWithItsPictureAndTheAnswerComesBackAsALeftBubble) {
    const QString message = QStringLiteral("안녕하세요 저장이 안 됩니다");
    AskedQuestion asked;
    ASSERT_NO_FATAL_FAILURE(askQuestion(message, asked));
    const TQuestion* chat = &asked.chat;
    const QPoint panel = asked.panel;
    const QString line = GetLastMsg(chat->FContext);
    EXPECT_TRUE(line.startsWith("u홍길동>")) << line.toStdString();
    EXPECT_TRUE(line.endsWith(">" + message)) << line.toStdString();

    // The help desk answers.
    DrawingState scratch;
    TDrawInfo conversation(scratch, 100, 120, 260, 230);
    conversation.FFirstTime = false;
    conversation.AddMsg(line);
    conversation.AddMsg(QStringLiteral("a상담원>오후 02:10>네, 바로 확인하겠습니다"));
    TQuestion answer = *chat;
    answer.FRequest = rqAnswer;
    answer.FWriter = QStringLiteral("a상담원");
    answer.FContext = MakeChatContent(conversation);
    peer.send(encodeQuestion(answer) + "\r\n");

    const QRect list(panel, QSize(kPanelWidth, kListHeight));
    QImage shot;
    QRect answerBubble;
    QRect ownBubble;
    EXPECT_TRUE(waitUntil(
        [&] {
            shot = screen(list);
            if (shot.isNull()) {
                return false;
            }
            answerBubble = boundsOf(shot, QRect(0, 0, kPanelWidth * 2 / 3, kListHeight), kWhite);
            ownBubble = boundsOf(shot, QRect(kPanelWidth / 3, 0, kPanelWidth * 2 / 3, kListHeight), kYellow);
            return answerBubble.width() > 60 && answerBubble.height() > 20 && ownBubble.width() > 60;
        },
        kClientDeadline))
        << "white " << answerBubble.width() << "x" << answerBubble.height() << ", yellow " << ownBubble.width();

    const QDir artifacts(PELMO_ARTIFACT_DIR);
    ASSERT_TRUE(artifacts.mkpath("."));
    EXPECT_TRUE(screen(QRect(panel, QSize(kPanelWidth, kPanelHeight))).save(artifacts.filePath("chat_panel.png")));

    EXPECT_LT(answerBubble.center().x(), kPanelWidth / 2) << "the answer is on the left";
    EXPECT_GT(ownBubble.center().x(), kPanelWidth / 2) << "our line is on the right";
    EXPECT_GT(answerBubble.top(), ownBubble.bottom()) << "the answer comes after our line";
    // Its author above it and its time below it.
    EXPECT_GT(darkPixels(shot, QRect(answerBubble.left(), answerBubble.top() - 16, 60, 14), 110), 10);
    EXPECT_GT(darkPixels(shot, QRect(answerBubble.left(), answerBubble.bottom() + 2, 80, 14), 160), 10);

    client.terminate();
    EXPECT_TRUE(client.waitForFinished(15000));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
}

/// The places where `secret` shows in `bytes`: as it is and percent-encoded (as in a URL).
bool holdsSecret(const QByteArray& bytes, const QByteArray& secret) {
    return bytes.contains(secret) || bytes.contains(QUrl::toPercentEncoding(QString::fromLatin1(secret)));
}

TEST_F(ClientChat, NoPasswordInWhatTheClientLeavesItsCommandLineOrItsEnvironment) {
    errorChannel = QProcess::SeparateChannels;
    AskedQuestion asked;
    ASSERT_NO_FATAL_FAILURE(askQuestion(QStringLiteral("비밀번호 확인"), asked)); // the upload used the password

    const QList<QByteArray> secrets{kFtpPassword, kUpdatePassword};
    const QString proc = QStringLiteral("/proc/%1/").arg(client.processId());
    for (const char* view : {"cmdline", "environ"}) {
        QFile file(proc + view);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << view;
        const QByteArray bytes = file.readAll();
        EXPECT_FALSE(bytes.isEmpty()) << view;
        for (const QByteArray& secret : secrets) {
            EXPECT_FALSE(holdsSecret(bytes, secret)) << view << " shows " << secret.toStdString();
        }
    }

    client.terminate();
    ASSERT_TRUE(client.waitForFinished(15000));
    const QByteArray output = client.readAllStandardOutput() + client.readAllStandardError();

    // Everything under the installation, the working folder, the data, runtime and temporary
    // folders, but the executable and config.ini.
    const QStringList exempt{launcher.executable(), launcher.configPath()};
    QStringList scanned;
    QDirIterator files(root.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (exempt.contains(path)) {
            continue;
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray bytes = file.readAll();
        for (const QByteArray& secret : secrets) {
            EXPECT_FALSE(holdsSecret(bytes, secret)) << path.toStdString() << " holds " << secret.toStdString();
        }
        scanned << path.mid(root.path().size() + 1);
    }
    for (const QByteArray& secret : secrets) {
        EXPECT_FALSE(holdsSecret(output, secret)) << "the client's output holds " << secret.toStdString();
    }
    // Not a vacuous scan: the session log and the question's picture were among the files.
    EXPECT_EQ(scanned.filter(QRegularExpression("^bin/Log/User/.+\\.log$")).size(), 1)
        << scanned.join(' ').toStdString();
    EXPECT_EQ(scanned.filter(QRegularExpression("^bin/User Save/.+\\.bmp$")).size(), 1)
        << scanned.join(' ').toStdString();
}

} // namespace
} // namespace pelmo::test
