// The knowledge display on the real picture area, driven through the real dispatcher on a
// reader thread of its own, with knowledge made by the product's own writers (offscreen).
#include "overlay/KnowledgeDisplay.h"

#include "KnowledgeRecords.h"
#include "RecordingEffects.h"
#include "TestSession.h"
#include "capture/platform/DesktopServicesNull.h"
#include "chat/ChatContent.h"
#include "chat/ChatPanelServices.h"
#include "chat/ChatView.h"
#include "chat/FileTransfer.h"
#include "chat/TUIThread.h"
#include "chat/TfrmChat.h"
#include "common/PictureFile.h"
#include "overlay/OverlayView.h"
#include "overlay/OverlayWorkspace.h"
#include "overlay/WindowDrag.h"
#include "overlay/WindowEffects.h"
#include "protocol/ReceiveDispatcher.h"

#include <QAction>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace pelmo::test {
namespace {

using namespace std::chrono_literals;

/// A form of sixteen buttons, each with its own caption, and a few fields, as the work program
/// would show it, rendered offscreen. `buttonRect(i)` is where button i lies.
class WorkProgramForm {
public:
    static constexpr int kButtons = 16;

    WorkProgramForm() {
        m_form.resize(800, 600);
        auto* grid = new QGridLayout(&m_form);
        for (int i = 0; i < kButtons; ++i) {
            auto* button = new QPushButton(QStringLiteral("업무 %1 처리").arg(i + 1), &m_form);
            button->setMinimumSize(150, 44);
            grid->addWidget(button, i / 4, i % 4);
            m_buttons.push_back(button);
        }
        for (int i = 0; i < 4; ++i) {
            grid->addWidget(new QLineEdit(QStringLiteral("입력란 %1").arg(i + 1), &m_form), 4, i);
        }
        m_form.ensurePolished();
        m_picture = m_form.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    const QImage& picture() const { return m_picture; }
    QRect buttonRect(int i) const { return m_buttons[static_cast<size_t>(i)]->geometry(); }

private:
    QWidget m_form;
    std::vector<QPushButton*> m_buttons;
    QImage m_picture;
};

class QuietLink final : public LinkControl {
public:
    bool SendMsg(TQuestion&, SendReport) override { return true; }
    void stopReadingAndDisconnect() override {}
};

/// Keeps every record handed to it, each reported written.
class KeepingLink final : public LinkControl {
public:
    bool SendMsg(TQuestion& question, SendReport report) override {
        {
            const std::lock_guard lock(m_mutex);
            m_sent.push_back(question);
        }
        if (report) {
            report(SendOutcome::Written);
        }
        return true;
    }
    void stopReadingAndDisconnect() override {}
    std::vector<TQuestion> sent() const {
        const std::lock_guard lock(m_mutex);
        return m_sent;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<TQuestion> m_sent;
};

/// What the chat panel uses: the session's registry and boxes, a link that keeps what is sent
/// and a file server that refuses every connection (a picture that cannot go up still lets the
/// question go out).
class PanelServices {
public:
    PanelServices(ClientSession& session, std::function<void()> addNewBadge)
        : services{link,
                   session.Questions,
                   session.Drawing,
                   transfers,
                   desktop,
                   log,
                   session.Folders.UserSaveDir,
                   session.Folders.DownloadDir,
                   [] { return QStringLiteral("홍길동"); },
                   [] { return QStringLiteral("0811"); },
                   [&session] { return session.ScreenCapture.Bitmap(); },
                   std::move(addNewBadge),
                   [] { return false; },
                   {}} {}

    KeepingLink link;
    DesktopServicesNull desktop;
    MemoryLog log;
    FileTransfer transfers{refusingFileServer(), log};
    ChatPanelServices services;

private:
    static FtpSettings refusingFileServer() {
        FtpSettings settings;
        settings.port = 1; // nothing listens there on loopback
        return settings;
    }
};

// An item's boxes: the buttons whose pictures it stores, or -1 for a picture no screen shows.
struct Item {
    std::int32_t privateId;
    std::vector<int> buttons;
};

class KnowledgeDisplayTest : public ::testing::Test {
protected:
    KnowledgeDisplayTest() {
        window.resize(800, 600);
        new QVBoxLayout(&settings);
        new QVBoxLayout(&debug);
        view.showPicture(session.ScreenCapture.Bitmap());
        workspace.addBaseEntry();
        effects.attachKnowledge(display);
        effects.attachChat(*workspace.frmChat1, updater, session.Drawing);
        // Never shown: Qt's painter hands large draws to a thread pool of its own, whose locking
        // the thread checker cannot see. The running client's test looks at the painted badges.
    }
    ~KnowledgeDisplayTest() override { effects.releaseWaits(); }

