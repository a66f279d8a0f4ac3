// The real client over a real work program (Xvfb with openbox): knowledge sent by the help server
// and closed by request 50003 shows numbered badges on the top-left corners of the places where
// the stored fragments lie now, and the first item's box outlined; a click on badge "2" shows the second
// item on a fresh picture and is logged, with its private ID, in the log written at exit.
#include "ClientDriver.h"
#include "KnowledgeRecords.h"
#include "ScriptedPeer.h"
#include "X11TestDisplay.h"
#include "protocol/RequestCode.h"
#include "protocol/WireCodec.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace pelmo::test {
namespace {

using namespace std::chrono_literals;

constexpr QRgb kBadgeFill = 0xFFE0321E;
constexpr QRgb kOutline = 0xFF00008B; // the editor's starting colour
constexpr int kBadgeSide = 27;

class ClientKnowledge : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(launcher.install());
        QSettings config(launcher.configPath(), QSettings::IniFormat);
        config.setValue("Server/Port", peer.port());
        config.setValue("FileServer/Port", 1); // nothing is uploaded here
        config.sync();
        display = &X11TestDisplay::shared(WindowManager::Openbox);
        windows = std::make_unique<TestWindows>(*display);
        driver = std::make_unique<ClientDriver>(*display);
        ASSERT_NE(driver->desktop, nullptr);
    }

    void TearDown() override { ClientLauncher::stop(client); }

    void start() { ASSERT_TRUE(launcher.start(client, *display)); }

    /// Starts the client and waits until its overlay lies over `work` and it has connected; the
    /// overlay's rectangle, or nothing when that never happened.
    std::optional<ScreenRect> startOver(WindowHandle work) {
        if (!launcher.start(client, *display)) {
            return std::nullopt;
        }
        const WindowHandle overlay = driver->waitForWindow(ClientDriver::kOverlayTitle);
        std::optional<ScreenRect> shown;
        const bool over =
            overlay != 0 && waitUntil(
                                [&] {
                                    const auto outer = driver->desktop->windowRect(work);
                                    shown = driver->desktop->windowRect(overlay);
                                    return outer && shown && shown->left == outer->left && shown->top == outer->top;
                                },
                                15s);
        if (!over || !waitUntil([&] { return peer.acceptCount() > 0; }, 15s)) {
            return std::nullopt;
        }
        return shown;
    }

    QImage screen(const QRect& area) const {
        return driver->desktop->copyScreen({area.left(), area.top(), area.right() + 1, area.bottom() + 1})
            .value_or(QImage());
    }

    QStringList logLines() const {
        QStringList lines;
        const QString dir = launcher.logDir() + "/";
        for (const QString& name : QDir(dir).entryList({"*.log"}, QDir::Files)) {
            QFile file(dir + name);
            if (file.open(QIODevice::ReadOnly)) {
                lines += QString::fromUtf8(file.readAll()).split(QRegularExpression("\r?\n"));
            }
        }
        return lines;
    }

    QTemporaryDir root;
    ClientLauncher launcher{root.path()};
    test::ScriptedPeer peer;
    X11TestDisplay* display = nullptr;
    std::unique_ptr<TestWindows> windows;
    std::unique_ptr<ClientDriver> driver;
    QProcess client;
};

int count(const QImage& shot, const QRect& area, QRgb colour) {
    int n = 0;
    const QRect inside = area & shot.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            n += shot.pixel(x, y) == colour ? 1 : 0;
        }
    }
    return n;
}

// An outline along the box's top edge: most of the edge in the outline's colour.
bool outlined(const QImage& shot, const QRect& box) {
    return count(shot, QRect(box.left() + 6, box.top() - 1, box.width() - 12, 3), kOutline) > box.width() - 12;
}

