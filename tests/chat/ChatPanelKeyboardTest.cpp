// The chat panel on a real X server under a window manager, driven from outside through xdotool
// (XTEST) as a user drives it: where typed keys land after a box is drawn and after a send, what
// Esc, Tab and Ctrl+Z do, and whether a focused control can be seen and named.
#include "ChatPanelStandIn.h"
#include "OverlayTestSupport.h"
#include "X11TestDisplay.h"
#include "chat/ChatView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace pelmo::test {
namespace {

using namespace std::chrono_literals;

// All tests share one X display run under Openbox. xdotool reaches it through DISPLAY, and main
// points Qt at it too.
const X11TestDisplay& screen() { return X11TestDisplay::shared(WindowManager::Openbox); }

// Runs xdotool synchronously against the test display. It fails when the tool cannot start, does
// not finish within 30 s, or exits nonzero. The Qt side still has to pump its event loop to see
// the input.
bool xdotool(const QStringList& arguments) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(screen().name()));
    tool.setProcessEnvironment(env);
    tool.start("xdotool", arguments);
    return tool.waitForFinished(30000) && tool.exitCode() == 0;
}

/// The pixels of the widget's outer band, two pixels wide, where a focus ring shows (and a
/// blinking caret does not).
QList<QRgb> edgeOf(QWidget& widget) {
    // Only the band within two pixels of each edge is collected, so a blinking caret inside a
    // field does not count as a change. For a 50x24 control that is 1200 - 46*20 = 280 pixels.
    const QImage image = widget.grab().toImage();
    QList<QRgb> edge;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (x < 2 || y < 2 || x >= image.width() - 2 || y >= image.height() - 2) {
                edge.append(image.pixel(x, y));
            }
        }
    }
    return edge;
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    // qWaitFor keeps processing events while polling. The result says whether done became true
    // before the limit, which is 10 s by default.
    return QTest::qWaitFor(done, static_cast<int>(limit.count()));
}

class ChatPanelKeyboardTest : public ::testing::Test {
protected:
    // The fixture mimics the client window: a scroll area holding the picture label, a combo box,
    // and a close button next in the focus chain. The panel starts hidden at kPanelAt, and the
    // editor is reset to the capture with a draw info created before any test draws.
    ChatPanelKeyboardTest() {
        window.setWindowTitle(QStringLiteral("panel keyboard test"));
        window.setGeometry(60, 60, 760, 420);
        // As in the client, the picture lies in a scroll area, which takes a click's focus when
        // nothing below it does.
        scroller.setGeometry(0, 0, 700, 420);
        scroller.setFrameShape(QFrame::NoFrame);
        scroller.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroller.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroller.setWidget(&view);
        view.setGeometry(0, 0, 700, 420);
        // The pattern is the view's 700x420 size, so a drag anywhere on the label lies on the
        // picture.
        host.capture = patternCapture(700, 420);
        // Another control of the window, where a lost focus may go (the side menu's title list).
        titles.setEditable(true);
        titles.setGeometry(705, 10, 50, 24);
        clientClose.setObjectName(QStringLiteral("crclClose"));
        clientClose.setGeometry(705, 40, 50, 24);
        // The panel stays hidden until a drawn box opens it, and drawBox waits for exactly that.
        chat.hide();
        chat.move(kPanelAt);
        window.show();
        window.activateWindow();
        editor.resetToCapture();
        editor.CreateDrawInfo();
    }

    void SetUp() override {
        // Keyboard input means nothing without an active window. An ASSERT in SetUp stops the test
        // before its body, which the constructor cannot do.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window)) << "the window manager never gave the window the keyboard";
    }

    QPoint onScreen(const QWidget& widget, QPoint at) const { return widget.mapToGlobal(at); }

    bool mouseTo(QPoint global) {
        // Moves the pointer only, with no button, which is how hovering is driven.
        return xdotool({"mousemove", QString::number(global.x()), QString::number(global.y())});
    }

    /// A left-button drag on the picture, paced like a hand's.
    void drawBox(QPoint from, QPoint to) {
        const QPoint a = onScreen(view, from);
        const QPoint b = onScreen(view, to);
        // After the press, four moves follow at a quarter, half, three quarters and the end. From
        // (40,40) to (200,150) the offsets are (40,28), (80,55), (120,83) and (160,110), with
        // QPoint division rounding 27.5 and 82.5 up.
        ASSERT_TRUE(xdotool({"mousemove", QString::number(a.x()), QString::number(a.y()), "mousedown", "1"}));
        for (int step = 1; step <= 4; ++step) {
            ASSERT_TRUE(mouseTo(a + (b - a) * step / 4));
        }
        ASSERT_TRUE(xdotool({"mouseup", "1"}));
        // Releasing the button over a new box is what opens the panel.
        ASSERT_TRUE(pumpUntil([&] { return chat.isVisible(); })) << "the panel did not open for the box";
    }