    std::vector<TQuestion> records(const std::vector<Item>& items) const {
        std::vector<TQuestion> list;
        for (const Item& item : items) {
            std::vector<QString> boxes;
            for (const int b : item.buttons) {
                const QRect where = b >= 0 ? form.buttonRect(b) : QRect(5, 5, 90, 30);
                const QImage fragment = b >= 0 ? form.picture().copy(where) : absentFragment(90, 30, 7);
                boxes.push_back(storedBox(where, fragment));
            }
            list.push_back(knowledgeQuestion(item.privateId, boxes));
            list.push_back(knowledgeConversation(item.privateId, QStringLiteral("답변 %1").arg(item.privateId)));
        }
        TQuestion end;
        end.FRequest = rqKnowledgeEnd;
        list.push_back(end);
        return list;
    }

    // What each connection brings: the version check, then the knowledge list again.
    std::vector<TQuestion> reconnection(const std::vector<Item>& items) const {
        TQuestion check;
        check.FRequest = rqVersionCheck;
        check.FPrivateID = 77; // the server names the connection
        check.FFileVersion = QStringLiteral("1.0.0.95");
        std::vector<TQuestion> list{check};
        for (TQuestion& record : records(items)) {
            list.push_back(std::move(record));
        }
        return list;
    }

    // As the reader delivers them: on a thread of its own, one record after the other, while the
    // UI thread goes on answering events.
    void receive(std::vector<TQuestion> list) {
        std::atomic<bool> done{false};
        std::thread reader([&] {
            for (TQuestion& record : list) {
                dispatcher.dispatch(std::move(record));
            }
            done = true;
        });
        const bool finished = pumpUntil([&] { return done.load(); }, 180s);
        reader.join();
        ASSERT_TRUE(finished);
    }

    KnowledgeBadge* badge(const QString& name) const { return view.imgView->findChild<KnowledgeBadge*>(name); }

    // The badge showing `text` sits on the button's top-left corner, over its edges: it holds the
    // corner, its centre lies on the button, and it covers more of that button than of any other.
    void expectBadgeOver(const QString& name, const QString& text, int tag, int button) const {
        const KnowledgeBadge* b = badge(name);
        ASSERT_NE(b, nullptr);
        const QRect box = form.buttonRect(button);
        EXPECT_EQ(b->text(), text);
        EXPECT_EQ(b->tag(), tag);
        expectOnCorner(b->geometry(), box, name.toStdString());
        const auto covered = [&](const QRect& r) {
            const QRect both = b->geometry() & r;
            return both.isEmpty() ? 0 : both.width() * both.height();
        };
        for (int other = 0; other < WorkProgramForm::kButtons; ++other) {
            if (other != button) {
                EXPECT_GT(covered(box), 2 * covered(form.buttonRect(other))) << name.toStdString() << " " << other;
            }
        }
    }

    static void expectOnCorner(const QRect& badgeRect, const QRect& box, const std::string& what) {
        EXPECT_TRUE(badgeRect.contains(box.topLeft())) << what;
        EXPECT_LT(badgeRect.left(), box.left()) << what << ": over the left edge";
        EXPECT_LT(badgeRect.top(), box.top()) << what << ": over the top edge";
        EXPECT_TRUE(box.contains(badgeRect.center())) << what;
    }

    // The display shows an outline along the top edge of the rectangle.
    bool outlined(const QRect& box) const {
        const QImage& shown = view.imgView->picture();
        const QRgb outline = qRgb(0, 0, 139);
        int hits = 0;
        for (int x = box.left() + 10; x < box.right() - 10; ++x) {
            hits += (shown.pixel(x, box.top()) & 0xFFFFFF) == (outline & 0xFFFFFF) ? 1 : 0;
        }
        return hits > (box.width() - 20) / 2;
    }

    OverlayEditor& editor() const { return *workspace.editor; }

