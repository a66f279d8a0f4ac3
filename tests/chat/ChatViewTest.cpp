// The chat view's bubbles: sides, colours, avatars, batches and clicks (offscreen).
#include "chat/ChatView.h"

#include "chat/BubbleText.h"
#include "chat/ChatArt.h"
#include "chat/ChatBubbleDelegate.h"
#include "chat/ChatBubbleTextWindow.h"
#include "chat/ChatContent.h"

#include <QHelpEvent>
#include <QRawFont>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QToolTip>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pelmo {
namespace {

// Left bubbles get a dark blue avatar and right ones a dark red one, so pixel checks can tell
// which avatar was drawn. The text is black and the subtitle is fixed.
ChatBubble bubble(ChatSide side, const QString& text, QRgb colour, const QString& title = {}) {
    ChatBubble b;
    b.text = text;
    b.position = side;
    b.color = colour;
    b.textColor = 0xFF000000;
    b.avatar = chatAvatar(side == ChatSide::Left ? Qt::darkBlue : Qt::darkRed);
    b.title = title;
    b.subtitle = QStringLiteral("오후 02:05");
    return b;
}

class ChatViewTest : public ::testing::Test {
protected:
    ChatViewTest() {
        // Asks for a family with Hangul letters; KoreanTextIsDrawnWithAHangulFont checks that the
        // resolved font really has them.
        QFont korean = view.font();
        korean.setFamilies({QStringLiteral("Noto Sans CJK KR")});
        view.setFont(korean);
        view.resize(321, 229);
        view.show();
    }
    /// What the viewport shows once the posted layout has run.
    QImage shot() {
        // Bubbles are laid out by a posted step, so pending events are processed before the grab.
        QCoreApplication::processEvents();
        return view.viewport()->grab().toImage();
    }
    ChatView view;
};

TEST_F(ChatViewTest, BubblesSitOnTheirSideInTheirColourWithTheirAvatar) {
    view.AddChatBubble(bubble(ChatSide::Left, "안녕하세요, 무엇을 도와드릴까요?", 0xFFFFFFFF, "상담원"));
    view.AddChatBubble(bubble(ChatSide::Right, "화면이 멈췄어요", 0xFFFFFF00));
    ASSERT_EQ(view.bubbleCount(), 2);
    const QImage picture = shot();
    const QRect left = view.bubbleRect(0);
    const QRect right = view.bubbleRect(1);
    EXPECT_LT(left.center().x(), view.viewport()->width() / 2);
    EXPECT_GT(right.center().x(), view.viewport()->width() / 2);
    EXPECT_GT(right.top(), left.bottom()) << "in order, top to bottom";
    // The fill shows between the rounded corner and the text's padding.
    EXPECT_EQ(picture.pixel(left.left() + 10, left.top() + 3), 0xFFFFFFFF);
    EXPECT_EQ(picture.pixel(right.left() + 10, right.top() + 3), 0xFFFFFF00);

    // The avatar lies beside the bubble, on the bubble's side.
    EXPECT_EQ(picture.pixel(left.left() - 6 - 10, left.top() + 2), QColor(Qt::darkBlue).rgb());
    EXPECT_EQ(picture.pixel(right.right() + 6 + 10, right.top() + 2), QColor(Qt::darkRed).rgb());
}

TEST_F(ChatViewTest, KoreanTextIsDrawnWithAHangulFont) {
    EXPECT_TRUE(QRawFont::fromFont(view.font()).supportsCharacter(QChar(u'한')))
        << "no Hangul font: " << QRawFont::fromFont(view.font()).familyName().toStdString();
    view.AddChatBubble(bubble(ChatSide::Left, "한글", 0xFFFFFFFF));
    const QImage picture = shot();
    // The bubble minus its 8-pixel padding. More than 20 pixels darker than gray 100 there means
    // glyphs were painted.
    const QRect text = view.bubbleRect(0).adjusted(8, 8, -8, -8);
    int dark = 0;
    for (int y = text.top(); y <= text.bottom(); ++y) {
        for (int x = text.left(); x <= text.right(); ++x) {
            dark += qGray(picture.pixel(x, y)) < 100 ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 20) << "the text's glyphs are painted";
}

TEST_F(ChatViewTest, AnUpdateInsertsItsBubblesAtOnce) {
    QSignalSpy inserted(view.model(), &QAbstractItemModel::rowsInserted);
    // Two nested updates. Bubbles added inside stay out of the model until the outer EndUpdate,
    // then arrive with one rowsInserted signal, and a bubble not yet in the model still takes a
    // subtitle by its ID.
    view.BeginUpdate();
    view.BeginUpdate();
    std::uint64_t ids[3];
    for (int i = 0; i < 3; ++i) {
        ids[i] = view.AddChatBubble(bubble(ChatSide::Left, QString::number(i), 0xFFFFFFFF));
    }
    EXPECT_TRUE(view.setBubbleSubtitle(ids[1], "waiting"));
    view.EndUpdate();
    EXPECT_EQ(view.bubbleCount(), 0) << "nested: the outer update still runs";
    view.EndUpdate();
    EXPECT_EQ(inserted.count(), 1);
    ASSERT_EQ(view.bubbleCount(), 3);
    EXPECT_EQ(view.bubbleAt(2).text, "2");
    EXPECT_EQ(view.subtitleOf(ids[1]), "waiting");
    EXPECT_LT(ids[0], ids[1]);

    // Clearing forgets the IDs, so a subtitle by an old ID fails, and the next ID is still larger
    // than any handed out before.
    view.ClearChatView();
    EXPECT_EQ(view.bubbleCount(), 0);
    EXPECT_FALSE(view.setBubbleSubtitle(ids[2], "gone"));
    EXPECT_GT(view.AddChatBubble(bubble(ChatSide::Left, "new", 0xFFFFFFFF)), ids[2]) << "ids are never reused";
}

TEST_F(ChatViewTest, ScrollingToTheEndShowsTheNewestBubble) {
    view.BeginUpdate();
    // Sides alternate; the batch turns the 200 insertions into one.
    for (int i = 0; i < 200; ++i) {
        view.AddChatBubble(bubble(i % 2 ? ChatSide::Right : ChatSide::Left, QString("줄 %1").arg(i), 0xFFFFFFFF));
    }
    view.EndUpdate();
    view.ScrollToEnd();
    const QRect last = view.bubbleRect(199);
    // After ScrollToEnd the last bubble lies wholly inside the viewport and the first lies wholly
    // outside it.
    EXPECT_TRUE(view.viewport()->rect().contains(last)) << "last bubble at " << last.y();
    EXPECT_FALSE(view.viewport()->rect().intersects(view.bubbleRect(0)));
}

TEST_F(ChatViewTest, ClickOnABubbleReportsIt) {
    view.AddChatBubble(bubble(ChatSide::Left, "파일:보고서.bmp", 0xFFFFFFFF));
    QSignalSpy clicked(&view, &ChatView::ChatBubbleClick);
    const QRect rect = view.bubbleRect(0);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    ASSERT_EQ(clicked.count(), 1);
    // A point near the viewport's right edge at the bubble's height lies beside this left bubble.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                      {view.viewport()->width() - 5, rect.center().y()});
    QTest::mouseClick(view.viewport(), Qt::RightButton, Qt::NoModifier, rect.center());
    EXPECT_EQ(clicked.count(), 1) << "beside the bubble, or another button: no bubble click";
}

// Dark pixels of a picture inside a rectangle: how much text is drawn there.
int inkIn(const QImage& picture, const QRect& rect) {
    // Counts pixels whose gray is below 128; tests compare the count with a small threshold.
    int dark = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            dark += qGray(picture.pixel(x, y)) < 128 ? 1 : 0;
        }
    }
    return dark;
}