    void click(const QWidget& widget) {
        const QPoint at = onScreen(widget, widget.rect().center());
        ASSERT_TRUE(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}));
    }

    /// Types `text` with real key events and waits until the field shows `expected`.
    ::testing::AssertionResult typeInto(const QString& text, const QString& expected) {
        // Keys arrive 40 ms apart and go to whatever has focus. On failure the message names the
        // focused widget and its class, so a misdirected key can be traced.
        if (!xdotool({"type", "--delay", "40", text})) {
            return ::testing::AssertionFailure() << "xdotool type failed";
        }
        if (!pumpUntil([&] { return edit().text() == expected; }, 5s)) {
            QWidget* focus = QApplication::focusWidget();
            return ::testing::AssertionFailure()
                   << "the field shows \"" << edit().text().toStdString() << "\", the keys went to "
                   << (focus != nullptr
                           ? focus->objectName().toStdString() + " (" + focus->metaObject()->className() + ")"
                           : std::string("nothing"));
        }
        return ::testing::AssertionSuccess();
    }

    bool key(const char* name) { return xdotool({"key", name}); }

    QLineEdit& edit() const { return *chat.messageEdit(); }

    // The panel is moved here before it is first shown.
    static constexpr QPoint kPanelAt{360, 20};

    QWidget window;
    // window is declared first, so it exists when these children are created with it as parent. As
    // the last member destroyed, it deletes them.
    QScrollArea& scroller = *new QScrollArea(&window);
    QLabel& view = *new QLabel(&window);
    QComboBox& titles = *new QComboBox(&window);
    DrawingState state;
    // state is declared before the panel parts and the editor, which both hold it.
    ChatPanelStandIn chatParts{state, &view};
    TfrmChat& chat = chatParts.panel;
    RecordingHost host{view, chat};
    /// The window's own close button, next in the focus chain after the panel.
    QPushButton& clientClose = *new QPushButton(QStringLiteral("X"), &window);
    LinesLog log;
    // The editor comes last because it takes the view, panel, state, log and host, all of which
    // must already exist.
    OverlayEditor editor{view, chat, state, log, host};
};

// No click precedes the typing: drawing a box alone must leave the keys in the field, both the
// first time and when a box is drawn while a panel already had them.
TEST_F(ChatPanelKeyboardTest, KeysTypedRightAfterDrawingABoxGoIntoTheField) {
    ASSERT_NO_FATAL_FAILURE(drawBox({40, 40}, {200, 150}));
    EXPECT_TRUE(typeInto(QStringLiteral("printer"), QStringLiteral("printer")));

    // A second box while the first one's panel had the keys.
    edit().setText(QString());
    ASSERT_NO_FATAL_FAILURE(drawBox({60, 200}, {220, 300}));
    EXPECT_EQ(state.DrawList.size(), 2) << "a new question: the list holds the base and the new box";
    EXPECT_TRUE(typeInto(QStringLiteral("again"), QStringLiteral("again")));
}

// Four ways of sending are tried. After each one the bubble count rises by exactly one, the field
// is empty and new keys still land in it. The field is cleared after "next" so the following round
// types "line" into an empty field.
TEST_F(ChatPanelKeyboardTest, TheCaretStaysInTheFieldAfterEverySend) {
    ASSERT_NO_FATAL_FAILURE(drawBox({40, 40}, {200, 150}));
    ASSERT_NO_FATAL_FAILURE(click(edit()));
    enum class By { Click, Enter, SpaceOnTheButton };
    const struct {
        const char* how;
        By by;
    } sends[] = {{"a click on the send button", By::Click},
                 {"Enter", By::Enter},
                 {"Tab to the send button and Space", By::SpaceOnTheButton},
                 {"a click on the send button again", By::Click}};
    int bubbles = 0;
    for (const auto& send : sends) {
        ASSERT_TRUE(typeInto(QStringLiteral("line"), QStringLiteral("line"))) << send.how;
        switch (send.by) {
        case By::Click: ASSERT_NO_FATAL_FAILURE(click(*chat.sendButton())); break;
        case By::Enter: ASSERT_TRUE(key("Return")); break;
        case By::SpaceOnTheButton:
            ASSERT_TRUE(key("Tab"));
            // The test waits for the send button's focus before Space, or the space would go into
            // the field as text.
            ASSERT_TRUE(pumpUntil([&] { return chat.sendButton()->hasFocus(); }));
            ASSERT_TRUE(key("space"));
            break;
        }
        ASSERT_TRUE(pumpUntil([&] { return chat.chatView()->bubbleCount() == bubbles + 1; })) << send.how;
        ++bubbles;
        EXPECT_TRUE(edit().text().isEmpty()) << send.how;
        EXPECT_TRUE(typeInto(QStringLiteral("next"), QStringLiteral("next"))) << "after " << send.how;
        edit().setText(QString());
    }
}

