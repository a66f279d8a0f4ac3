// The knowledge list sent again on every connection: one known question of two large boxes on a
// 1920x1080 capture, shown at start and then after each of 15 reconnections (version check, the
// list, request 50003) through the real dispatcher, effects and display (offscreen). It prints
// the boxes held in DrawList and the process's memory after the first display and after the
// last one.
#include "KnowledgeRecords.h"
#include "KnowledgeWindow.h"
#include "MemoryUse.h"
#include "RecordingEffects.h"
#include "protocol/RequestCode.h"

#include <QApplication>
#include <QEventLoop>
#include <QRandomGenerator>

#include <cstdio>
#include <thread>

namespace {

using namespace pelmo;

// A picture whose every large fragment lies at one place only.
QImage noisyScreen() {
    QImage screen(1920, 1080, QImage::Format_RGB32);
    QRandomGenerator random(19);
    for (int y = 0; y < screen.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(screen.scanLine(y));
        for (int x = 0; x < screen.width(); ++x) {
            line[x] = 0xFF000000U | (random.generate() & 0xFFFFFFU);
        }
    }
    return screen;
}

// The records on a reader thread of their own while the UI thread runs its loop.
void receive(bench::KnowledgeWindow& w, std::vector<TQuestion> records) {
    QEventLoop loop;
    std::thread reader([&] {
        for (TQuestion& record : records) {
            w.dispatcher.dispatch(std::move(record));
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    reader.join();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QImage screen = noisyScreen();
    test::TestSession test(screen);
    bench::KnowledgeWindow w(test);

    const std::vector<QRect> boxes{{100, 100, 900, 700}, {1000, 200, 800, 600}};
    std::vector<QString> stored;
    for (const QRect& box : boxes) {
        stored.push_back(test::storedBox(box, screen.copy(box)));
    }
    TQuestion check;
    check.FRequest = rqVersionCheck;
    check.FPrivateID = 77;
    check.FFileVersion = QStringLiteral("1.0.0.95");
    TQuestion end;
    end.FRequest = rqKnowledgeEnd;
    const std::vector<TQuestion> connection{check, test::knowledgeQuestion(301, stored),
                                            test::knowledgeConversation(301, QStringLiteral("답변")), end};

    receive(w, connection);
    const bench::MemoryUse sinceFirst;
    const auto first = w.session.Drawing.DrawList.size();
    constexpr int kReconnections = 15;
    for (int i = 0; i < kReconnections; ++i) {
        receive(w, connection);
    }
    std::printf("knowledge list of one question (two boxes, 900x700 and 800x600) on 1920x1080, "
                "%d reconnections:\n",
                kReconnections);
    std::printf("  DrawList entries after the first display: %lld, after the last: %lld\n",
                static_cast<long long>(first), static_cast<long long>(w.session.Drawing.DrawList.size()));
    std::printf("  resident growth since the first display: %.1f MiB (peak %.1f MiB), heap %.1f MiB\n",
                sinceFirst.rssMiB(), sinceFirst.peakMiB(), sinceFirst.heapMiB());
    return 0;
}
