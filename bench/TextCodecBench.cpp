// Text codec and wire line throughput, each next to the floor of the same work done with raw
// zlib and Qt's Base64 on the same bytes; and the reading of 100 knowledge records' first boxes,
// layer by layer (PELMO_BYTE_PATH: also the byte layers and the read-ahead workers).
#include "annotation/BitmapCodec.h"
#include "annotation/TDrawInfo.h"
#include "app/KnowledgeSearch.h"
#include "common/JsonReader.h"
#include "common/TextCodec.h"
#include "common/ZlibStream.h"
#include "protocol/WireCodec.h"
#ifdef PELMO_BYTE_PATH
#include "app/KnowledgeReadAhead.h"
#endif

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <random>
#include <thread>

namespace {

using namespace pelmo;

// Builds chat text from ten fixed phrases in rounds of 64, each phrase followed by CRLF one time
// in seven and a space otherwise, until the UTF-8 form reaches utf8Bytes; the fixed seed gives the
// same text every run, and the last round may overshoot by up to 64 phrases.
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
    // Light grey ground with white fields every 36 px from y 40, 28 fields in all, each with 16
    // dark label strokes 8 to 12 px high to its left.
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
    // Latin-1 maps each byte to the character of the same value, so the BMP's bytes pass through
    // QString unchanged.
    return QString::fromLatin1(bytes);
}

// Built on the first call and shared by every benchmark that uses it; about 1 MiB of UTF-8.
const QString& chatText() {
    static const QString text = koreanChat(1 << 20);
    return text;
}

const QString& screenText() {
    static const QString text = screenBmpAsText();
    return text;
}