TEST_F(ClientKnowledge, KnownQuestionsGetBadgesAndAClickOnBadgeTwoShowsTheSecond) {
    // The test pattern repeats every 256 pixels: the boxes lie in its first square, where each
    // fragment is found at one place only.
    const WindowHandle work = windows->open(60, 50, 700, 500, "pattern", "접수");
    const QRect client0 = windows->clientGeometry(work);
    const std::vector<QRect> onClient = {{20, 50, 70, 40}, {130, 70, 90, 30}, {40, 170, 110, 50}};
    const QImage before = screen(client0);
    ASSERT_FALSE(before.isNull());

    start();
    const WindowHandle overlay = driver->waitForWindow(ClientDriver::kOverlayTitle);
    ASSERT_NE(overlay, 0U);
    std::optional<ScreenRect> outer;
    std::optional<ScreenRect> shown;
    ASSERT_TRUE(waitUntil(
        [&] {
            outer = driver->desktop->windowRect(work);
            shown = driver->desktop->windowRect(overlay);
            return outer && shown && shown->left == outer->left && shown->top == outer->top;
        },
        15s))
        << "the overlay never lay over the work program";
    ASSERT_TRUE(waitUntil([&] { return peer.acceptCount() > 0; }, 15s)) << "no connection to the help server";
    const QPoint origin(shown->left, shown->top);

    // Three known questions, their fragments cut from the work program, then the end of the list.
    const std::int32_t ids[] = {7001, 7002, 7003};
    std::string lines;
    std::vector<QRect> boxes; // on the overlay's picture
    for (size_t i = 0; i < onClient.size(); ++i) {
        const QRect screenBox = onClient[i].translated(client0.topLeft());
        boxes.push_back(screenBox.translated(-origin));
        lines +=
            encodeQuestion(knowledgeQuestion(ids[i], {storedBox(boxes.back(), before.copy(onClient[i]))})) + "\r\n";
        lines += encodeQuestion(knowledgeConversation(ids[i], QStringLiteral("답변 %1").arg(ids[i]))) + "\r\n";
    }
    TQuestion end;
    end.FRequest = rqKnowledgeEnd;
    lines += encodeQuestion(end) + "\r\n";
    peer.send(lines);

    const QRect picture(0, 0, shown->width(), shown->height());
    QImage shot;
    std::vector<QRect> badges(boxes.size());
    const bool placed = waitUntil(
        [&] {
            shot = screen(picture.translated(origin));
            if (shot.isNull()) {
                return false;
            }
            for (size_t i = 0; i < boxes.size(); ++i) {
                const QRect corner(boxes[i].left() - kBadgeSide, boxes[i].top() - kBadgeSide, 2 * kBadgeSide,
                                   2 * kBadgeSide);
                badges[i] = boundsOf(shot, corner, kBadgeFill);
                if (badges[i].width() < kBadgeSide - 6) {
                    return false;
                }
            }
            return outlined(shot, boxes[0]);
        },
        30s);
    const QDir artifacts(PELMO_ARTIFACT_DIR);
    ASSERT_TRUE(artifacts.mkpath("."));
    shot.save(artifacts.filePath("knowledge_badges.png"));
    ASSERT_TRUE(placed) << "badges " << badges[0].width() << ", " << badges[1].width() << ", " << badges[2].width();
    // Each badge holds its box's corner, over the box's edges, its centre on the box.
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_TRUE(badges[i].contains(boxes[i].topLeft())) << "badge " << i + 1;
        EXPECT_LT(badges[i].left(), boxes[i].left()) << "badge " << i + 1;
        EXPECT_LT(badges[i].top(), boxes[i].top()) << "badge " << i + 1;
        EXPECT_TRUE(boxes[i].contains(badges[i].center())) << "badge " << i + 1;
    }
    EXPECT_FALSE(outlined(shot, boxes[1]));

    // Badge "2" is item 1's (tag 1).
    ASSERT_TRUE(driver->click(origin + badges[1].center()));
    EXPECT_TRUE(waitUntil(
        [&] {
            shot = screen(picture.translated(origin));
            return !shot.isNull() && outlined(shot, boxes[1]) && !outlined(shot, boxes[0]);
        },
        30s))
        << "item 1's box is not shown alone";
    shot.save(artifacts.filePath("knowledge_badge_clicked.png"));

    client.terminate();
    ASSERT_TRUE(client.waitForFinished(15000));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(logLines().filter("Bedge: ").join('|'), QStringLiteral("Bedge: 2, FPrivateID: %1").arg(ids[1]));
}

// A knowledge question whose content is not a JSON object.
TQuestion brokenQuestion(std::int32_t privateId) {
    TQuestion question = knowledgeQuestion(privateId, {});
    question.FContext = EncodeText(QStringLiteral("[\"not an object\"]"));
    return question;
}

// Knowledge is read while the list arrives: a question whose content does not read is still
// logged and skipped at the end of the list, and the questions around it get their badges.
TEST_F(ClientKnowledge, AQuestionThatDoesNotReadIsLoggedAndTheOthersGetBadges) {
    const WindowHandle work = windows->open(60, 50, 700, 500, "pattern", "접수");
    const QRect client0 = windows->clientGeometry(work);
    const QImage before = screen(client0);
    ASSERT_FALSE(before.isNull());
    const std::optional<ScreenRect> shown = startOver(work);
    ASSERT_TRUE(shown) << "the client never lay over the work program connected";
    const QPoint origin(shown->left, shown->top);

    const std::vector<QRect> onClient = {{20, 50, 70, 40}, {}, {40, 170, 110, 50}};
    const std::int32_t ids[] = {7101, 7102, 7103};
    std::string lines;
    std::vector<QRect> boxes;
    for (size_t i = 0; i < onClient.size(); ++i) {
        boxes.push_back(onClient[i].translated(client0.topLeft()).translated(-origin));
        const TQuestion question = i == 1
                                       ? brokenQuestion(ids[i])
                                       : knowledgeQuestion(ids[i], {storedBox(boxes.back(), before.copy(onClient[i]))});
        lines += encodeQuestion(question) + "\r\n";
        lines += encodeQuestion(knowledgeConversation(ids[i], QStringLiteral("답변"))) + "\r\n";
    }
    TQuestion end;
    end.FRequest = rqKnowledgeEnd;
    lines += encodeQuestion(end) + "\r\n";
    peer.send(lines);

    const QRect picture(0, 0, shown->width(), shown->height());
    QImage shot;
    const auto badgeAt = [&](const QRect& box) {
        return boundsOf(shot, QRect(box.left() - kBadgeSide, box.top() - kBadgeSide, 2 * kBadgeSide, 2 * kBadgeSide),
                        kBadgeFill);
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            shot = screen(picture.translated(origin));
            return !shot.isNull() && badgeAt(boxes[0]).width() >= kBadgeSide - 6 &&
                   badgeAt(boxes[2]).width() >= kBadgeSide - 6;
        },
        30s))
        << "the readable questions got no badges";

    client.terminate();
    ASSERT_TRUE(client.waitForFinished(15000));
    const QStringList skipped = logLines().filter("skipped");
    ASSERT_EQ(skipped.size(), 1) << skipped.join('|').toStdString();
    EXPECT_TRUE(skipped[0].contains(QStringLiteral("request 50000 for private ID %1 skipped").arg(ids[1])))
        << skipped[0].toStdString();
}

} // namespace
} // namespace pelmo::test