    WorkProgramForm form;
    TestSession testSession{form.picture()};
    ClientSession& session = testSession.session;
    // Before the window: the chat panel inside it logs to these services when it goes.
    PanelServices chat{session, [this] { display.addNewBadge(); }};
    QWidget window;
    WindowEffects effects{window, session};
    ClientSession::Attachment attachment = session.attachWindow(effects);
    OverlayView view{window};
    WindowDrag drag{window};
    QWidget settings;
    QGroupBox debug;
    OverlayWorkspace workspace{
        window,   *view.imgView, {view.SidebarTop, view.SidebarBottom, view.SidebarLeft, view.SidebarRight},
        drag,     session,       attachment.connection(),
        settings, debug,         chat.services};
    KnowledgeDisplay display{session, workspace, *view.imgView};
    TUIThread updater{*workspace.frmChat1, session.Log};
    QuietLink link;
    MemoryLog log;
    ReceiveDispatcher dispatcher{session.Questions, effects, link, log, "1.0.0.95", GetLastMsg};
};

TEST_F(KnowledgeDisplayTest, ThePoolStartsOutOfSightInItsChildOrder) {
    QStringList names;
    for (const KnowledgeBadge* b : display.badges().badges()) {
        names << b->objectName();
        EXPECT_EQ(b->x(), BadgePool::kStartX);
        EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
    }
    EXPECT_EQ(names, QStringList({"tmsfmxbdg1", "tmsfmxbdg10", "tmsfmxbdg2", "tmsfmxbdg3", "tmsfmxbdg4", "tmsfmxbdg5",
                                  "tmsfmxbdg6", "tmsfmxbdg7", "tmsfmxbdg8", "tmsfmxbdg9", "tmsfmxbdgAlret"}));
    EXPECT_EQ(badge("tmsfmxbdg10")->tag(), 9);
    EXPECT_EQ(badge("tmsfmxbdg10")->text(), "10");
    EXPECT_EQ(badge("tmsfmxbdg3")->size(), QSize(27, 27));
    EXPECT_EQ(badge("tmsfmxbdgAlret")->size(), QSize(5, 20));
    EXPECT_TRUE(badge("tmsfmxbdgAlret")->isHidden());
    workspace.editor->btnNewClick(); // a new question hides the badges, a discarded drag shows them
    EXPECT_TRUE(badge("tmsfmxbdg1")->isHidden());
    workspace.editor->imgViewMouseDown(Qt::LeftButton, 10, 10);
    workspace.editor->imgViewMouseUp(12, 12);
    EXPECT_FALSE(badge("tmsfmxbdg1")->isHidden());
    EXPECT_TRUE(badge("tmsfmxbdgAlret")->isHidden());
}

TEST_F(KnowledgeDisplayTest, ThreeFoundItemsGetBadgesAndTheFirstIsShown) {
    receive(records({{301, {0, 5}}, {302, {6}}, {303, {9, 10}}}));

    expectBadgeOver("tmsfmxbdg1", "1", 0, 0);
    expectBadgeOver("tmsfmxbdg2", "2", 1, 6);
    expectBadgeOver("tmsfmxbdg3", "3", 2, 9);
    EXPECT_EQ(badge("tmsfmxbdg4")->x(), BadgePool::kStartX);
    EXPECT_EQ(session.BadgeCounter, 3);

    // Item 0: both boxes outlined where they are now, its answer waiting in the hidden panel.
    ASSERT_EQ(session.Drawing.DrawList.size(), 3);
    EXPECT_TRUE(outlined(form.buttonRect(0)));
    EXPECT_TRUE(outlined(form.buttonRect(5)));
    EXPECT_FALSE(outlined(form.buttonRect(6)));
    const TRectF last = session.Drawing.CurrentDrawInfo->FMyRect;
    EXPECT_EQ(last.Left, static_cast<float>(form.buttonRect(5).left()));
    EXPECT_EQ(last.Bottom, static_cast<float>(form.buttonRect(5).bottom()));
    EXPECT_TRUE(workspace.frmChat1->isHidden());
    ASSERT_EQ(workspace.frmChat1->chatView()->bubbleCount(), 2);
    EXPECT_EQ(workspace.frmChat1->chatView()->bubbleAt(1).text, "답변 301");
    EXPECT_FALSE(editor().actUndo()->isEnabled());

    // The dispatcher's part: the first boxes recorded, item 0 current, the display saved.
    EXPECT_EQ(session.Questions.questionAt(2)->FFirstLeft, static_cast<float>(form.buttonRect(6).left()));
    EXPECT_EQ(session.Questions.currentQuestionIndex(), 0);
    EXPECT_EQ(session.Questions.currentPrivateId(), 301);
    EXPECT_EQ(decodePictureFile(editor().FBitmapStream()), view.imgView->picture());
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();

    // Moving onto the shown box opens the panel with the answer.
    const QPoint onBox = form.buttonRect(5).center();
    editor().imgViewMouseMove(static_cast<float>(onBox.x()), static_cast<float>(onBox.y()));
    EXPECT_FALSE(workspace.frmChat1->isHidden());
}

TEST_F(KnowledgeDisplayTest, AnItemNotFoundGetsNoBadgeAndAnEmptyRectangle) {
    receive(records({{301, {0}}, {302, {-1}}, {303, {9}}}));
    expectBadgeOver("tmsfmxbdg1", "1", 0, 0);
    expectBadgeOver("tmsfmxbdg2", "2", 2, 9);
    EXPECT_EQ(badge("tmsfmxbdg3")->x(), BadgePool::kStartX);
    const TQuestion missing = *session.Questions.questionAt(2);
    EXPECT_EQ(TRectF({missing.FFirstLeft, missing.FFirstTop, missing.FFirstRight, missing.FFirstBottom}), TRectF{});
}

TEST_F(KnowledgeDisplayTest, AnEmptyListChangesNothing) {
    const QImage before = view.imgView->picture();
    TQuestion end;
    end.FRequest = rqKnowledgeEnd;
    receive({end});
    EXPECT_EQ(session.BadgeCounter, 0);
    EXPECT_EQ(session.Drawing.DrawList.size(), 1);
    EXPECT_EQ(view.imgView->picture(), before);
    EXPECT_EQ(session.Questions.currentQuestionIndex(), -1);
}

TEST_F(KnowledgeDisplayTest, TwelveFoundItemsUseUpTheTenBadges) {
    std::vector<Item> items;
    for (int i = 0; i < 12; ++i) {
        items.push_back({400 + i, {i}});
    }
    receive(records(items));
    for (int i = 0; i < 10; ++i) {
        expectBadgeOver(QStringLiteral("tmsfmxbdg%1").arg(i + 1), QString::number(i + 1), i, i);
    }
    EXPECT_EQ(session.BadgeCounter, 12);
    // Nothing is placed over the last two.
    for (const KnowledgeBadge* b : display.badges().badges()) {
        EXPECT_LT(b->tag(), 10);
    }
}

TEST_F(KnowledgeDisplayTest, ClickingABadgeShowsItsItemOnAFreshPictureAndLogsIt) {
    receive(records({{301, {0, 5}}, {302, {6}}, {303, {9, 10}}}));
    workspace.frmChat1->messageEdit()->setText(QStringLiteral("쓰던 글"));

    QTest::mouseClick(badge("tmsfmxbdg3"), Qt::LeftButton);

    EXPECT_EQ(session.Questions.currentQuestionIndex(), 2);
    EXPECT_EQ(session.Questions.currentPrivateId(), 303);
    EXPECT_TRUE(outlined(form.buttonRect(9)));
    EXPECT_TRUE(outlined(form.buttonRect(10)));
    EXPECT_FALSE(outlined(form.buttonRect(0))) << "the picture starts afresh";
    ASSERT_EQ(session.Drawing.DrawList.size(), 3);
    EXPECT_EQ(editor().undoLimit(), 3);
    EXPECT_FALSE(editor().actUndo()->isEnabled());
    EXPECT_TRUE(workspace.frmChat1->messageEdit()->text().isEmpty());
    EXPECT_EQ(workspace.frmChat1->chatView()->bubbleAt(1).text, "답변 303");
    EXPECT_EQ(session.Log.lines().filter("Bedge: ").last(), "Bedge: 3, FPrivateID: 303");
}

TEST_F(KnowledgeDisplayTest, AClickWhoseTagHasNoItemShowsNothingButIsLogged) {
    receive(records({{301, {0}}}));
    const int shown = static_cast<int>(session.Drawing.DrawList.size());
    QTest::mouseClick(badge("tmsfmxbdg5"), Qt::LeftButton); // never placed: tag 4
    EXPECT_EQ(session.Drawing.DrawList.size(), shown);
    EXPECT_EQ(session.Log.lines().filter("Bedge: ").last(), "Bedge: 5, FPrivateID: 301");
}

TEST_F(KnowledgeDisplayTest, ANewQuestionTakesTheNextBadgeOverItsBox) {
    receive(records({{301, {0}}}));
    session.Questions.setCurrentQuestionIndex(1);
    session.Drawing.CurrentDrawInfo->FMyRect = {100, 300, 200, 340};
    display.addNewBadge();
    const KnowledgeBadge* b = badge("tmsfmxbdg2");
    EXPECT_EQ(b->text(), "2");
    EXPECT_EQ(b->tag(), 1);
    EXPECT_EQ(b->geometry(), QRect(94, 294, 27, 27));

    // At 125 % the badges are a quarter larger, on the corner as before.
    session.ScreenScalePercent = 125;
    display.addNewBadge();
    EXPECT_EQ(badge("tmsfmxbdg3")->geometry(), QRect(92, 292, 34, 34));
}

// A box at the picture's edges keeps its badge on the picture, over the box's corner.
TEST_F(KnowledgeDisplayTest, ABadgeStaysInsideThePicture) {
    const QSize picture = view.imgView->size();
    ASSERT_EQ(picture, form.picture().size());
    struct Case {
        TRectF box;
        QRect badge;
    };
    const Case cases[] = {
        {{0, 0, 80, 40}, {0, 0, 27, 27}},
        {{3, 2, 80, 40}, {0, 0, 27, 27}},
        {{790, 590, 799, 599}, {773, 573, 27, 27}},
        {{200, 590, 300, 599}, {194, 573, 27, 27}},
    };
    int counter = 0;
    for (const Case& c : cases) {
        KnowledgeBadge& b = *display.badges().badges().front();
        BadgePool::place(b, c.box, QStringLiteral("1"), 0);
        ++counter;
        EXPECT_EQ(b.geometry(), c.badge) << counter;
        EXPECT_TRUE(QRect(QPoint(0, 0), picture).contains(b.geometry())) << counter;
    }
}

// The pool is made before the display scale is known; grown for 150 or 200 %, a badge waiting
// at its old place 40 pixels left of the picture reached into it (a red half-disc in the
// corner, whose click ran a badge click).
TEST_F(KnowledgeDisplayTest, BadgesGrownForTheScaleStayOutOfSight) {
    receive(records({{301, {0}}}));
    for (const int scale : {150, 200}) {
        display.badges().setScalePercent(scale);
        for (const KnowledgeBadge* b : display.badges().badges()) {
            if (!b->placed()) {
                EXPECT_LT(b->geometry().right(), 0) << scale << " " << b->objectName().toStdString();
            }
        }
    }
    // A badge put away after it was placed goes as far out.
    KnowledgeBadge& first = *badge("tmsfmxbdg1");
    BadgePool::putAway(first);
    EXPECT_LT(first.geometry().right(), 0);
    EXPECT_EQ(first.focusPolicy(), Qt::NoFocus) << "a badge out of sight is out of the Tab chain";
}

TEST_F(KnowledgeDisplayTest, ABoxThatDoesNotReadIsLoggedAndTheOthersStillGetBadges) {
    std::vector<TQuestion> list = records({{301, {0}}, {302, {6}}, {303, {9}}});
    list[2].FContext = EncodeText(QStringLiteral("[\"not an object\"]"));
    receive(list);
    expectBadgeOver("tmsfmxbdg1", "1", 0, 0);
    expectBadgeOver("tmsfmxbdg2", "2", 2, 9);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].contains("request 50000 for private ID 302 skipped")) << log.lines()[0].toStdString();
}

// The shown item's boxes are read once, for its badge and its outlines: a later box that does not
// read leaves the first box's badge and rectangle, and ends the step through the reader's error path.
TEST_F(KnowledgeDisplayTest, AShownItemWhoseSecondBoxDoesNotReadKeepsItsBadge) {
    std::vector<TQuestion> list = records({{301, {0}}, {302, {6}}});
    const QRect first = form.buttonRect(0);
    list[0] = knowledgeQuestion(301, {storedBox(first, form.picture().copy(first)), QStringLiteral("not a box")});
    receive(list);
    expectBadgeOver("tmsfmxbdg1", "1", 0, 0);
    expectBadgeOver("tmsfmxbdg2", "2", 1, 6);
    EXPECT_EQ(session.Questions.questionAt(0)->FFirstLeft, static_cast<float>(first.left()));
    EXPECT_EQ(session.Drawing.DrawList.size(), 1) << "no outline of a half-read item";
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].contains("request 50003 for private ID 0 skipped")) << log.lines()[0].toStdString();
}

