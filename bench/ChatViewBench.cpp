// Appending 10,000 chat bubbles and scrolling to the end: the chat view (one model of bubbles,
// painted by a delegate) in the batches the updater thread hands over, and one bubble at a time
// as the panel adds its own lines, next to the usual widget-per-bubble build (a word-wrapped
// label per bubble in a scroll area). Each run ends with the newest bubble painted. peak_MiB is
// the growth of the process's peak resident size during a run (meaningful for the first run of a
// process: run one benchmark per process with --benchmark_filter), heap_MiB the heap still in use
// while the 10,000 bubbles are shown. Runs offscreen.
//
// The long-answer runs show one answer of megabytes among short ones and report the UI gaps it
// causes: arrival_ms (added, scrolled to and painted), scroll_ms (the longest of five page steps
// back through it, each painted), whole_open_ms (its whole-text window opened and painted),
// whole_step_ms (the longest turn of the event loop while that window fills), whole_fill_ms (until
// it holds the whole text) and peak_MiB.
#include "MemoryUse.h"
#include "chat/ChatArt.h"
#include "chat/ChatBubbleTextWindow.h"
#include "chat/ChatView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr int kBubbles = 10000;
constexpr int kBatch = 200; // what the updater thread hands over at once

QString lineText(int i) {
    static const QString words[] = {QStringLiteral("접수 화면에서"), QStringLiteral("저장 버튼을 누르면"),
                                    QStringLiteral("오류가 납니다"), QStringLiteral("확인해 주세요,"),
                                    QStringLiteral("\"첨부파일\" > 업로드")};
    QString text;
    for (int w = 0; w <= i % 9; ++w) {
        text += words[(i + w) % 5] + u' ';
    }
    return text + QString::number(i);
}

pelmo::ChatBubble bubbleFor(int i, const QPixmap& avatar) {
    pelmo::ChatBubble bubble;
    bubble.text = lineText(i);
    bubble.position = i % 2 ? pelmo::ChatSide::Right : pelmo::ChatSide::Left;
    bubble.color = i % 2 ? 0xFFFFFF00 : 0xFFFFFFFF;
    bubble.avatar = avatar;
    bubble.title = i % 2 ? QString() : QStringLiteral("상담원");
    bubble.subtitle = QStringLiteral("오후 02:05");
    return bubble;
}

QWidget& window() {
    static QWidget frame;
    frame.resize(321, 229);
    frame.show(); // a hidden frame's views would not paint at all
    return frame;
}

void paintNow(QWidget& widget) {
    QCoreApplication::processEvents();
    widget.repaint();
}