// After a send, Ctrl+Z must not restore the sent line. The following Return must then send
// nothing: one bubble, the send action disabled and the drawn box still in the list.
TEST_F(ChatPanelKeyboardTest, UndoInTheFieldDoesNotBringASentLineBack) {
    ASSERT_NO_FATAL_FAILURE(drawBox({40, 40}, {200, 150}));
    ASSERT_NO_FATAL_FAILURE(click(edit()));
    ASSERT_TRUE(typeInto(QStringLiteral("sent once"), QStringLiteral("sent once")));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(pumpUntil([&] { return chat.chatView()->bubbleCount() == 1; }));
    ASSERT_TRUE(key("ctrl+z"));
    ASSERT_TRUE(key("Return"));
    // The absence of a change cannot be waited for, so a fixed pause gives a wrong line time to
    // appear.
    QTest::qWait(200); // nothing is to happen: give a wrong line the time to show
    EXPECT_TRUE(edit().text().isEmpty()) << "the sent line came back: " << edit().text().toStdString();
    EXPECT_FALSE(chat.sendAction()->isEnabled());
    EXPECT_EQ(chat.chatView()->bubbleCount(), 1) << "sent twice";
    EXPECT_EQ(state.DrawList.size(), 2) << "the box stays: Ctrl+Z in the field is the field's";

    // What is typed after the send is still the field's to undo.
    ASSERT_TRUE(typeInto(QStringLiteral("draft"), QStringLiteral("draft")));
    ASSERT_TRUE(key("ctrl+z"));
    EXPECT_TRUE(pumpUntil([&] { return edit().text().isEmpty(); }, 5s)) << edit().text().toStdString();
}

// Esc first closes only the bubble menu. Each way of closing the panel then adds "ab" to the draft
// ("ab", then "abab"), and the draft must survive the close and the reopening by hover. The
// current box and its rectangle stay as they were.
TEST_F(ChatPanelKeyboardTest, EscapeAndTheCloseButtonPutThePanelAwayAndHoverBringsItBack) {
    const struct {
        const char* how;
        bool byKey;
    } closings[] = {{"Esc", true}, {"the close button", false}};
    ASSERT_NO_FATAL_FAILURE(drawBox({40, 40}, {200, 150}));
    TDrawInfo* box = state.CurrentDrawInfo;

    // Esc in the bubble menu closes the menu only.
    chat.addLeftMsg(QStringLiteral("a상담원>오전 10:00>답변"));
    QCoreApplication::processEvents();
    // bubbleRect is in viewport coordinates, so it is mapped from the viewport, not the view.
    const QPoint bubble = chat.chatView()->viewport()->mapToGlobal(chat.chatView()->bubbleRect(0).center());
    ASSERT_TRUE(xdotool({"mousemove", QString::number(bubble.x()), QString::number(bubble.y()), "click", "1"}));
    ASSERT_TRUE(pumpUntil([&] { return chat.bubbleMenu()->isVisible(); }));
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(pumpUntil([&] { return !chat.bubbleMenu()->isVisible(); }));
    // A short extra wait lets a late close of the panel show before visibility is checked.
    QTest::qWait(100);
    ASSERT_TRUE(chat.isVisible()) << "Esc closed the menu and the panel with it";
    ASSERT_NO_FATAL_FAILURE(click(edit()));
    QString draft;
    for (const auto& closing : closings) {
        draft += QStringLiteral("ab");
        ASSERT_TRUE(typeInto(QStringLiteral("ab"), draft)) << closing.how;
        if (closing.byKey) {
            ASSERT_TRUE(key("Escape"));
        } else {
            ASSERT_NE(chat.closeButton(), nullptr);
            ASSERT_NO_FATAL_FAILURE(click(*chat.closeButton()));
        }
        ASSERT_TRUE(pumpUntil([&] { return !chat.isVisible(); })) << closing.how << " left the panel open";
        EXPECT_EQ(state.DrawList.size(), 2) << closing.how;
        EXPECT_EQ(state.CurrentDrawInfo, box) << closing.how;
        EXPECT_NE(box->FMyRect, TRectF{}) << "the box stays, so that hovering finds it";
        QWidget* focus = QApplication::focusWidget();
        // Focus must not rest on a button after closing, because a Space would then press it.
        EXPECT_TRUE(focus == nullptr || !qobject_cast<QAbstractButton*>(focus))
            << "a Space after closing would press " << focus->objectName().toStdString();

        // The pointer first leaves to (300,300), outside the 40,40 to 200,150 box, then enters at
        // (120,90). This makes the hover a fresh entry into the box.
        ASSERT_TRUE(mouseTo(onScreen(view, {300, 300})));
        ASSERT_TRUE(mouseTo(onScreen(view, {120, 90})));
        ASSERT_TRUE(pumpUntil([&] { return chat.isVisible(); })) << "hovering the box after " << closing.how;
        EXPECT_EQ(edit().text(), draft) << "the draft waits in the field";
    }
    EXPECT_TRUE(typeInto(QStringLiteral("c"), draft + "c")) << "the caret is back in the field";
}