TEST_F(ChatViewTest, ALongAnswerIsLaidOutOnceAndShowsItsStartWithTheWholeTextOnDemand) {
    // 5.4 MB without a blank, ending in a mark that only the whole text shows.
    const QString answer = QString(5'400'000, u'가') + QStringLiteral("끝");
    view.AddChatBubble(bubble(ChatSide::Left, "짧은 답", 0xFFFFFFFF));
    view.AddChatBubble(bubble(ChatSide::Left, answer, 0xFFFFFFFF, "상담원"));
    view.AddChatBubble(bubble(ChatSide::Right, "감사합니다", 0xFFFFFF00));
    view.ScrollToEnd();
    shot();
    const auto laidOut = view.bubbleAt(1).layout;
    ASSERT_TRUE(laidOut);
    // The bubble lays out only the start of the text, marked cut and at most kBubbleShownChars + 1
    // characters long.
    EXPECT_TRUE(laidOut->cut);
    EXPECT_LE(laidOut->text.size(), kBubbleShownChars + 1);
    EXPECT_LT(view.bubbleRect(1).height(), 10000) << "the bubble holds the start of the text only";

    // Scrolling through it paints the same layout again.
    QScrollBar* bar = view.verticalScrollBar();
    // Goes up to five pages up, painting after each and stopping at the top. The layout pointer
    // must not change, so painting reuses the layout.
    for (int step = 0; step < 5 && bar->value() > bar->minimum(); ++step) {
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        shot();
    }
    EXPECT_LT(bar->value(), bar->maximum());
    EXPECT_EQ(view.bubbleAt(1).layout.get(), laidOut.get()) << "laid out again while scrolling";

    // Bring the bubble's foot into view.
    bar->setValue(bar->value() + view.moreRect(1).bottom() - view.viewport()->height() + 40);
    shot();
    const QRect more = view.moreRect(1);
    ASSERT_TRUE(view.viewport()->rect().contains(more)) << more.y() << " of " << view.viewport()->height();
    QSignalSpy clicked(&view, &ChatView::ChatBubbleClick);
    // A click there opens the read-only txtBubbleWhole window instead of emitting ChatBubbleClick.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, more.center());
    EXPECT_EQ(clicked.count(), 0) << "the whole text opens instead of the bubble menu";
    auto* whole = view.findChild<ChatBubbleTextWindow*>("txtBubbleWhole");
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(whole->isReadOnly());
    // The window fills over time, so the test waits up to 120 s. The line breaks it inserts are
    // removed before comparing with the answer, whose end mark must be there.
    EXPECT_TRUE(QTest::qWaitFor([&] { return whole->filled(); }, 120'000));
    const QString shown = whole->toPlainText().remove(u'\n');
    EXPECT_EQ(shown.size(), answer.size());
    EXPECT_TRUE(shown.endsWith(QStringLiteral("가끝")));
    EXPECT_TRUE(view.moreRect(0).isEmpty()) << "a short answer is shown whole";
}

TEST_F(ChatViewTest, TextAfterANulIsDrawn) {
    // The two bubbles differ only in the second character, a NUL or the replacement mark. Equal
    // widths show the twelve W after the NUL were laid out, and ink in the right half shows they
    // were painted.
    const QString tail(12, u'W');
    view.AddChatBubble(bubble(ChatSide::Left, QString("A") + QChar(0) + tail, 0xFFFFFFFF));
    view.AddChatBubble(bubble(ChatSide::Left, QString("A") + QChar(QChar::ReplacementCharacter) + tail, 0xFFFFFFFF));
    const QImage picture = shot();
    const QRect withNul = view.bubbleRect(0);
    const QRect withMark = view.bubbleRect(1);
    EXPECT_EQ(withNul.width(), withMark.width()) << "the text after the NUL is laid out";
    // The right half of the bubble holds the tail's glyphs.
    const QRect rightHalf(withNul.center().x(), withNul.top() + 8, withNul.width() / 2 - 8, withNul.height() - 16);
    EXPECT_GT(inkIn(picture, rightHalf), 20);
}

// After the deadline, keeps opening a FIFO for writing (and closing it at once) until released: a
// reader blocked on the FIFO is let go each time, and the test learns that one had been blocked.
class FifoRescue {
public:
    FifoRescue(QString path, std::chrono::seconds deadline) : m_path(std::move(path)) {
        // The thread sleeps until released or until the deadline, and only past the deadline does
        // it try every 10 ms. Opening a FIFO for writing with O_NONBLOCK succeeds only while a
        // reader has it open, so success means a reader was blocked, and the open lets that reader
        // go.
        m_thread = std::thread([this, deadline] {
            std::unique_lock lock(m_mutex);
            if (m_done.wait_for(lock, deadline, [this] { return m_released; })) {
                return;
            }
            while (!m_done.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_released; })) {
                const int fd = ::open(m_path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    m_rescued = true;
                    ::close(fd);
                }
            }
        });
    }
    ~FifoRescue() { release(); }
    // Copying and moving are deleted because the thread holds this object's address.
    FifoRescue(const FifoRescue&) = delete;
    FifoRescue& operator=(const FifoRescue&) = delete;
    FifoRescue(FifoRescue&&) = delete;
    FifoRescue& operator=(FifoRescue&&) = delete;

    /// True when the reader had to be let go.
    bool release() {
        {
            // Sets the flag under the mutex, wakes and joins the thread, then reports whether any
            // open succeeded. The destructor calls this too, so the thread never outlives the
            // object, and a second call just returns the same answer.
            const std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_done.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_rescued;
    }

private:
    QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_released = false;
    bool m_rescued = false;
    std::thread m_thread;
};

TEST_F(ChatViewTest, ServerTextInATooltipIsShownAsPlainText) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath("fifo");
    // A FIFO only the test user can use, inside the temporary folder.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // The time part of an answer line becomes the bubble's tooltip; "&lt;" makes Qt take it for HTML.
    const ChatLineParts parts = SplitChatLine("a상담원>&lt;<img src=" + fifo + " width=9>답변");
    // The img tag names the FIFO, so a tooltip read as HTML would try to load it and block on the
    // FIFO.
    ChatBubble hostile = bubble(ChatSide::Left, parts.text, 0xFFFFFFFF, parts.author);
    hostile.subtitle = parts.time;
    view.AddChatBubble(hostile);
    shot();

    // Past 5 s the rescue frees a blocked read so the test still ends; release returning true
    // means the tooltip read the FIFO.
    FifoRescue rescue(fifo, std::chrono::seconds(5));
    const QPoint at = view.bubbleRect(0).center();
    QHelpEvent help(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view.viewport(), &help);
    EXPECT_FALSE(rescue.release()) << "showing the tooltip read the FIFO on the UI thread";
    EXPECT_TRUE(QToolTip::isVisible());
    // The tooltip may be plain text or escaped HTML; either way it must show the time part as
    // text.
    EXPECT_TRUE(QToolTip::text().contains(parts.time.toHtmlEscaped()) || QToolTip::text() == parts.time)
        << QToolTip::text().toStdString();
    QToolTip::hideText();
}