// Each re-take of a placed badge is the badge pool's rule: the first badge, in child order,
// whose tag equals the counter. Placing item 2 over tag 1's badge makes it the one taken next.
TEST_F(KnowledgeDisplayTest, APlacedBadgeIsTakenAgainWhenItsNewTagEqualsTheCounter) {
    receive(records({{301, {0}}, {302, {-1}}, {303, {9}}, {304, {12}}}));
    expectBadgeOver("tmsfmxbdg1", "1", 0, 0);
    expectBadgeOver("tmsfmxbdg2", "3", 3, 12);
    EXPECT_EQ(badge("tmsfmxbdg3")->x(), BadgePool::kStartX);
    EXPECT_EQ(session.BadgeCounter, 3);
}

// Every connection brings the list again. Item 0 is shown anew on the bare picture each time, so
// its boxes are held once (before, each display added them again: 15 connections held 32 boxes,
// each with its own picture), and the panel holds its answer once.
TEST_F(KnowledgeDisplayTest, TheListOnEveryConnectionShowsItemZeroOnceOnTheBarePicture) {
    const std::vector<Item> items{{301, {0, 5}}, {302, {6}}};
    receive(records(items));
    const QImage shown = view.imgView->picture();
    for (int connection = 0; connection < 15; ++connection) {
        receive(reconnection(items));
    }
    EXPECT_EQ(session.Drawing.DrawList.size(), 3);
    EXPECT_EQ(editor().undoLimit(), 3);
    EXPECT_FALSE(editor().actUndo()->isEnabled());
    EXPECT_EQ(view.imgView->picture(), shown);
    EXPECT_EQ(decodePictureFile(editor().FBitmapStream()), shown);
    EXPECT_EQ(workspace.frmChat1->chatView()->bubbleCount(), 2);
    EXPECT_EQ(session.Questions.currentPrivateId(), 301);

    // After a badge click the next connection shows item 0 again, item 1's box gone.
    QTest::mouseClick(badge("tmsfmxbdg2"), Qt::LeftButton);
    receive(reconnection(items));
    EXPECT_EQ(session.Drawing.DrawList.size(), 3);
    EXPECT_TRUE(outlined(form.buttonRect(0)));
    EXPECT_FALSE(outlined(form.buttonRect(6)));
    EXPECT_EQ(session.Questions.currentQuestionIndex(), 0);
    EXPECT_EQ(session.Questions.currentPrivateId(), 301);
}