// Reopening the panel by hover must not take the keys from the combo box being typed into. "c"
// must still reach the titles, and the panel's field stays empty.
TEST_F(ChatPanelKeyboardTest, HoveringTheBoxLeavesTextBeingWrittenElsewhere) {
    ASSERT_NO_FATAL_FAILURE(drawBox({40, 40}, {200, 150}));
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(pumpUntil([&] { return !chat.isVisible(); }));
    ASSERT_NO_FATAL_FAILURE(click(titles));
    ASSERT_TRUE(xdotool({"type", "--delay", "40", "ab"}));
    ASSERT_TRUE(pumpUntil([&] { return titles.currentText() == "ab"; }, 5s));
    ASSERT_TRUE(mouseTo(onScreen(view, {120, 90})));
    ASSERT_TRUE(pumpUntil([&] { return chat.isVisible(); }));
    ASSERT_TRUE(xdotool({"type", "--delay", "40", "c"}));
    EXPECT_TRUE(pumpUntil([&] { return titles.currentText() == "abc"; }, 5s)) << titles.currentText().toStdString();
    EXPECT_TRUE(edit().text().isEmpty());
}

// Tab goes from the field to send to close, and shift+Tab comes back. Each target's edge is
// captured before the key, and the edge must change once the target has focus, which shows a
// visible focus ring.
TEST_F(ChatPanelKeyboardTest, TabWalksThePanelControlsAndEachShowsAFocusRing) {
    ASSERT_NO_FATAL_FAILURE(drawBox({40, 40}, {200, 150}));
    ASSERT_NO_FATAL_FAILURE(click(edit()));
    ASSERT_TRUE(typeInto(QStringLiteral("x"), QStringLiteral("x")));
    const struct {
        const char* key;
        QWidget* reaches;
    } steps[] = {{"Tab", chat.sendButton()},
                 {"Tab", chat.closeButton()},
                 {"shift+Tab", chat.sendButton()},
                 {"shift+Tab", chat.messageEdit()}};
    for (const auto& step : steps) {
        QWidget* expected = step.reaches;
        // The picture is saved just before Tab leaves the send button, while it still has focus,
        // hence the file name. The directory comes from the compile-time PELMO_ARTIFACT_DIR.
        if (expected == chat.closeButton()) {
            const QString dir = QStringLiteral(PELMO_ARTIFACT_DIR);
            ASSERT_TRUE(QDir().mkpath(dir));
            EXPECT_TRUE(chat.grab().save(dir + "/chat-panel-send-focused.png"));
        }
        ASSERT_NE(expected, nullptr);
        const QList<QRgb> before = edgeOf(*expected);
        ASSERT_TRUE(key(step.key));
        ASSERT_TRUE(pumpUntil([&] { return expected->hasFocus(); }, 5s))
            << step.key << " went to "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                            : std::string("nothing"))
            << " instead of " << expected->objectName().toStdString();
        EXPECT_TRUE(pumpUntil([&] { return edgeOf(*expected) != before; }, 3s))
            << expected->objectName().toStdString() << " looks the same with and without the focus";
    }
}

TEST_F(ChatPanelKeyboardTest, EveryPanelControlHasANameForScreenReaders) {
    // Accessibility is turned on before the panel is built. Each of the eight controls must then
    // report a name that is not blank.
    QAccessible::setActive(true);
    ASSERT_NO_FATAL_FAILURE(drawBox({40, 40}, {200, 150}));
    const QList<QWidget*> controls = {chat.messageEdit(), chat.sendButton(),    chat.closeButton(),
                                      chat.applyButton(), chat.chatView(),      chat.downloadProgress(),
                                      chat.managerArea(), chat.previewPicture()};
    for (QWidget* control : controls) {
        ASSERT_NE(control, nullptr);
        QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(shown, nullptr) << control->objectName().toStdString();
        EXPECT_FALSE(shown->text(QAccessible::Name).trimmed().isEmpty())
            << control->objectName().toStdString() << " has no name";
    }
}

} // namespace
} // namespace pelmo::test

// The XCB platform's D-Bus connection keeps a buffer until exit; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The display must exist and DISPLAY and the xcb platform must be set before QApplication is
    // constructed, because it picks its platform then. High-DPI scaling is off so that mapToGlobal
    // positions equal the pixels xdotool moves to.
    const auto& display = pelmo::test::screen();
    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    // The application lives on main's stack, so it outlasts every test run by RUN_ALL_TESTS.
    const QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
