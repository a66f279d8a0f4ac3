// The journey of a question with the real programs, driven as a user drives them: the client over
// the sample work program "접수" on Xvfb with openbox, the demo help server (seed knowledge, answers
// by itself) and a real FTP server, pointer and keys through xdotool. Also the help server
// restarted in the middle, the help server absent at start, and the file server down. The known
// questions' badges come from the knowledge display.
#include "ClientDriver.h"
#include "DevServerHarness.h"
#include "FtpTestServer.h"
#include "KnowledgeStore.h"
#include "X11TestDisplay.h"
#include "chat/ChatContent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTime>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <algorithm>

namespace pelmo::test {
namespace {

using namespace std::chrono_literals;

const QString kWriter = QStringLiteral("홍길동");
const QString kFirstLine = QStringLiteral("주소를 바꿨는데 저장이 안 돼요");
const QString kSecondLine = QStringLiteral("고객번호는 그대로예요");
/// Around the address field of the sample work program, in its picture's coordinates; well away
/// from the seed knowledge and from the side menu at the right.
const QRect kNewBox(80, 200, 456, 38);
constexpr QRgb kChatGround = 0xFFB2C7DA;
constexpr QRgb kOwnBubble = 0xFFFFFF00;
constexpr QRgb kAnswerBubble = 0xFFFFFFFF;
/// A reconnection can wait for the client's back-off (up to a minute) on top of the usual steps.
constexpr auto kReconnectDeadline = 90s;

/// Pixels of `area` in `a` and `b` (same size) whose grey levels differ by more than 30.
int differingPixels(const QImage& a, const QImage& b, const QRect& area) {
    int count = 0;
    const QRect inside = area & a.rect() & b.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            count += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 30 ? 1 : 0;
        }
    }
    return count;
}

/// The time of day at the start of the server's log line that matches `pattern`.
QTime logTime(const QString& log, const QRegularExpression& pattern) {
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        if (pattern.match(line).hasMatch()) {
            return QTime::fromString(line.left(12), QStringLiteral("HH:mm:ss.zzz"));
        }
    }
    return {};
}

std::uint16_t unusedPort() {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return probe.local_endpoint().port();
}

QString escaped(const QString& text) { return QRegularExpression::escape(text); }

/// The picture rectangle of each seed item's badged box, in the order the help server sends them.
std::vector<QRect> seedBadgedBoxes() {
    QFile file(QStringLiteral(PELMO_SEED_PATH));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    std::vector<QRect> boxes;
    for (const QJsonValue item : QJsonDocument::fromJson(file.readAll()).object().value("items").toArray()) {
        const QJsonArray rect = item["boxes"][item["firstBox"].toInt(0)]["rect"].toArray();
        boxes.emplace_back(QPoint(rect[0].toInt(), rect[1].toInt()), QPoint(rect[2].toInt() - 1, rect[3].toInt() - 1));
    }
    return boxes;
}

/// Where a badge stands for `box`: on its top-left corner, a quarter of it outside the box.
QRect badgeStrip(const QRect& box) { return {box.left() - 6, box.top() - 6, 27, 27}; }

