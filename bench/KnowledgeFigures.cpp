// The knowledge display for 100 known questions on a 1920x1080 capture of real X programs
// (photographed under a private Xvfb; fragments 30x20 to 400x300, found and not found), through
// the client's real parts: the dispatcher on a reader thread, the window's effects and the
// knowledge display on offscreen widgets. It prints, in one run:
//  - the time from request 50003 to the end of the display step (every badge placed, the first
//    question outlined and its answer loaded), first in this fresh process (the capture's
//    preparation included) and again with the preparation kept;
//  - the literal way next to it: FindTemplate per question on the UI thread, as the display
//    would call it once per badge;
//  - the longest gap of a 1 ms UI heartbeat while the step ran;
//  - the prepared search alone on the same fragments, for what reading the records adds.
// `knowledge_figures 125` (or another display scale) photographs the same desktop at that scale,
// its Qt form and terminal scaled and its older programs not, and looks for the same 100 %
// fragments there, at the shrunk size and at the capture's own.
#include "DesktopCorpus.h"
#include "KnowledgeRecords.h"
#include "KnowledgeWindow.h"
#include "knowledge/TemplateMatcher.h"
#include "knowledge/TemplateSearcher.h"
#include "protocol/RequestCode.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace pelmo;
using Clock = std::chrono::steady_clock;

QImage toImage(const cv::Mat& bgr) {
    QImage image(bgr.cols, bgr.rows, QImage::Format_RGB32);
    for (int y = 0; y < bgr.rows; ++y) {
        const auto* in = bgr.ptr<cv::Vec3b>(y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < bgr.cols; ++x) {
            out[x] = qRgb(in[x][2], in[x][1], in[x][0]);
        }
    }
    return image;
}

struct StepFigures {
    double seconds = 0;
    double longestGapMs = 0;
};

// Request 50003 on a reader thread of its own while the UI thread runs its loop and a heartbeat.
StepFigures knowledgeEnd(bench::KnowledgeWindow& w) {
    Clock::time_point lastBeat = Clock::now();
    Clock::duration longest{};
    QTimer heartbeat;
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, now - lastBeat);
        lastBeat = now;
    });
    heartbeat.start();
    // The UI thread sleeps in its event loop between events, as the window's does: a loop that
    // polls for events would take one of the cores the search runs on. The reader ends the loop
    // once the step is done.
    QEventLoop loop;
    Clock::time_point finish;
    const auto start = Clock::now();
    lastBeat = start;
    std::thread reader([&] {
        TQuestion end;
        end.FRequest = rqKnowledgeEnd;
        w.dispatcher.dispatch(end);
        finish = Clock::now();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    reader.join();
    heartbeat.stop();
    longest = std::max(longest, finish - lastBeat);
    return {std::chrono::duration<double>(finish - start).count(),
            std::chrono::duration<double, std::milli>(longest).count()};
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    constexpr int kQuestions = 100;
    const int scale = argc > 1 ? std::atoi(argv[1]) : 100;
    if (scale < 100 || scale > 300) {
        std::fprintf(stderr, "usage: knowledge_figures [display scale in percent, 100 to 300]\n");
        return 2;
    }
    const int width = 1920 * scale / 100;
    const int height = 1080 * scale / 100;

    std::fprintf(stderr, "photographing the desktops...\n");
    using corpus::Desktop;
    using corpus::ProgramSet;
    const cv::Mat work = corpus::photographDesktop({1920, 1080, 100, ProgramSet::Work, 0});
    const cv::Mat variant = corpus::photographDesktop({1920, 1080, 100, ProgramSet::Work, 1});
    const cv::Mat other = corpus::photographDesktop({1920, 1080, 100, ProgramSet::Other, 0});
    const cv::Mat shown = scale == 100 ? work : corpus::photographDesktop({width, height, scale, ProgramSet::Work, 0});
    const corpus::Case set = corpus::makeDesktopCase(shown, scale, work, variant, other, 4242, kQuestions);
    const QImage capture = toImage(shown);

    test::TestSession testSession(capture);
    testSession.session.ScreenScalePercent = scale;
    bench::KnowledgeWindow w(testSession);
    w.window.show();
    std::vector<QImage> fragments;
    for (size_t i = 0; i < set.fragments.size(); ++i) {
        fragments.push_back(toImage(set.fragments[i].templ));
        const QRect where(0, 0, fragments.back().width(), fragments.back().height());
        const auto id = static_cast<std::int32_t>(1000 + i);
        w.dispatcher.dispatch(test::knowledgeQuestion(id, {test::storedBox(where, fragments.back())}));
        w.dispatcher.dispatch(test::knowledgeConversation(id, QStringLiteral("답변")));
    }

    // The client has shown and painted its window long before knowledge arrives.
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();

    const StepFigures first = knowledgeEnd(w);
    int foundFast = 0;
    for (size_t i = 0; i < fragments.size(); ++i) {
        foundFast += testSession.session.Questions.questionAt(2 * i)->FFirstRight > 0 ? 1 : 0;
    }
    const StepFigures again = knowledgeEnd(w);
    // The matcher alone on the same fragments, a capture prepared afresh: what the step adds to it
    // is reading the stored records and placing the result.
    const auto matcherStart = Clock::now();
    const std::vector<std::optional<MatchRect>> matcherAnswers =
        TemplateSearcher::fromCapture(capture.copy(), scale).findAll(fragments, kMatchThreshold);
    const double matcherOnly = std::chrono::duration<double>(Clock::now() - matcherStart).count();

    const auto foundMatcher = std::count_if(matcherAnswers.begin(), matcherAnswers.end(),
                                            [](const std::optional<MatchRect>& a) { return a.has_value(); });

    // The literal way: one exhaustive FindTemplate per question on the thread that places badges.
    const auto literalStart = Clock::now();
    int foundLiteral = 0;
    for (const QImage& fragment : fragments) {
        MatchRect rect;
        foundLiteral += FindTemplate(capture, fragment, rect, scale, kMatchThreshold) ? 1 : 0;
    }
    const double literal = std::chrono::duration<double>(Clock::now() - literalStart).count();

    std::printf("knowledge display, %d questions on %dx%d at %d %% (%u cores):\n", kQuestions, width, height, scale,
                std::thread::hardware_concurrency());
    std::printf("  request 50003 to the last badge placed, first in process: %.3f s (longest UI gap %.1f ms)\n",
                first.seconds, first.longestGapMs);
    std::printf("  request 50003 to the last badge placed, prepared capture: %.3f s (longest UI gap %.1f ms)\n",
                again.seconds, again.longestGapMs);
    std::printf("  the search alone (TemplateSearcher::findAll, prepared afresh): %.3f s, found %ld\n", matcherOnly,
                static_cast<long>(foundMatcher));
    std::printf("  literal FindTemplate per question:                        %.3f s (the UI thread busy throughout)\n",
                literal);
    std::printf("  speed-up: %.1fx first in process, %.1fx prepared; found %d (literal %d) of %d\n",
                literal / first.seconds, literal / again.seconds, foundFast, foundLiteral, kQuestions);
    return foundFast == foundLiteral ? 0 : 1;
}