// The same list over four connections keeps the badges of the first display (before: 4-6, 7-9,
// 10, then none) and leaves the pool to the user's own questions.
TEST_F(KnowledgeDisplayTest, TheSameListOnEveryConnectionKeepsItsBadgesAndLeavesThePoolToNewQuestions) {
    const std::vector<Item> items{{301, {0}}, {302, {6}}, {303, {9}}};
    receive(records(items));
    for (int connection = 0; connection < 4; ++connection) {
        receive(reconnection(items));
    }
    expectBadgeOver("tmsfmxbdg1", "1", 0, 0);
    expectBadgeOver("tmsfmxbdg2", "2", 1, 6);
    expectBadgeOver("tmsfmxbdg3", "3", 2, 9);
    EXPECT_EQ(badge("tmsfmxbdg4")->x(), BadgePool::kStartX);
    EXPECT_EQ(session.BadgeCounter, 3);

    session.Questions.setCurrentQuestionIndex(3);
    session.Drawing.CurrentDrawInfo->FMyRect = TRectF{100, 300, 200, 340};
    display.addNewBadge();
    EXPECT_EQ(badge("tmsfmxbdg4")->text(), "4");
    EXPECT_EQ(badge("tmsfmxbdg4")->tag(), 3);
    expectOnCorner(badge("tmsfmxbdg4")->geometry(), QRect(100, 300, 101, 41), "tmsfmxbdg4");
}

