// The knowledge display for known questions on a picture of real X programs (photographed under a
// private Xvfb; fragments 30x20 to 400x300: present, altered, absent, repeated, flat), through the
// client's real parts: records written by the product's own writers, the dispatcher on a reader
// thread, the window's effects and the knowledge display on offscreen widgets. One run prints:
//  - the time from request 50003 to the end of the display step (every badge placed, the first
//    question outlined and its answer loaded), first in this fresh process (the capture's
//    preparation included) and again with the preparation kept, and the longest gap of a 1 ms UI
//    heartbeat while the step ran;
//  - the stages measured apart afterwards: decoding every question's first box (both cores, as
//    the display reads them), copying the capture, preparing it, the search of the decoded
//    fragments; what the step takes beyond them is placing the badges and the hand-offs;
//  - the literal way in the same run: FindTemplate per question on one thread.
//
//   knowledge_figures [--size WxH] [--questions N] [--scale P] [--no-literal] [--pictures DIR]
//
// The work program is the top-left W x H of a 1920x1080 desktop (its Qt business form, calculator,
// terminal and editor), or a whole 2560x1440 desktop. --scale photographs a 1920x1080 desktop at
// that display scale and looks for the 100 % fragments there. --pictures keeps the photographs
// in DIR as PNG files, so that runs at several sizes photograph once.
#include "DesktopCorpus.h"
#include "KnowledgeRecords.h"
#include "KnowledgeWindow.h"
#include "app/KnowledgeSearch.h"
#include "knowledge/TemplateMatcher.h"
#include "knowledge/TemplateSearcher.h"
#include "protocol/RequestCode.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace pelmo;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The process's processor time, every thread's: on a machine busy with other work it says what
// a stage costs better than the time on the clock does.
double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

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

cv::Mat toMat(const QImage& image) { return BitmapToIplImage(image); }

struct Options {
    int width = 1920;
    int height = 1080;
    int questions = 100;
    int scale = 100;
    bool literal = true;
    QString pictures;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--no-literal") {
            o.literal = false;
        } else if (arg == "--size" && value != nullptr && std::sscanf(value, "%dx%d", &o.width, &o.height) == 2) {
            ++i;
        } else if (arg == "--questions" && value != nullptr) {
            o.questions = std::atoi(value);
            ++i;
        } else if (arg == "--scale" && value != nullptr) {
            o.scale = std::atoi(value);
            ++i;
        } else if (arg == "--pictures" && value != nullptr) {
            o.pictures = QString::fromLocal8Bit(value);
            ++i;
        } else {
            return false;
        }
    }
    const bool fits = o.width >= 400 && o.height >= 300 &&
                      ((o.width <= 1920 && o.height <= 1080) || (o.width == 2560 && o.height == 1440));
    return fits && o.questions > 0 && o.scale >= 100 && o.scale <= 300 &&
           (o.scale == 100 || (o.width == 1920 && o.height == 1080));
}

// The desktop photographed, or read from the folder of kept photographs.
cv::Mat desktop(const corpus::Desktop& d, const QString& folder) {
    const QString name = QStringLiteral("%1/desktop-%2x%3-%4-%5-%6.png")
                             .arg(folder)
                             .arg(d.width)
                             .arg(d.height)
                             .arg(d.scalePercent)
                             .arg(d.set == corpus::ProgramSet::Work ? "work" : "other")
                             .arg(d.variant);
    if (!folder.isEmpty()) {
        const QImage kept(name);
        if (!kept.isNull()) {
            return toMat(kept);
        }
    }
    cv::Mat picture = corpus::photographDesktop(d);
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        toImage(picture).save(name);
    }
    return picture;
}

struct StepFigures {
    double seconds = 0;
    double longestGapMs = 0;
    double cpu = 0;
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
    const double cpuStart = cpuSeconds();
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
            std::chrono::duration<double, std::milli>(longest).count(), cpuSeconds() - cpuStart};
}

