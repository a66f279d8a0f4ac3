// Text codec and wire line throughput, each next to the floor of the same work done with raw
// zlib and Qt's Base64 on the same bytes.
#include "common/TextCodec.h"
#include "common/ZlibStream.h"
#include "protocol/WireCodec.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace pelmo;

QString koreanChat(qsizetype utf8Bytes) {
    const QStringList phrases = {"안녕하세요",        "접수 화면에서",      "지원서 수정 버튼이", "눌리지 않습니다.",
                                 "확인 부탁드립니다", "첨부파일 업로드",    "오후 02:05",         "uKim>",
                                 "감사합니다!",       "자격증 확인 중 오류"};
    std::mt19937 rng(17);
    QString text;
    while (text.toUtf8().size() < utf8Bytes) {
        for (int i = 0; i < 64; ++i) {
            text += phrases[static_cast<qsizetype>(rng() % phrases.size())];
            text += (rng() % 7 == 0) ? QStringLiteral("\r\n") : QStringLiteral(" ");
        }
    }
    return text;
}

// A form-like 1920x1080 screen as 24-bit BMP bytes, shown as Latin-1 text so that the text codec
// carries every byte.
QString screenBmpAsText() {
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(QColor(236, 236, 236));
    QPainter painter(&image);
    for (int y = 40; y < 1040; y += 36) {
        painter.fillRect(200, y, 600, 24, Qt::white);
        painter.drawRect(200, y, 600, 24);
        for (int x = 40; x < 180; x += 9) { // label-like strokes
            painter.fillRect(x, y + 6, 5, 12 - (x * y) % 5, QColor(40, 40, 40));
        }
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return QString::fromLatin1(bytes);
}

const QString& chatText() {
    static const QString text = koreanChat(1 << 20);
    return text;
}

const QString& screenText() {
    static const QString text = screenBmpAsText();
    return text;
}

void encodeText(benchmark::State& state, const QString& text) {
    const auto bytes = text.toUtf8().size();
    for (auto _ : state) {
        benchmark::DoNotOptimize(EncodeText(text));
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void decodeText(benchmark::State& state, const QString& text) {
    const QString encoded = EncodeText(text);
    const auto bytes = text.toUtf8().size();
    for (auto _ : state) {
        benchmark::DoNotOptimize(DecodeText(encoded));
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// The floor: the same level-9 deflate and Base64 without the codec's own steps.
void rawZlibBase64Encode(benchmark::State& state, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    for (auto _ : state) {
        benchmark::DoNotOptimize(zlibCompress(utf8, 9).toBase64());
    }
    state.SetBytesProcessed(state.iterations() * utf8.size());
}

void rawZlibBase64Decode(benchmark::State& state, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const QByteArray encoded = zlibCompress(utf8, 9).toBase64();
    for (auto _ : state) {
        benchmark::DoNotOptimize(zlibInflate(QByteArray::fromBase64(encoded), kMaxInflatedText));
    }
    state.SetBytesProcessed(state.iterations() * utf8.size());
}

TQuestion recordWithLargeContext() {
    // 5 MB of text-encoded data, as a question record carrying a large picture would.
    std::mt19937 rng(5);
    QByteArray noise(3'800'000, '\0');
    for (char& c : noise) {
        c = static_cast<char>(rng() & 0xFF);
    }
    TQuestion q;
    q.FRequest = 8;
    q.FWriter = QStringLiteral("u김철수");
    q.FContext = QString::fromLatin1(base64WithLineBreaks(noise));
    return q;
}

void encodeWireLine(benchmark::State& state) {
    const TQuestion q = recordWithLargeContext();
    for (auto _ : state) {
        benchmark::DoNotOptimize(encodeQuestion(q));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(encodeQuestion(q).size()));
}

void decodeWireLine(benchmark::State& state) {
    const std::string line = encodeQuestion(recordWithLargeContext());
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeQuestion(line));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

BENCHMARK_CAPTURE(encodeText, korean_chat_1MB, chatText())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawZlibBase64Encode, korean_chat_1MB, chatText())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeText, korean_chat_1MB, chatText())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawZlibBase64Decode, korean_chat_1MB, chatText())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeText, screen_bmp_1920x1080, screenText())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawZlibBase64Encode, screen_bmp_1920x1080, screenText())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeText, screen_bmp_1920x1080, screenText())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawZlibBase64Decode, screen_bmp_1920x1080, screenText())->Unit(benchmark::kMillisecond);
BENCHMARK(encodeWireLine)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeWireLine)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