// The user is writing about a box of their own when the connection is made again: the question
// stays current with its box and its open panel, the help desk's answer shows as a bubble and
// the next line goes to the same question. Before, the display put item 0 in its place.
TEST_F(KnowledgeDisplayTest, AReconnectionKeepsTheQuestionBeingWritten) {
    const std::vector<Item> items{{301, {0, 5}}, {302, {6}}};
    receive(records(items));

    const QRect own = form.buttonRect(14);
    editor().imgViewMouseDown(Qt::LeftButton, static_cast<float>(own.left()), static_cast<float>(own.top()));
    editor().imgViewMouseUp(static_cast<float>(own.right()), static_cast<float>(own.bottom()));
    TQuestion idReply;
    idReply.FRequest = rqPrivateId;
    idReply.FPrivateID = 900;
    receive({idReply});
    TfrmChat& panel = *workspace.frmChat1;
    panel.messageEdit()->setText(QStringLiteral("주소 칸이 안 보여요"));
    panel.btnSendClick(nullptr);
    ASSERT_TRUE(pumpUntil([&] { return chat.link.sent().size() == 2; }, 60s)) << "the question never went out";
    ASSERT_EQ(session.Questions.indexOf(900), std::optional<std::size_t>(2));
    TDrawInfo* box = session.Drawing.CurrentDrawInfo;
    const int bubbles = panel.chatView()->bubbleCount();

    receive(reconnection(items));

    EXPECT_EQ(session.Questions.currentPrivateId(), 900);
    EXPECT_EQ(session.Questions.currentQuestionIndex(), 2);
    EXPECT_EQ(session.Drawing.CurrentDrawInfo, box);
    EXPECT_EQ(session.Drawing.DrawList.size(), 2);
    EXPECT_FALSE(panel.isHidden());
    EXPECT_EQ(panel.chatView()->bubbleCount(), bubbles);
    // The list now holds the user's question too: every question keeps the badge it had.
    expectBadgeOver("tmsfmxbdg1", "1", 0, 0);
    expectBadgeOver("tmsfmxbdg2", "2", 1, 6);
    expectBadgeOver("tmsfmxbdg3", "3", 2, 14);
    EXPECT_EQ(badge("tmsfmxbdg4")->x(), BadgePool::kStartX);

    DrawingState gesture;
    TDrawInfo conversation(gesture, 0, 0, 10, 10);
    conversation.FFirstTime = false; // the lines, not the picture
    conversation.AddMsg(box->FMsgList.first());
    conversation.AddMsg(QStringLiteral("a상담원>오후 02:06>주소 칸은 아래에 있습니다"));
    TQuestion answer;
    answer.FRequest = rqAnswer;
    answer.FPrivateID = 900;
    answer.FContext = MakeChatContent(conversation);
    receive({answer});
    ASSERT_TRUE(pumpUntil([&] { return panel.chatView()->bubbleCount() == bubbles + 1; }, 30s));
    EXPECT_EQ(panel.chatView()->bubbleAt(bubbles).text, "주소 칸은 아래에 있습니다");

    panel.messageEdit()->setText(QStringLiteral("찾았어요"));
    panel.btnSendClick(nullptr);
    ASSERT_TRUE(pumpUntil([&] { return chat.link.sent().size() == 3; }, 30s));
    const TQuestion line = chat.link.sent().back();
    EXPECT_EQ(line.FRequest, rqChat);
    EXPECT_EQ(line.FPrivateID, 900);
    const QStringList lines = ContextToChatLines(line.FContext);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("주소 칸이 안 보여요")));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("찾았어요")));
}