// Line ends that cut a Hangul word although a blank earlier on the same line could have ended it.
QStringList koreanWordsCut(const QString& text, const QFont& font, int width) {
    QTextLayout layout;
    layOutBubbleLines(layout, text, font, width);
    QStringList cuts;
    // Checks each line but the last. If the break falls between two Hangul letters while the line
    // holds an inner blank, it is reported as "<width>px: <line>|<next four letters>".
    for (int i = 0; i + 1 < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const int end = line.textStart() + line.textLength();
        const QString shown = text.mid(line.textStart(), line.textLength());
        const bool hangulOnBothSides =
            text[end - 1].script() == QChar::Script_Hangul && text[end].script() == QChar::Script_Hangul;
        if (hangulOnBothSides && shown.trimmed().contains(u' ')) {
            cuts << QStringLiteral("%1px: %2|%3").arg(width).arg(shown, text.mid(end, 4));
        }
    }
    return cuts;
}

TEST_F(ChatViewTest, KoreanWordsBreakAtBlanksWhenTheyFitOnALine) {
    const QString texts[] = {
        QStringLiteral("변경하신 주소는 다음 주 월요일부터 전산에 반영됩니다. 확인 부탁드립니다."),
        QStringLiteral("접수 화면에서 주소 검색 버튼을 누르신 뒤 도로명을 입력하시면 됩니다"),
        QStringLiteral("Qt를 쓰는 화면은 3개이고, 나머지는 웹 화면입니다"),
    };
    QStringList cuts;
    for (const QString& text : texts) {
        // Widths 60, 67 and so on up to 319 pixels, 38 widths per text.
        for (int width = 60; width <= 320; width += 7) {
            cuts << koreanWordsCut(text, view.font(), width);
        }
    }
    EXPECT_TRUE(cuts.isEmpty()) << cuts.join('\n').toStdString();

    // The bubble in the view wraps the same way: "반영됩니다" stays whole.
    view.AddChatBubble(bubble(ChatSide::Left, texts[0], 0xFFFFFFFF));
    shot();
    const auto& laidOut = view.bubbleAt(0).layout;
    ASSERT_TRUE(laidOut && laidOut->lines);
    ASSERT_GT(laidOut->lines->lineCount(), 1);
    QStringList lines;
    for (int i = 0; i < laidOut->lines->lineCount(); ++i) {
        const QTextLine line = laidOut->lines->lineAt(i);
        lines << laidOut->text.mid(line.textStart(), line.textLength()).trimmed();
    }
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.contains("반영됩니다"); }))
        << lines.join('|').toStdString();
}