void chatView(benchmark::State& state, int batch) {
    const QPixmap avatar = pelmo::chatAvatar(Qt::darkBlue);
    double peak = 0;
    double heap = 0;
    for (auto _ : state) {
        const pelmo::bench::MemoryUse memory;
        auto view = std::make_unique<pelmo::ChatView>(&window());
        view->resize(321, 229);
        view->show();
        for (int first = 0; first < kBubbles; first += batch) {
            view->BeginUpdate();
            for (int i = first; i < std::min(kBubbles, first + batch); ++i) {
                view->AddChatBubble(bubbleFor(i, avatar));
            }
            view->EndUpdate();
            view->ScrollToEnd();
        }
        paintNow(*view->viewport());
        peak = std::max(peak, memory.peakMiB());
        heap = std::max(heap, memory.heapMiB());
        benchmark::DoNotOptimize(view->bubbleRect(kBubbles - 1));
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = peak;
    state.counters["heap_MiB"] = heap;
}

void BM_ChatView_UpdaterBatches(benchmark::State& state) { chatView(state, kBatch); }
BENCHMARK(BM_ChatView_UpdaterBatches)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ChatView_OneAtATime(benchmark::State& state) { chatView(state, 1); }
BENCHMARK(BM_ChatView_OneAtATime)->Unit(benchmark::kMillisecond)->Iterations(1);

// The usual build without model/view: one word-wrapped label per bubble.
void BM_WidgetPerBubble(benchmark::State& state) {
    double peak = 0;
    double heap = 0;
    for (auto _ : state) {
        const pelmo::bench::MemoryUse memory;
        auto area = std::make_unique<QScrollArea>(&window());
        area->resize(321, 229);
        area->setWidgetResizable(true);
        auto* list = new QWidget;
        auto* column = new QVBoxLayout(list);
        for (int i = 0; i < kBubbles; ++i) {
            auto* label = new QLabel(lineText(i));
            label->setWordWrap(true);
            label->setAlignment(i % 2 ? Qt::AlignRight : Qt::AlignLeft);
            label->setStyleSheet(i % 2 ? QStringLiteral("background: yellow") : QStringLiteral("background: white"));
            column->addWidget(label);
        }
        area->setWidget(list);
        area->show();
        QCoreApplication::processEvents();
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        paintNow(*area->viewport());
        peak = std::max(peak, memory.peakMiB());
        heap = std::max(heap, memory.heapMiB());
        state.PauseTiming();
        area.reset();
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = peak;
    state.counters["heap_MiB"] = heap;
}
BENCHMARK(BM_WidgetPerBubble)->Unit(benchmark::kMillisecond)->Iterations(1);

QString longAnswerText(qsizetype chars, bool words) {
    QString text;
    text.reserve(chars);
    static const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    for (qsizetype i = 0; i < chars; ++i) {
        text += words && i % 7 == 6 ? QChar(u' ') : letters[i % letters.size()];
    }
    return text;
}

double elapsedMs(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

void longAnswer(benchmark::State& state, bool words, bool openWhole) {
    const QPixmap avatar = pelmo::chatAvatar(Qt::darkBlue);
    const QString text = longAnswerText(state.range(0), words);
    double arrival = 0;
    double scroll = 0;
    double whole = 0;
    double wholeStep = 0;
    double wholeAll = 0;
    double peak = 0;
    for (auto _ : state) {
        const pelmo::bench::MemoryUse memory;
        auto view = std::make_unique<pelmo::ChatView>(&window());
        view->resize(321, 229);
        view->show();
        for (int i = 0; i < 20; ++i) {
            view->AddChatBubble(bubbleFor(i, avatar));
        }
        view->ScrollToEnd();
        paintNow(*view->viewport());

        QElapsedTimer timer;
        timer.start();
        pelmo::ChatBubble answer = bubbleFor(0, avatar);
        answer.text = text;
        view->BeginUpdate();
        view->AddChatBubble(std::move(answer));
        view->EndUpdate();
        view->ScrollToEnd();
        paintNow(*view->viewport());
        arrival = std::max(arrival, elapsedMs(timer));

        QScrollBar* bar = view->verticalScrollBar();
        for (int step = 0; step < 5; ++step) {
            timer.restart();
            bar->triggerAction(QAbstractSlider::SliderPageStepSub);
            paintNow(*view->viewport());
            scroll = std::max(scroll, elapsedMs(timer));
        }
        if (openWhole) {
            timer.restart();
            auto* window = static_cast<pelmo::ChatBubbleTextWindow*>(view->showWholeText(view->bubbleCount() - 1));
            paintNow(*window);
            whole = std::max(whole, elapsedMs(timer));
            QElapsedTimer all;
            all.start();
            while (!window->filled()) {
                timer.restart();
                QCoreApplication::processEvents();
                wholeStep = std::max(wholeStep, elapsedMs(timer));
            }
            paintNow(*window);
            wholeAll = std::max(wholeAll, elapsedMs(all));
        }
        peak = std::max(peak, memory.peakMiB());
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
    state.counters["arrival_ms"] = arrival;
    state.counters["scroll_ms"] = scroll;
    state.counters["peak_MiB"] = peak;
    if (openWhole) {
        state.counters["whole_open_ms"] = whole;
        state.counters["whole_step_ms"] = wholeStep;
        state.counters["whole_fill_ms"] = wholeAll;
    }
}

void BM_LongAnswer_NoBlanks(benchmark::State& state) { longAnswer(state, false, true); }
BENCHMARK(BM_LongAnswer_NoBlanks)->Arg(5'400'000)->Arg(30'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LongAnswer_Words(benchmark::State& state) { longAnswer(state, true, true); }
BENCHMARK(BM_LongAnswer_Words)->Arg(2'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    QFont korean = QApplication::font();
    korean.setFamilies({QStringLiteral("Noto Sans CJK KR"), korean.family()});
    QApplication::setFont(korean);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