// Counts throughput in the input's UTF-8 bytes; for the BMP text each byte of 0x80 or above counts
// as two.
void encodeText(benchmark::State& state, const QString& text) {
    const auto bytes = text.toUtf8().size();
    for (auto _ : state) {
        benchmark::DoNotOptimize(EncodeText(text));
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void decodeText(benchmark::State& state, const QString& text) {
    // Encoded once before the loop; throughput is again in the decoded text's UTF-8 bytes, so
    // encode and decode figures share a scale.
    const QString encoded = EncodeText(text);
    const auto bytes = text.toUtf8().size();
    for (auto _ : state) {
        benchmark::DoNotOptimize(DecodeText(encoded));
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// The floor: the same level-9 deflate and Base64 without the codec's own steps.
void rawZlibBase64Encode(benchmark::State& state, const QString& text) {
    // The UTF-8 bytes go straight to deflate and Base64, and the rate is over the same byte count
    // as encodeText.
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
        // Decodes Base64 and inflates, with kMaxInflatedText as the size bound, back to the same
        // UTF-8 bytes.
        benchmark::DoNotOptimize(zlibInflate(QByteArray::fromBase64(encoded), kMaxInflatedText));
    }
    state.SetBytesProcessed(state.iterations() * utf8.size());
}

TQuestion recordWithLargeContext() {
    // 5 MB of text-encoded data, as a question record carrying a large picture would.
    std::mt19937 rng(5);
    // Random bytes do not compress, and Base64 turns these 3,800,000 into about 5,066,668
    // characters before line breaks.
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
    // The line is encoded once more after the loop only to get its size for the byte rate.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(encodeQuestion(q).size()));
}

void decodeWireLine(benchmark::State& state) {
    const std::string line = encodeQuestion(recordWithLargeContext());
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeQuestion(line));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

// A form-like work program of 1024 x 768 and 100 fragments cut from it, 30 x 20 growing to
// 400 x 300, each the context of a knowledge question as the product's writers make it.
QImage formScreen() {
    // Deterministic with seed 3: a gradient ground, 18 rows of white fields every 30 px from y 20,
    // each row with glyph-like strokes, and a noise band from y 570 to 759.
    QImage image(1024, 768, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient ground(0, 0, 1024, 768);
    ground.setColorAt(0, QColor(230, 236, 244));
    ground.setColorAt(1, QColor(200, 210, 228));
    painter.fillRect(image.rect(), ground);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    std::mt19937 rng(3);
    for (int y = 20; y < 560; y += 30) {
        painter.fillRect(180, y, 500 + static_cast<int>(rng() % 300), 22, Qt::white);
        painter.drawRoundedRect(180, y, 500, 22, 3, 3);
        // Glyph-like anti-aliased strokes: text without a font database.
        for (int x = 20; x < 660; x += 7 + static_cast<int>(rng() % 4)) {
            // Leaves the strokes off the left end of the field, which starts at x 180.
            if (x > 160 && x < 190) {
                continue;
            }
            painter.setPen(QPen(QColor(30, 30, 30 + static_cast<int>(rng() % 60)), 1.2));
            painter.drawEllipse(QPointF(x + 0.3 * (rng() % 3), y + 11.5), 2.2 + 0.4 * (rng() % 3), 4.1);
            painter.drawLine(QPointF(x + 3.5, y + 6.2), QPointF(x + 1.0 * (rng() % 5), y + 16.7));
        }
    }
    // A photograph in the program (a scanned document, a portrait): the hard part for zlib.
    for (int y = 570; y < 760; ++y) {
        for (int x = 20; x < 1000; ++x) {
            // Shade runs from 0 to 222: a stripe term of up to 159 plus noise of up to 63.
            const int shade = static_cast<int>((x * 3 + y * 5) % 160 + rng() % 64);
            image.setPixel(x, y, qRgb(shade, shade * 3 / 4, 255 - shade));
        }
    }
    painter.end();
    return image;
}

QString knowledgeContext(const QImage& screen, int i) {
    // Size grows linearly from 30x20 at i 0 to 400x300 at i 99; at i 50 integer division gives
    // 216x161.
    const int width = 30 + (400 - 30) * i / 99;
    const int height = 20 + (300 - 20) * i / 99;
    // The modulo keeps the box inside the screen: at i 50 it lands at (1850 % 808, 2650 % 607) =
    // (234, 222).
    const QRect where((i * 37) % (screen.width() - width), (i * 53) % (screen.height() - height), width, height);
    DrawingState gesture;
    // right() and bottom() are the last pixels inside, so adding 1 gives edges one past the box: a
    // 216-wide box at 234 spans 234 to 450.
    TDrawInfo box(gesture, static_cast<float>(where.left()), static_cast<float>(where.top()),
                  static_cast<float>(where.right() + 1), static_cast<float>(where.bottom() + 1));
    box.FBitmap = screen.copy(where);
    box.FColor = 0xFF00008B;
    // The box JSON becomes the value of member "1" of an object, and the whole object is
    // text-encoded.
    return EncodeText(QStringLiteral("{\"1\":\"") + box.toJsonString() + QStringLiteral("\"}"));
}

// Made once on first use; every record benchmark reads the same 100 contexts.
const std::vector<QString>& contexts() {
    static const std::vector<QString> all = [] {
        const QImage screen = formScreen();
        std::vector<QString> list;
        for (int i = 0; i < 100; ++i) {
            list.push_back(knowledgeContext(screen, i));
        }
        return list;
    }();
    return all;
}

std::vector<JsonMember> membersOf(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // The reader takes UTF-8 bytes, so the text is converted first, and contentJson times the
    // conversion too.
    return readJsonObject(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

// Each layer's input, made once by the layers above it.
struct Layers {
    std::vector<QString> object;     // the content object
    std::vector<QString> boxText;    // the first member's JSON text (text-encoded compact JSON)
    std::vector<QString> compact;    // the compact JSON
    std::vector<QString> bm;         // the "BM" member's JSON text
    std::vector<QString> bitmapText; // EncodeBitmap's text
};

// Peels each context one layer at a time: decode the context text, take the first member's JSON
// text, decode it to compact JSON, take its BM member, decode that to bitmap text. Each benchmark
// below then times one step alone on what the layer above produced, so readFirstBoxes can be set
// against the sum of the steps.
const Layers& layers() {
    static const Layers all = [] {
        Layers l;
        for (const QString& context : contexts()) {
            l.object.push_back(DecodeText(context));
            l.boxText.push_back(QString::fromStdString(jsonTextOf(membersOf(l.object.back()).front())));
            l.compact.push_back(DecodeText(l.boxText.back()));
            l.bm.push_back(readCompactJson(l.compact.back()).BM);
            l.bitmapText.push_back(DecodeText(l.bm.back()));
        }
        return l;
    }();
    return all;
}

// Each iteration handles the whole list, so the time per record is the reported time divided by
// the records counter, 100 here.
template <class Step>
void eachRecord(benchmark::State& state, const std::vector<QString>& inputs, const Step& step) {
    for (auto _ : state) {
        for (const QString& input : inputs) {
            benchmark::DoNotOptimize(step(input));
        }
    }
    state.counters["records"] = static_cast<double>(inputs.size());
}

// The whole path from context text to first box in one call.
void readFirstBoxes(benchmark::State& state) {
    eachRecord(state, contexts(), [](const QString& c) { return readFirstBox(DecodeText(c), {}); });
}
void contentText(benchmark::State& state) {
    eachRecord(state, contexts(), [](const QString& c) { return DecodeText(c); });
}
void contentJson(benchmark::State& state) {
    eachRecord(state, layers().object, [](const QString& o) { return membersOf(o); });
}
void boxText(benchmark::State& state) {
    eachRecord(state, layers().boxText, [](const QString& b) { return DecodeText(b); });
}
void compactJson(benchmark::State& state) {
    eachRecord(state, layers().compact, [](const QString& c) { return readCompactJson(c); });
}
void bitmapText(benchmark::State& state) {
    eachRecord(state, layers().bm, [](const QString& bm) { return DecodeText(bm); });
}
void picture(benchmark::State& state) {
    eachRecord(state, layers().bitmapText, [](const QString& t) { return DecodeBitmap(t); });
}
// Base64 decoding alone of each context, after a Latin-1 copy, with no inflation.
void qtBase64OfContexts(benchmark::State& state) {
    eachRecord(state, contexts(), [](const QString& c) { return QByteArray::fromBase64(c.toLatin1()); });
}

BENCHMARK(readFirstBoxes)->Unit(benchmark::kMillisecond);
BENCHMARK(contentText)->Unit(benchmark::kMillisecond);
BENCHMARK(contentJson)->Unit(benchmark::kMillisecond);
BENCHMARK(boxText)->Unit(benchmark::kMillisecond);
BENCHMARK(compactJson)->Unit(benchmark::kMillisecond);
BENCHMARK(bitmapText)->Unit(benchmark::kMillisecond);
BENCHMARK(picture)->Unit(benchmark::kMillisecond);
BENCHMARK(qtBase64OfContexts)->Unit(benchmark::kMillisecond);

#ifdef PELMO_BYTE_PATH
void lenientBase64OfContexts(benchmark::State& state) {
    // Passes a view of the text, with no Latin-1 copy first.
    eachRecord(state, contexts(), [](const QString& c) { return base64Lenient(QStringView(c)); });
}
void readFirstBoxesFromBytes(benchmark::State& state) {
    eachRecord(state, contexts(), [](const QString& c) { return readFirstBoxOfContext(c); });
}
// From the first record stored to the last one read, on the read-ahead's own workers; and the
// memory its kept readings hold.
void readAheadOfTheList(benchmark::State& state) {
    std::size_t held = 0;
    for (auto _ : state) {
        // A new read-ahead per iteration, so each starts with nothing read; the timing runs from
        // the first record stored to the last first box returned.
        KnowledgeReadAhead readAhead;
        for (size_t k = 0; k < contexts().size(); ++k) {
            readAhead.questionStored(static_cast<int>(k), contexts()[k]);
        }
        for (size_t k = 0; k < contexts().size(); ++k) {
            benchmark::DoNotOptimize(readAhead.firstBox({static_cast<int>(k), contexts()[k]}));
        }
        // Keeps the figure from the last iteration only.
        held = readAhead.heldBytes();
    }
    state.counters["held_MB"] = static_cast<double>(held) / 1e6;
}

// At request 50003 with the list read while it arrived: what is left of the reading.
void firstBoxesAtListEnd(benchmark::State& state) {
    KnowledgeReadAhead readAhead;
    for (size_t k = 0; k < contexts().size(); ++k) {
        readAhead.questionStored(static_cast<int>(k), contexts()[k]);
    }
    // Waits, outside the timing, until all 100 records have been read, so the loop below measures
    // only lookups of readings already held.
    while (readAhead.readCount() < contexts().size()) {
        std::this_thread::yield();
    }
    for (auto _ : state) {
        for (size_t k = 0; k < contexts().size(); ++k) {
            benchmark::DoNotOptimize(readAhead.firstBox({static_cast<int>(k), contexts()[k]}));
        }
    }
    state.counters["held_MB"] = static_cast<double>(readAhead.heldBytes()) / 1e6;
}

BENCHMARK(firstBoxesAtListEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(lenientBase64OfContexts)->Unit(benchmark::kMillisecond);
BENCHMARK(readFirstBoxesFromBytes)->Unit(benchmark::kMillisecond);
// Real time, since the reading runs on the read-ahead's own worker threads and the benchmark
// thread's CPU time would miss it.
BENCHMARK(readAheadOfTheList)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// Each codec figure is paired with its raw zlib and Base64 floor on the same text.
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

// Supplies main, which parses the benchmark flags and runs every registration above.
BENCHMARK_MAIN();