TEST_F(ChatViewTest, AWordLongerThanALineIsStillBrokenToFit) {
    const QString word = QStringLiteral("가나다라마바사아자차카타파하가나다라마바사아자차카타파하");
    const QFontMetrics metrics(view.font());
    // A third of the long word's advance forces it across at least three lines. With the short
    // words before and after, that makes at least four lines, none wider than the limit. The first
    // line is the short word and its blank, 3 characters.
    const int width = metrics.horizontalAdvance(word) / 3;
    QTextLayout layout;
    const QSize size =
        layOutBubbleLines(layout, QStringLiteral("짧은 ") + word + QStringLiteral(" 끝"), view.font(), width);
    EXPECT_GE(layout.lineCount(), 4);
    EXPECT_LE(size.width(), width);
    EXPECT_EQ(layout.lineAt(0).textLength(), 3) << "the short word stands alone, the long one starts a line";
}

TEST_F(ChatViewTest, TheWholeTextSplitsItsLongLinesBetweenWords) {
    QString answer = QStringLiteral("가");
    // Repeating " 반영됩니다" gives one line at least three pieces long, with blanks between the words.
    while (answer.size() < 3 * ChatBubbleTextWindow::kPieceChars) {
        answer += QStringLiteral(" 반영됩니다");
    }
    view.AddChatBubble(bubble(ChatSide::Left, answer, 0xFFFFFFFF));
    shot();
    auto* whole = static_cast<ChatBubbleTextWindow*>(view.showWholeText(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return whole->filled(); }, 60'000));
    // Every split line but the last ends in a blank, and joining them restores the answer, so the
    // window only adds breaks after blanks.
    const QStringList lines = whole->toPlainText().split(u'\n');
    ASSERT_GT(lines.size(), 1) << "the long line is split";
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].endsWith(u' ')) << "line " << i << " ends in a word: …" << lines[i].right(6).toStdString();
    }
    EXPECT_EQ(lines.join(QString()), answer);
}