class Journey : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display = &X11TestDisplay::shared(WindowManager::Openbox);
        suiteFolder = new QTemporaryDir;
        QProcess grab;
        grab.start(PELMO_SAMPLE_APP_PATH, {QStringLiteral("--grab"), seedPicturePath()});
        ASSERT_TRUE(grab.waitForFinished(60000) && grab.exitCode() == 0) << "the sample app's picture";
        workPicture = new QImage(QImage(seedPicturePath()).convertToFormat(QImage::Format_RGB32));
        ASSERT_TRUE(mapKeys(kFirstLine + kSecondLine));
    }
    static void TearDownTestSuite() {
        delete workPicture;
        workPicture = nullptr;
        delete suiteFolder;
        suiteFolder = nullptr;
    }
    static QString seedPicturePath() { return suiteFolder->filePath(QStringLiteral("sample-app.png")); }

    /// Gives every character outside ASCII a key of its own, once, before any client starts:
    /// xdotool would otherwise remap keys while typing, and a client loses its keyboard when the
    /// mapping changes under it.
    static bool mapKeys(const QString& text) {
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
        xmodmap.setProcessEnvironment(displayEnvironment());
        xmodmap.start("xmodmap", expressions);
        return keycode <= 255 && xmodmap.waitForFinished(10000) && xmodmap.exitCode() == 0;
    }

    static QProcessEnvironment displayEnvironment() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(display->name()));
        return env;
    }

    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(launcher.install());
        driver = std::make_unique<ClientDriver>(*display);
        ASSERT_NE(driver->desktop, nullptr);
        workProgram.setProcessEnvironment(displayEnvironment());
        workProgram.start(PELMO_SAMPLE_APP_PATH, QStringList{});
        work = driver->waitForWindow("접수");
        ASSERT_NE(work, 0U) << "the sample work program did not show";
    }

    void TearDown() override {
        ClientLauncher::stop(client);
        ClientLauncher::stop(workProgram);
    }

    QString databasePath() const { return root.filePath("devserver.sqlite"); }

    /// Starts the demo help server on the test's database; `port` 0 picks a free one.
    std::unique_ptr<DevServerProcess> startServer(std::uint16_t port, const QStringList& extra = {}) {
        QStringList arguments{QStringLiteral("--auto-answer")};
        if (port != 0) {
            arguments << QStringLiteral("--port") << QString::number(port);
        }
        auto server = std::make_unique<DevServerProcess>(databasePath(), arguments + extra);
        EXPECT_TRUE(server->started());
        return server;
    }
    std::unique_ptr<DevServerProcess> startSeededServer() {
        return startServer(0, {QStringLiteral("--seed"), QStringLiteral(PELMO_SEED_PATH),
                               QStringLiteral("--seed-picture"), seedPicturePath()});
    }

    void writeConfig(std::uint16_t serverPort, const FtpSettings& files) {
        QFile config(launcher.configPath());
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("; the journey's installation\n[Server]\nHost=127.0.0.1\nPort=%1\n"
                                    "[FileServer]\nHost=%2\nPort=%3\nUser=%4\nPassword=%5\n")
                         .arg(serverPort)
                         .arg(files.host)
                         .arg(files.port)
                         .arg(files.user, files.password)
                         .toUtf8());
    }

    /// Starts the client and waits until it lies over the work program; `origin` is then where
    /// the work program's picture starts on the screen.
    void startClient() {
        ASSERT_TRUE(launcher.start(client, *display));
        overlay = driver->waitForWindow(ClientDriver::kOverlayTitle);
        ASSERT_NE(overlay, 0U);
        // Laid out after the first capture: only then does the picture take drags.
        const std::optional<ScreenRect> outer = driver->waitForOverlayOver(work, overlay);
        ASSERT_TRUE(outer) << "the overlay never lay over the work program";
        std::optional<QPoint> inside;
        ASSERT_TRUE(waitUntil([&] { return (inside = insideOffset(*outer)).has_value(); }, kClientDeadline))
            << "the work program's picture is not where the overlay starts";
        origin = QPoint(outer->left, outer->top) + *inside;
        // The pointer reaches the picture once the overlay is in front; until then it reaches the
        // work program.
        ASSERT_TRUE(waitUntil([&] { return driver->desktop->foregroundWindow() == overlay; }, kClientDeadline))
            << "the overlay never came to the front";
    }

    /// Where the work program's inside starts within its frame: the frame's top-left is where
    /// the overlay's picture starts, and the inside is where the sample's picture sits in it.
    /// Nothing while the overlay has not painted its picture yet.
    std::optional<QPoint> insideOffset(const ScreenRect& outer) {
        const QRect mark(24, 24, 32, 24); // a piece of the form's title, white on blue
        const QImage shown = screen(QRect(outer.left, outer.top, 120, 120));
        const QImage wanted = workPicture->copy(mark);
        for (int dy = 0; dy + mark.height() <= shown.height(); ++dy) {
            for (int dx = 0; dx + mark.width() <= shown.width(); ++dx) {
                if (shown.copy(QRect(QPoint(dx, dy), mark.size())) == wanted) {
                    return QPoint(dx, dy) - mark.topLeft();
                }
            }
        }
        return std::nullopt;
    }

    QImage screen(const QRect& area) const {
        return driver->desktop->copyScreen({area.left(), area.top(), area.right() + 1, area.bottom() + 1})
            .value_or(QImage())
            .convertToFormat(QImage::Format_RGB32);
    }
    /// The work program's area as the screen shows it now, in picture coordinates.
    QImage workArea() const { return screen(QRect(origin, workPicture->size())); }

    /// Waits until a badge stands above each of `boxes`: the knowledge display is done.
    bool badgesAbove(const std::vector<QRect>& boxes) {
        return waitUntil(
            [&] {
                const QImage now = workArea();
                return std::all_of(boxes.begin(), boxes.end(), [&](const QRect& box) {
                    // More than the shown question's outline through the corner changes.
                    return differingPixels(now, *workPicture, badgeStrip(box)) > 200;
                });
            },
            kClientDeadline);
    }

    /// Drags a box over the picture rectangle `box` and returns the private ID the help server
    /// gave for it (0 when none).
    std::int32_t drawBox(DevServerProcess& server, const QRect& box) {
        const qsizetype before = server.log().count(QStringLiteral("sent rqPrivateId (60000)"));
        EXPECT_TRUE(driver->drag(origin + box.topLeft(), origin + box.bottomRight() + QPoint(1, 1), 1));
        if (!waitUntil([&] { return server.log().count(QStringLiteral("sent rqPrivateId (60000)")) > before; },
                       kClientDeadline)) {
            ADD_FAILURE() << "no private ID asked for";
            return 0;
        }
        static const QRegularExpression given(QStringLiteral("sent rqPrivateId \\(60000\\) privateID (\\d+)"));
        std::int32_t id = 0;
        for (auto it = given.globalMatch(server.log()); it.hasNext();) {
            id = it.next().captured(1).toInt();
        }
        return id;
    }

    /// The chat list (its steel-blue ground) in picture coordinates, once it shows; null when not.
    QRect waitForChatList() {
        QRect list;
        waitUntil(
            [&] {
                list = boundsOf(workArea(), workPicture->rect(), kChatGround);
                return list.width() > 200 && list.height() > 150;
            },
            kClientDeadline);
        return list.width() > 200 ? list : QRect();
    }

    /// Types `text` into the chat panel's edit below `list` and sends it with Enter.
    void sendLine(const QRect& list, const QString& text) {
        ASSERT_TRUE(driver->click(origin + QPoint(list.center().x(), list.bottom() + 25)));
        ASSERT_TRUE(driver->xdotool({"type", "--delay", "80", text}));
        ASSERT_TRUE(driver->xdotool({"key", "Return"}));
    }

    /// The answer shows as a white bubble in the left part of `list`, below our yellow one.
    bool answerShownBelowOwnLine(const QRect& list) {
        QRect own;
        QRect answer;
        const bool shown = waitUntil(
            [&] {
                const QImage now = workArea();
                const int third = list.width() / 3;
                own = boundsOf(now, list.adjusted(third, 0, 0, 0), kOwnBubble);
                answer = boundsOf(now, list.adjusted(0, 0, -third, 0), kAnswerBubble);
                return own.width() > 40 && answer.width() > 40 && answer.height() > 20 &&
                       answer.bottom() > own.bottom();
            },
            kClientDeadline);
        EXPECT_LT(answer.center().x(), list.center().x()) << "the answer is on the left";
        EXPECT_GT(own.center().x(), list.center().x()) << "our line is on the right";
        return shown;
    }

    /// A point of `list` (picture coordinates) with nothing but the list's ground around it.
    std::optional<QPoint> groundSpot(const QRect& list) const {
        const QImage now = workArea();
        constexpr int kMargin = 6;
        const auto allGround = [&](const QRect& area) {
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    if (!now.rect().contains(x, y) || now.pixel(x, y) != kChatGround) {
                        return false;
                    }
                }
            }
            return true;
        };
        for (int y = list.bottom() - kMargin; y >= list.top() + kMargin; y -= 2) {
            for (int x = list.center().x(); x >= list.left() + kMargin; x -= 2) {
                if (allGround(QRect(x - kMargin, y - kMargin, 2 * kMargin + 1, 2 * kMargin + 1))) {
                    return QPoint(x, y);
                }
            }
        }
        return std::nullopt;
    }

    /// Ends the client as the desktop would and checks that it closed through its shutdown.
    void closeClient() {
        client.terminate();
        ASSERT_TRUE(client.waitForFinished(30000));
        EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(client.exitCode(), 0);
    }

    /// Every session log the client saved, in one text.
    QString sessionLogs() const {
        QString text;
        const QDir logs(launcher.logDir());
        for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
            QFile file(logs.filePath(name));
            if (file.open(QIODevice::ReadOnly)) {
                text += QString::fromUtf8(file.readAll());
            }
        }
        return text;
    }

    static X11TestDisplay* display;
    static QTemporaryDir* suiteFolder;
    static QImage* workPicture;

    QTemporaryDir root;
    ClientLauncher launcher{root.path()};
    std::unique_ptr<ClientDriver> driver;
    QProcess workProgram;
    QProcess client;
    WindowHandle work = 0;
    WindowHandle overlay = 0;
    QPoint origin;
};