// Counts the pointer moves that reach a widget.
class InputCounter final : public QObject {
public:
    int moves = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        moves += event->type() == QEvent::MouseMove ? 1 : 0;
        return false;
    }
};

// The window's effects with the time the reader spent reading and searching.
class TimedEffects final : public DispatchEffects {
public:
    explicit TimedEffects(DispatchEffects& inner) : m_inner(inner) {}
    bool managerMode() const override { return m_inner.managerMode(); }
    QString writerFieldText() const override { return m_inner.writerFieldText(); }
    QString workPage() const override { return m_inner.workPage(); }
    void addChatBubble(ChatSide side, const QString& line) override { m_inner.addChatBubble(side, line); }
    void addAnswerToCurrentBox(const QString& line) override { m_inner.addAnswerToCurrentBox(line); }
    void storeReceivedPicture(const QString& text) override { m_inner.storeReceivedPicture(text); }
    std::unique_ptr<KnowledgeFound> findKnowledge(const std::vector<KnowledgeQuestion>& questions,
                                                  int shownTag) override {
        searchStart = Clock::now();
        auto found = m_inner.findKnowledge(questions, shownTag);
        searchEnd = Clock::now();
        return found;
    }
    void showKnowledge(std::unique_ptr<KnowledgeFound> found) override { m_inner.showKnowledge(std::move(found)); }
    void handOffUpdate() override { m_inner.handOffUpdate(); }
    void clearChatView() override { m_inner.clearChatView(); }