class ChatViewScaleTest : public ::testing::TestWithParam<int> {};

TEST_P(ChatViewScaleTest, AvatarsMarginsAndPaddingsGrowWithTheDisplayScale) {
    // ui() scales design pixels; the avatar is made at ui(20) for each parameter.
    const UiScale ui(GetParam());
    ChatView view(nullptr, ui);
    view.resize(ui(QSize(321, 229)));
    view.show();
    ChatBubble b = bubble(ChatSide::Left, "안녕하세요", 0xFFFFFFFF, "상담원");
    b.avatar = chatAvatar(Qt::darkBlue, ui(20));
    view.AddChatBubble(b);
    QCoreApplication::processEvents();
    const QImage picture = view.viewport()->grab().toImage();
    const BubbleGeometry& g = view.bubbleAt(0).layout->geometry;
    // Margin 6, gap 6 and padding 8, all in design pixels, must scale as well.
    EXPECT_EQ(g.avatar.size(), ui(QSize(20, 20)));
    EXPECT_EQ(g.avatar.left(), ui(6)) << "margin";
    EXPECT_EQ(g.bubble.left() - g.avatar.right() - 1, ui(6)) << "gap";
    EXPECT_EQ(g.text.left() - g.bubble.left(), ui(8)) << "padding";
    EXPECT_EQ(g.text.top() - g.bubble.top(), ui(8)) << "padding";
    // The avatar is painted whole at its size: its disc reaches near each edge.
    const QRect avatar = g.avatar.translated(view.visualRect(view.model()->index(0, 0)).topLeft());
    const QRgb disc = QColor(Qt::darkBlue).rgb();
    // Points ui(3) inside the left and right edges and ui(1) below the top must hit the disc, and
    // a point two pixels right of the avatar must not.
    EXPECT_EQ(picture.pixel(avatar.left() + ui(3), avatar.center().y()), disc);
    EXPECT_EQ(picture.pixel(avatar.right() - ui(3), avatar.center().y()), disc);
    EXPECT_EQ(picture.pixel(avatar.center().x(), avatar.top() + ui(1)), disc);
    EXPECT_NE(picture.pixel(avatar.right() + 2, avatar.center().y()), disc);
}

// The suite runs once at each of three scales: 100, 150 and 200.
INSTANTIATE_TEST_SUITE_P(Scales, ChatViewScaleTest, ::testing::Values(100, 150, 200));

} // namespace
} // namespace pelmo