// job(i) for every i below `count` on every core, the calling thread taking part.
void onCores(size_t count, const std::function<void(size_t)>& job) {
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < count; i = next++) {
            job(i);
        }
    };
    std::vector<std::jthread> helpers;
    for (unsigned t = 1; t < std::max(1U, std::thread::hardware_concurrency()); ++t) {
        helpers.emplace_back(work);
    }
    work();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: knowledge_figures [--size WxH (up to 1920x1080, or 2560x1440)] [--questions N]\n"
                             "                         [--scale P (100 to 300, at 1920x1080)] [--no-literal]\n"
                             "                         [--pictures DIR]\n");
        return 2;
    }
    using corpus::Desktop;
    using corpus::ProgramSet;
    const int deskWidth = o.width > 1920 ? 2560 : 1920;
    const int deskHeight = o.width > 1920 ? 1440 : 1080;
    const cv::Rect program(0, 0, o.width, o.height);
    std::fprintf(stderr, "photographing the desktops...\n");
    const cv::Mat work = desktop({deskWidth, deskHeight, 100, ProgramSet::Work, 0}, o.pictures)(program).clone();
    const cv::Mat variant = desktop({deskWidth, deskHeight, 100, ProgramSet::Work, 1}, o.pictures)(program).clone();
    const cv::Mat other = desktop({1920, 1080, 100, ProgramSet::Other, 0}, o.pictures);
    const cv::Mat shown =
        o.scale == 100
            ? work
            : desktop({o.width * o.scale / 100, o.height * o.scale / 100, o.scale, ProgramSet::Work, 0}, o.pictures);
    const corpus::Case set = corpus::makeDesktopCase(shown, o.scale, work, variant, other, 4242, o.questions);
    const QImage capture = toImage(shown);

    test::TestSession testSession(capture);
    testSession.session.ScreenScalePercent = o.scale;
    bench::KnowledgeWindow w(testSession);
    w.window.resize(capture.size());
    w.window.show();
    std::vector<QImage> fragments;
    std::vector<QString> contexts;
    for (size_t i = 0; i < set.fragments.size(); ++i) {
        fragments.push_back(toImage(set.fragments[i].templ));
        const QRect where(0, 0, fragments.back().width(), fragments.back().height());
        const auto id = static_cast<std::int32_t>(1000 + i);
        const TQuestion question = test::knowledgeQuestion(id, {test::storedBox(where, fragments.back())});
        contexts.push_back(question.FContext);
        w.dispatcher.dispatch(question);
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

    // The stages apart. Decoding: each question's first box read from its stored record, on
    // every core, keeping the fragment for the search below.
    std::vector<QImage> decoded(contexts.size());
    double cpu = cpuSeconds();
    auto start = Clock::now();
    onCores(contexts.size(), [&](size_t i) {
        const FragmentLocator keep = [&decoded, i](const QImage& fragment) -> std::optional<TRectF> {
            decoded[i] = fragment;
            return std::nullopt;
        };
        readFirstBox(DecodeText(contexts[i]), keep);
    });
    const double decode = secondsSince(start);
    const double decodeCpu = cpuSeconds() - cpu;
    start = Clock::now();
    const QImage taken = capture.copy();
    const double copy = secondsSince(start);
    cpu = cpuSeconds();
    start = Clock::now();
    const TemplateSearcher searcher = TemplateSearcher::fromCapture(taken, o.scale);
    const double prepare = secondsSince(start);
    const double prepareCpu = cpuSeconds() - cpu;
    cpu = cpuSeconds();
    start = Clock::now();
    const std::vector<std::optional<MatchRect>> answers = searcher.findAll(decoded, kMatchThreshold);
    const double search = secondsSince(start);
    const double searchCpu = cpuSeconds() - cpu;
    const auto foundSearch = std::count_if(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); });

    // The literal way: one exhaustive FindTemplate per question on the thread that places badges.
    // Where its place differs from the search's, the difference is looked at outside the timing:
    // copies of one widget score 1 at each place in exact arithmetic, and cv::matchTemplate's
    // float rounding picks one of them.
    double literal = 0;
    double literalFirst10 = 0;
    int foundLiteral = 0;
    int samePlace = 0;
    int tiedPlace = 0;
    if (o.literal) {
        std::vector<std::optional<MatchRect>> literalAnswers(fragments.size());
        start = Clock::now();
        for (size_t i = 0; i < fragments.size(); ++i) {
            MatchRect rect;
            if (FindTemplate(capture, fragments[i], rect, o.scale, kMatchThreshold)) {
                literalAnswers[i] = rect;
                ++foundLiteral;
            }
            if (i == 9) {
                literalFirst10 = secondsSince(start);
            }
        }
        literal = secondsSince(start);
        for (size_t i = 0; i < fragments.size(); ++i) {
            if (literalAnswers[i] == answers[i]) {
                ++samePlace;
                continue;
            }
            const MatchRect ours = answers[i].value_or(MatchRect{-1, -1, -1, -1});
            std::string why = "the capture is scaled";
            if (o.scale == 100 &&
                corpus::compareWithExhaustive(shown, set.fragments[i].templ, kMatchThreshold, answers[i].has_value(),
                                              ours.Left, ours.Top, &why) != corpus::Agreement::Differs) {
                ++tiedPlace;
                continue;
            }
            std::fprintf(stderr, "question %zu (%s, %dx%d): the search's answer differs from the literal one: %s\n", i,
                         set.fragments[i].kind.c_str(), fragments[i].width(), fragments[i].height(), why.c_str());
            return 1;
        }
    }

    std::printf("knowledge display, %d questions on %dx%d at %d %% (%u cores):\n", o.questions, o.width, o.height,
                o.scale, std::thread::hardware_concurrency());
    std::printf("  request 50003 to the last badge placed, first in process: %.3f s, processor %.3f s (longest UI gap "
                "%.1f ms)\n",
                first.seconds, first.cpu, first.longestGapMs);
    std::printf("  request 50003 to the last badge placed, prepared capture: %.3f s, processor %.3f s (longest UI gap "
                "%.1f ms)\n",
                again.seconds, again.cpu, again.longestGapMs);
    std::printf("  stages apart (time, processor): decode %.3f s, %.3f s; capture copy %.3f s; prepare %.3f s, %.3f s; "
                "search %.3f s, %.3f s (found %ld)\n",
                decode, decodeCpu, copy, prepare, prepareCpu, search, searchCpu, static_cast<long>(foundSearch));
    if (o.literal) {
        std::printf("  literal FindTemplate per question, one thread: %.3f s (first 10 questions %.3f s)\n", literal,
                    literalFirst10);
        std::printf("  speed-up: %.1fx first in process, %.1fx prepared; found %d (literal %d) of %d\n",
                    literal / first.seconds, literal / again.seconds, foundFast, foundLiteral, o.questions);
        std::printf("  answers as the literal loop's: %d at the same place, %d at a place tied with it in double "
                    "precision\n",
                    samePlace, tiedPlace);
    }
    std::printf("figures size=%dx%d questions=%d first=%.4f again=%.4f gap=%.1f decode=%.4f copy=%.4f prepare=%.4f "
                "search=%.4f literal=%.3f literal10=%.3f found=%d same=%d tied=%d firstcpu=%.4f againcpu=%.4f "
                "decodecpu=%.4f preparecpu=%.4f searchcpu=%.4f\n",
                o.width, o.height, o.questions, first.seconds, again.seconds,
                std::max(first.longestGapMs, again.longestGapMs), decode, copy, prepare, search, literal,
                literalFirst10, foundFast, samePlace, tiedPlace, first.cpu, again.cpu, decodeCpu, prepareCpu,
                searchCpu);
    return !o.literal || foundFast == foundLiteral ? 0 : 1;
}
