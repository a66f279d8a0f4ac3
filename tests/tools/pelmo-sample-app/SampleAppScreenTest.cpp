// The sample work program on real X servers, with and without a window manager: the demo's
// seed knowledge is cut from its picture and must be found on the live window, so the window must
// show the same pixels on every run, and its --grab picture must be exactly what the screen shows.
#include "ClientArea.h"
#include "X11TestDisplay.h"
#include "capture/platform/DesktopServicesX11.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace pelmo {
namespace {

using test::ClientArea;
using test::waitUntil;
using test::WindowManager;
using test::X11TestDisplay;

constexpr const char* kTitle = "접수";
constexpr QSize kFormSize(1000, 700);
constexpr auto kStartLimit = std::chrono::seconds(30);

/// The sample app shown on a display, ended when the object goes.
class ShownSampleApp {
public:
    explicit ShownSampleApp(const X11TestDisplay& display) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display.name()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(PELMO_SAMPLE_APP_PATH), QStringList());
    }
    ~ShownSampleApp() {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    ShownSampleApp(const ShownSampleApp&) = delete;
    ShownSampleApp& operator=(const ShownSampleApp&) = delete;
    ShownSampleApp(ShownSampleApp&&) = delete;
    ShownSampleApp& operator=(ShownSampleApp&&) = delete;

    bool started() { return m_process.waitForStarted(10000); }

private:
    QProcess m_process;
};

class SampleAppScreen : public ::testing::TestWithParam<WindowManager> {
protected:
    void SetUp() override {
        display = &X11TestDisplay::shared(GetParam());
        services = DesktopServicesX11::open(QByteArray::fromStdString(display->name()));
        ASSERT_NE(services, nullptr);
        area = std::make_unique<ClientArea>(display->name());
        ASSERT_TRUE(outputs.isValid());
    }

    /// The inside of the window titled "접수" (no frame), when it is mapped and has the form's size.
    std::optional<ScreenRect> clientArea() {
        const WindowHandle window = services->findWindow(QString::fromUtf8(kTitle));
        if (window == 0) {
            lastState = "no window titled 접수";
            return std::nullopt;
        }
        const std::optional<QRect> inside = area->of(window);
        if (!inside || inside->size() != kFormSize) {
            lastState =
                inside ? "the window is " + std::to_string(inside->width()) + " x " + std::to_string(inside->height())
                       : std::string("the window is not viewable");
            return std::nullopt;
        }
        return ScreenRect{inside->left(), inside->top(), inside->right() + 1, inside->bottom() + 1};
    }

    std::optional<QImage> shownPicture() {
        const auto inside = clientArea();
        return inside ? services->copyScreen(*inside) : std::nullopt;
    }

    /// What the window shows once it has been painted and has stayed the same for a while.
    std::optional<QImage> steadyPicture() {
        using Clock = std::chrono::steady_clock;
        std::optional<QImage> last;
        Clock::time_point since;
        int sameReads = 0;
        const auto steady = [&] { return sameReads >= 3 && Clock::now() - since >= std::chrono::milliseconds(300); };
        waitUntil(
            [&] {
                std::optional<QImage> now = shownPicture();
                // An unpainted window is one colour; a painted form never is.
                if (!now || now->isNull() || now->pixel(0, 0) == now->pixel(500, 30)) {
                    if (now && !now->isNull()) {
                        lastState = "the window is not painted";
                    }
                    last.reset();
                    return false;
                }
                if (last && *last == *now) {
                    ++sameReads;
                } else {
                    sameReads = 0;
                    since = Clock::now();
                    last = std::move(now);
                }
                lastState = "the picture keeps changing";
                return steady();
            },
            kStartLimit);
        if (!steady() && last) {
            outputs.setAutoRemove(false);
            last->save(outputs.filePath(QStringLiteral("last.png")));
            lastState += ", last picture in " + outputs.path().toStdString();
        }
        return steady() ? last : std::nullopt;
    }

    QImage grabbed() {
        QProcess grab;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM")); // the program picks its screenless platform itself
        env.remove(QStringLiteral("DISPLAY"));
        grab.setProcessEnvironment(env);
        grab.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString path = outputs.filePath(QStringLiteral("grab.png"));
        grab.start(QStringLiteral(PELMO_SAMPLE_APP_PATH), {QStringLiteral("--grab"), path});
        if (!grab.waitForFinished(60000) || grab.exitStatus() != QProcess::NormalExit || grab.exitCode() != 0) {
            return {};
        }
        return QImage(path).convertToFormat(QImage::Format_RGB32);
    }

    /// Keeps both pictures for a look when they differ, and says how much they differ.
    std::string differences(const QImage& expected, const QImage& actual) {
        outputs.setAutoRemove(false);
        expected.save(outputs.filePath(QStringLiteral("expected.png")));
        actual.save(outputs.filePath(QStringLiteral("actual.png")));
        int count = 0;
        for (int y = 0; y < std::min(expected.height(), actual.height()); ++y) {
            for (int x = 0; x < std::min(expected.width(), actual.width()); ++x) {
                count += expected.pixel(x, y) != actual.pixel(x, y) ? 1 : 0;
            }
        }
        return std::to_string(count) + " pixels differ; pictures in " + outputs.path().toStdString();
    }

    X11TestDisplay* display = nullptr;
    std::unique_ptr<DesktopServicesX11> services;
    std::unique_ptr<ClientArea> area;
    std::string lastState; ///< why no picture was taken, for a failure message
    QTemporaryDir outputs;
};

TEST_P(SampleAppScreen, TwoRunsShowTheSamePixels) {
    std::optional<QImage> first;
    {
        ShownSampleApp app(*display);
        ASSERT_TRUE(app.started());
        first = steadyPicture();
        ASSERT_TRUE(first) << "the form did not show a steady picture: " << lastState;
    }
    ASSERT_TRUE(waitUntil([&] { return services->findWindow(QString::fromUtf8(kTitle)) == 0; }, kStartLimit));
    ShownSampleApp again(*display);
    ASSERT_TRUE(again.started());
    const std::optional<QImage> second = steadyPicture();
    ASSERT_TRUE(second) << "the form did not show a steady picture the second time: " << lastState;
    EXPECT_TRUE(*first == *second) << differences(*first, *second);
}

TEST_P(SampleAppScreen, GrabIsWhatTheScreenShows) {
    const QImage picture = grabbed();
    ASSERT_EQ(picture.size(), kFormSize);
    ShownSampleApp app(*display);
    ASSERT_TRUE(app.started());
    std::optional<QImage> shown;
    const bool equal = waitUntil(
        [&] {
            shown = shownPicture();
            return shown && *shown == picture;
        },
        kStartLimit);
    ASSERT_TRUE(shown) << "the form never showed: " << lastState;
    EXPECT_TRUE(equal) << differences(picture, *shown);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindowManager, SampleAppScreen,
                         ::testing::Values(WindowManager::Absent, WindowManager::Openbox),
                         [](const auto& instance) { return test::toString(instance.param); });

} // namespace
} // namespace pelmo