    using Clock = std::chrono::steady_clock;
    Clock::time_point searchStart; ///< written by the reader before the UI thread reads it (joined)
    Clock::time_point searchEnd;

private:
    DispatchEffects& m_inner;
};

// While the reader reads and searches, the UI thread goes on: a timer keeps firing and pointer
// moves keep reaching the picture. Fragments that no screen shows take the longest search.
TEST_F(KnowledgeDisplayTest, TheWindowKeepsAnsweringWhileTheFragmentsAreSearched) {
    TimedEffects timed(effects);
    ReceiveDispatcher timedDispatcher{session.Questions, timed, link, log, "1.0.0.95", GetLastMsg};
    std::vector<TQuestion> list;
    for (int i = 0; i < 40; ++i) {
        const QImage fragment = absentFragment(60 + 7 * i, 30 + 5 * i, static_cast<quint32>(i + 1));
        list.push_back(
            knowledgeQuestion(500 + i, {storedBox(QRect(0, 0, fragment.width(), fragment.height()), fragment)}));
        list.push_back(knowledgeConversation(500 + i, QStringLiteral("답변")));
    }
    for (const Item& item : std::vector<Item>{{600, {3}}, {601, {7}}}) {
        const QImage fragment = form.picture().copy(form.buttonRect(item.buttons[0]));
        list.push_back(knowledgeQuestion(item.privateId, {storedBox(form.buttonRect(item.buttons[0]), fragment)}));
        list.push_back(knowledgeConversation(item.privateId, QStringLiteral("답변")));
    }
    TQuestion end;
    end.FRequest = rqKnowledgeEnd;
    list.push_back(end);

    // Each beat posts a pointer move to the picture; the beat counts when the picture has it.
    std::vector<TimedEffects::Clock::time_point> beats;
    InputCounter input;
    view.imgView->installEventFilter(&input);
    QTimer heartbeat;
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        if (input.moves > static_cast<int>(beats.size())) {
            beats.push_back(TimedEffects::Clock::now());
        }
        QCoreApplication::postEvent(view.imgView,
                                    new QMouseEvent(QEvent::MouseMove, QPointF(700, 500), QPointF(700, 500),
                                                    Qt::NoButton, Qt::NoButton, Qt::NoModifier));
    });
    heartbeat.start();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (TQuestion& record : list) {
            timedDispatcher.dispatch(std::move(record));
        }
        done = true;
    });
    const bool finished = pumpUntil([&] { return done.load(); }, 300s);
    reader.join();
    heartbeat.stop();
    ASSERT_TRUE(finished);
    expectBadgeOver("tmsfmxbdg1", "1", 40, 3);
    expectBadgeOver("tmsfmxbdg2", "2", 41, 7);

    const auto search = timed.searchEnd - timed.searchStart;
    ASSERT_GT(search, 200ms) << "too little work to tell a busy window from a free one";
    std::vector<TimedEffects::Clock::time_point> during{timed.searchStart};
    for (const auto beat : beats) {
        if (beat > timed.searchStart && beat < timed.searchEnd) {
            during.push_back(beat);
        }
    }
    during.push_back(timed.searchEnd);
    TimedEffects::Clock::duration longestGap{};
    for (size_t i = 1; i < during.size(); ++i) {
        longestGap = std::max(longestGap, during[i] - during[i - 1]);
    }
    // A window that searched on its own thread would stand still for the whole search.
    EXPECT_GE(during.size(), 4U);
    EXPECT_LT(longestGap, search / 2) << "longest gap "
                                      << std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count()
                                      << " ms in a search of "
                                      << std::chrono::duration_cast<std::chrono::milliseconds>(search).count() << " ms";
}

// Closing releases a reader that waits for the window, so the window can wait for the reader.
TEST_F(KnowledgeDisplayTest, ClosingReleasesAReaderWaitingForTheWindow) {
    std::vector<TQuestion> list = records({{301, {0}}});
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (TQuestion& record : list) {
            dispatcher.dispatch(std::move(record));
        }
        done = true;
    });
    // The UI thread answers nothing here, as while it joins the reader.
    effects.releaseWaits();
    reader.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(log.lines().filter("request 50003 for private ID 0 skipped: the window closed").size(), 1)
        << log.lines().join('\n').toStdString();
    EXPECT_EQ(session.BadgeCounter, 0);
}

} // namespace
} // namespace pelmo::test