X11TestDisplay* Journey::display = nullptr;
QTemporaryDir* Journey::suiteFolder = nullptr;
QImage* Journey::workPicture = nullptr;

TEST_F(Journey, AQuestionFromTheFirstBoxToTheClose) {
    FtpTestServer ftp;
    const auto server = startSeededServer();
    writeConfig(server->port(), ftp.settings());
    startClient();

    // Version handshake with the client's work page, then the seed knowledge.
    ASSERT_TRUE(server->waitForLog(QRegularExpression("received rqVersionOk \\(50004\\)"), kClientDeadline));
    ASSERT_TRUE(server->waitForLog(QRegularExpression("work page \"0811\": sent 4 known questions and rqKnowledgeEnd"),
                                   kClientDeadline));
    ASSERT_TRUE(badgesAbove(seedBadgedBoxes())) << "the known questions got no badges";

    // A new box: a private ID, the box outlined and the chat panel beside it.
    const std::int32_t id = drawBox(*server, kNewBox);
    ASSERT_NE(id, 0);
    const QRect list = waitForChatList();
    ASSERT_FALSE(list.isNull()) << "no chat panel";
    EXPECT_FALSE(list.intersects(kNewBox)) << "the panel covers the box";
    EXPECT_GT(differingPixels(workArea(), *workPicture, QRect(kNewBox.left(), kNewBox.top() - 2, kNewBox.width(), 5)),
              kNewBox.width() / 2)
        << "the box is not outlined";

    // The first line: the picture goes to the file server, then request 8, then request 0.
    sendLine(list, kFirstLine);
    const QRegularExpression stored(
        QStringLiteral("question %1 stored: work page \"0811\", picture \"([^\"]+)\"").arg(id));
    const QRegularExpression firstChat(QStringLiteral("question %1, %2: %3").arg(id).arg(kWriter, escaped(kFirstLine)));
    ASSERT_TRUE(server->waitForLog(firstChat, kClientDeadline)) << server->log().toStdString();
    const QString log = server->log();
    ASSERT_TRUE(stored.match(log).hasMatch());
    EXPECT_LT(stored.match(log).capturedStart(), firstChat.match(log).capturedStart()) << "request 8 before 0";
    const QString picture = stored.match(log).captured(1);
    const QFileInfo uploaded(ftp.root() + picture);
    ASSERT_TRUE(uploaded.exists()) << picture.toStdString();
    EXPECT_EQ(uploaded.size(), QFileInfo(launcher.binDir() + "/User Save/" + picture).size());
    EXPECT_LE(uploaded.lastModified().time(),
              logTime(log, QRegularExpression(QStringLiteral("received rqNewQuestion \\(8\\) privateID %1").arg(id))))
        << "the picture was complete on the file server before request 8 arrived";

    // The help desk's answer, as a bubble on the left below our line.
    ASSERT_TRUE(server->waitForLog(QRegularExpression(QStringLiteral("sent rqAnswer \\(1\\) privateID %1$").arg(id),
                                                      QRegularExpression::MultilineOption),
                                   kClientDeadline));
    EXPECT_TRUE(answerShownBelowOwnLine(list));

    // The second line carries the whole conversation so far.
    sendLine(list, kSecondLine);
    ASSERT_TRUE(server->waitForLog(
        QRegularExpression(QStringLiteral("question %1, %2: %3").arg(id).arg(kWriter, escaped(kSecondLine))),
        kClientDeadline));
    {
        devserver::KnowledgeStore store(databasePath().toStdString());
        const auto conversation = store.conversation(id);
        ASSERT_TRUE(conversation);
        const QStringList lines = ContextToChatLines(conversation->FContext);
        ASSERT_GE(lines.size(), 3);
        EXPECT_TRUE(lines[0].startsWith("u" + kWriter) && lines[0].endsWith(">" + kFirstLine))
            << lines[0].toStdString();
        EXPECT_TRUE(lines[1].startsWith(QStringLiteral("a상담원>"))) << lines[1].toStdString();
        EXPECT_TRUE(lines[2].startsWith("u" + kWriter) && lines[2].endsWith(">" + kSecondLine))
            << lines[2].toStdString();
    }

    // Ctrl+Z outside the message edit takes back only a box whose question has not gone out: this
    // one has, so its box and conversation stay. The message edit keeps Ctrl+Z for its own text,
    // so the user first clicks a free spot of the conversation, which leaves the edit (and the
    // panel open). A third line, written after the key, shows that the key has been handled.
    const auto freeSpot = groundSpot(list);
    ASSERT_TRUE(freeSpot) << "no free spot in the conversation";
    ASSERT_TRUE(driver->click(origin + *freeSpot));
    ASSERT_TRUE(driver->xdotool({"key", "ctrl+z"}));
    const QString thirdLine = QStringLiteral("지금 다시 해 볼게요");
    sendLine(list, thirdLine);
    ASSERT_TRUE(server->waitForLog(
        QRegularExpression(QStringLiteral("question %1, %2: %3").arg(id).arg(kWriter, escaped(thirdLine))),
        kClientDeadline));
    const QImage afterUndo = workArea();
    EXPECT_FALSE(boundsOf(afterUndo, workPicture->rect(), kChatGround).isNull()) << "the chat panel was closed";
    EXPECT_GT(differingPixels(afterUndo, *workPicture, QRect(kNewBox.left(), kNewBox.top() - 2, kNewBox.width(), 5)),
              kNewBox.width() / 2)
        << "the box's outline went with the undo";

    // Closing: goodbye to the help server, the writer's name in config.ini, the log saved.
    closeClient();
    EXPECT_TRUE(server->waitForLog(QRegularExpression("received rqDisconnect \\(30000\\)"), kClientDeadline));
    QFile config(launcher.configPath());
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(config.readAll());
    EXPECT_TRUE(written.startsWith("; the journey's installation\n[Server]\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("[Writer]") && written.contains("Name=" + kWriter)) << written.toStdString();
    const QString sessionLog = sessionLogs();
    EXPECT_TRUE(sessionLog.contains("CONNECTED!"));
    EXPECT_TRUE(sessionLog.contains("Added one item and left the 1 items.")) << sessionLog.toStdString();
    EXPECT_FALSE(sessionLog.contains("Delete one item")) << sessionLog.toStdString();
}

TEST_F(Journey, KnownQuestionsGetBadgesAndABadgeShowsItsConversation) {
    FtpTestServer ftp;
    const auto server = startSeededServer();
    writeConfig(server->port(), ftp.settings());
    startClient();
    ASSERT_TRUE(server->waitForLog(QRegularExpression("sent 4 known questions and rqKnowledgeEnd"), kClientDeadline));

    // Every seed item is found on the form, since the seed was cut from it: a badge above each.
    // The my-question panel stands over the picture's right part at start, where the second
    // badge goes: once the badges are placed, its menu button puts it away.
    const std::vector<QRect> boxes = seedBadgedBoxes();
    ASSERT_EQ(boxes.size(), 4U);
    ASSERT_TRUE(badgesAbove(boxes));
    const auto shown = driver->desktop->windowRect(overlay);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(driver->click(QPoint(shown->left + shown->width() - 31, shown->top + 87)));
    const QRect underPanel(700, 200, 200, 70); // the memo field: no known question there
    ASSERT_TRUE(waitUntil([&] { return differingPixels(workArea(), *workPicture, underPanel) < 50; }, kClientDeadline))
        << "the my-question panel did not go away";
    EXPECT_TRUE(badgesAbove(boxes));

    // Badge "2": the second item's box outlined; its conversation shows beside it once the
    // pointer moves onto the box.
    ASSERT_TRUE(driver->click(origin + badgeStrip(boxes[1]).center()));
    const QRect topEdge = boxes[1].adjusted(0, -2, 0, 2 - boxes[1].height());
    EXPECT_TRUE(waitUntil([&] { return differingPixels(workArea(), *workPicture, topEdge) > boxes[1].width() / 2; },
                          kClientDeadline))
        << "the second item's box is not outlined";
    const QPoint onBox = origin + boxes[1].center();
    ASSERT_TRUE(driver->xdotool({"mousemove", QString::number(onBox.x()), QString::number(onBox.y())}));
    QRect list;
    EXPECT_TRUE(waitUntil(
        [&] {
            list = boundsOf(workArea(), workPicture->rect(), kChatGround);
            return list.width() > 200 && !list.intersects(boxes[1]);
        },
        kClientDeadline))
        << "no conversation beside the second item's box";
    EXPECT_GT(boundsOf(workArea(), list, kAnswerBubble).width(), 40) << "no answer bubble";

    closeClient();
    EXPECT_TRUE(sessionLogs().contains(QRegularExpression("Bedge: 2, FPrivateID: 2\\b")));
}

TEST_F(Journey, TheHelpServerRestartedInTheMiddle) {
    FtpTestServer ftp;
    auto server = startServer(0);
    const std::uint16_t port = server->port();
    writeConfig(port, ftp.settings());
    startClient();
    ASSERT_TRUE(server->waitForLog(QRegularExpression("sent 0 known questions"), kClientDeadline));
    const std::int32_t id = drawBox(*server, kNewBox);
    ASSERT_NE(id, 0);
    const QRect list = waitForChatList();
    ASSERT_FALSE(list.isNull());
    sendLine(list, kFirstLine);
    ASSERT_TRUE(server->waitForLog(QRegularExpression(QStringLiteral("question %1, ").arg(id)), kClientDeadline));

    // A crash: nothing is said to the client. The new server has the old one's database.
    server->kill();
    server = startServer(port);
    ASSERT_TRUE(server->started());
    EXPECT_TRUE(server->waitForLog(QRegularExpression("sent 1 known questions and rqKnowledgeEnd"), kReconnectDeadline))
        << "no reconnection, or the stored question did not survive:\n"
        << server->log().toStdString();

    // The client goes on with the same question: the re-sent knowledge list leaves the open
    // question current, with its box and its chat panel, and the next line goes to it.
    const QRect again = waitForChatList();
    ASSERT_FALSE(again.isNull()) << "the reconnection closed the chat panel of the open question";
    EXPECT_TRUE(again.intersects(list)) << "the chat panel moved away from the open question";
    sendLine(again, kSecondLine);
    EXPECT_TRUE(server->waitForLog(
        QRegularExpression(QStringLiteral("question %1, %2: %3").arg(id).arg(kWriter, escaped(kSecondLine))),
        kClientDeadline))
        << server->log().toStdString();
    EXPECT_TRUE(server->waitForLog(QRegularExpression(QStringLiteral("sent rqAnswer \\(1\\) privateID %1").arg(id)),
                                   kClientDeadline));
    closeClient();
}

TEST_F(Journey, AHelpServerThatIsNotThereYet) {
    FtpTestServer ftp;
    const std::uint16_t port = unusedPort();
    writeConfig(port, ftp.settings());
    startClient();

    // The window answers while the connection attempts fail: a box drawn now is outlined and
    // gets its chat panel at once.
    ASSERT_TRUE(driver->drag(origin + kNewBox.topLeft(), origin + kNewBox.bottomRight() + QPoint(1, 1), 1));
    EXPECT_FALSE(waitForChatList().isNull()) << "the window did not answer the drag";
    EXPECT_GT(differingPixels(workArea(), *workPicture, QRect(kNewBox.left(), kNewBox.top() - 2, kNewBox.width(), 5)),
              kNewBox.width() / 2)
        << "the box is not outlined";

    const auto server = startServer(port);
    EXPECT_TRUE(server->waitForLog(QRegularExpression("received rqVersionOk \\(50004\\)"), kReconnectDeadline))
        << "the client did not connect once the server was there";
    closeClient();
}

TEST_F(Journey, TheFileServerDown) {
    FtpTestServer ftp;
    const FtpSettings files = ftp.settings();
    ftp.kill();
    const auto server = startServer(0);
    writeConfig(server->port(), files);
    startClient();
    ASSERT_TRUE(server->waitForLog(QRegularExpression("received rqVersionOk"), kClientDeadline));
    const std::int32_t id = drawBox(*server, kNewBox);
    ASSERT_NE(id, 0);
    const QRect list = waitForChatList();
    ASSERT_FALSE(list.isNull());
    sendLine(list, kFirstLine);

    // The question goes out without its picture on the file server; the log tells why.
    EXPECT_TRUE(server->waitForLog(QRegularExpression(QStringLiteral("question %1 stored: work page").arg(id)),
                                   kClientDeadline));
    EXPECT_TRUE(server->waitForLog(
        QRegularExpression(QStringLiteral("question %1, %2: %3").arg(id).arg(kWriter, escaped(kFirstLine))),
        kClientDeadline));
    closeClient();
    EXPECT_TRUE(sessionLogs().contains(QRegularExpression("\\[FileTransfer\\] .* failed: ")))
        << sessionLogs().toStdString();
}

} // namespace
} // namespace pelmo::test
