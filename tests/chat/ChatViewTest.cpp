// The chat view's bubbles: sides, colours, avatars, batches and clicks (offscreen).
#include "chat/ChatView.h"

#include "chat/ChatArt.h"
#include "chat/ChatContent.h"

#include <QHelpEvent>
#include <QRawFont>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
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
        QFont korean = view.font();
        korean.setFamilies({QStringLiteral("Noto Sans CJK KR")});
        view.setFont(korean);
        view.resize(321, 229);
        view.show();
    }
    /// What the viewport shows once the posted layout has run.
    QImage shot() {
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

    view.ClearChatView();
    EXPECT_EQ(view.bubbleCount(), 0);
    EXPECT_FALSE(view.setBubbleSubtitle(ids[2], "gone"));
    EXPECT_GT(view.AddChatBubble(bubble(ChatSide::Left, "new", 0xFFFFFFFF)), ids[2]) << "ids are never reused";
}

TEST_F(ChatViewTest, ScrollingToTheEndShowsTheNewestBubble) {
    view.BeginUpdate();
    for (int i = 0; i < 200; ++i) {
        view.AddChatBubble(bubble(i % 2 ? ChatSide::Right : ChatSide::Left, QString("줄 %1").arg(i), 0xFFFFFFFF));
    }
    view.EndUpdate();
    view.ScrollToEnd();
    const QRect last = view.bubbleRect(199);
    EXPECT_TRUE(view.viewport()->rect().contains(last)) << "last bubble at " << last.y();
    EXPECT_FALSE(view.viewport()->rect().intersects(view.bubbleRect(0)));
}

TEST_F(ChatViewTest, ClickOnABubbleReportsIt) {
    view.AddChatBubble(bubble(ChatSide::Left, "파일:보고서.bmp", 0xFFFFFFFF));
    QSignalSpy clicked(&view, &ChatView::ChatBubbleClick);
    const QRect rect = view.bubbleRect(0);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    ASSERT_EQ(clicked.count(), 1);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                      {view.viewport()->width() - 5, rect.center().y()});
    QTest::mouseClick(view.viewport(), Qt::RightButton, Qt::NoModifier, rect.center());
    EXPECT_EQ(clicked.count(), 1) << "beside the bubble, or another button: no bubble click";
}

// After the deadline, keeps opening a FIFO for writing (and closing it at once) until released: a
// reader blocked on the FIFO is let go each time, and the test learns that one had been blocked.
class FifoRescue {
public:
    FifoRescue(QString path, std::chrono::seconds deadline) : m_path(std::move(path)) {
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
    FifoRescue(const FifoRescue&) = delete;
    FifoRescue& operator=(const FifoRescue&) = delete;
    FifoRescue(FifoRescue&&) = delete;
    FifoRescue& operator=(FifoRescue&&) = delete;

    /// True when the reader had to be let go.
    bool release() {
        {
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
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // The time part of an answer line becomes the bubble's tooltip; "&lt;" makes Qt take it for HTML.
    const ChatLineParts parts = SplitChatLine("a상담원>&lt;<img src=" + fifo + " width=9>답변");
    ChatBubble hostile = bubble(ChatSide::Left, parts.text, 0xFFFFFFFF, parts.author);
    hostile.subtitle = parts.time;
    view.AddChatBubble(hostile);
    shot();

    FifoRescue rescue(fifo, std::chrono::seconds(5));
    const QPoint at = view.bubbleRect(0).center();
    QHelpEvent help(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view.viewport(), &help);
    EXPECT_FALSE(rescue.release()) << "showing the tooltip read the FIFO on the UI thread";
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().contains(parts.time.toHtmlEscaped()) || QToolTip::text() == parts.time)
        << QToolTip::text().toStdString();
    QToolTip::hideText();
}

} // namespace
} // namespace pelmo
