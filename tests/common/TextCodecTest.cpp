#include "common/TextCodec.h"

#include "common/ZlibStream.h"

#include <QList>
#include <QStringList>
#include <gtest/gtest.h>

#include <random>

namespace pelmo::test {
namespace {

QByteArray randomBytes(qsizetype n, unsigned seed) {
    std::mt19937 rng(seed);
    QByteArray out(n, '\0');
    for (char& c : out) {
        c = static_cast<char>(rng() & 0xFF);
    }
    return out;
}

TEST(TextCodec, EmptyStaysEmpty) {
    EXPECT_EQ(EncodeText(QString()), QString());
    EXPECT_EQ(DecodeText(QString()), QString());
}

TEST(TextCodec, EncodesUtf8AsLevelNineZlibInBase64) {
    const QString text = QString::fromUtf8("안녕하세요, 도움이 필요합니다.");
    const QString encoded = EncodeText(text);
    const QByteArray zlib = QByteArray::fromBase64(encoded.toLatin1());
    ASSERT_GE(zlib.size(), 2);
    EXPECT_EQ(static_cast<unsigned char>(zlib[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(zlib[1]), 0xDA); // level 9, window 15
    EXPECT_EQ(zlibInflate(zlib, kMaxInflatedText), text.toUtf8());
    EXPECT_EQ(DecodeText(encoded), text);
}

TEST(TextCodec, LineBreaksFollowEveryNineteenthCompleteGroup) {
    const struct {
        qsizetype bytes;
        const char* shape; // expected line lengths joined by CR LF, "+" marks a trailing CR LF
    } cases[] = {
        {56, "76"}, {57, "76+"}, {58, "76,4"}, {114, "76,76+"}, {115, "76,76,4"}, {1, "4"},
    };
    for (const auto& c : cases) {
        const QByteArray text = base64WithLineBreaks(randomBytes(c.bytes, 7));
        QStringList lengths;
        const QList<QByteArray> parts = text.split('\n');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            QByteArray part = parts[i];
            if (i + 1 < parts.size()) {
                ASSERT_TRUE(part.endsWith('\r'));
                part.chop(1);
            }
            if (!part.isEmpty()) {
                lengths << QString::number(part.size());
            }
        }
        QString shape = lengths.join(',');
        if (text.endsWith("\r\n")) {
            shape += '+';
        }
        EXPECT_EQ(shape, QString::fromLatin1(c.shape)) << c.bytes;
        EXPECT_EQ(QByteArray::fromBase64(text), randomBytes(c.bytes, 7));
    }
}

TEST(TextCodec, DecoderSkipsCharactersOutsideTheAlphabet) {
    const QString text = QString::fromUtf8("한국어 텍스트와 / 기호 \"따옴표\"").repeated(20);
    QString noisy = EncodeText(text);
    noisy.replace("\r\n", " \t\"\r\n\"한");
    noisy.prepend('"').append('"');
    EXPECT_EQ(DecodeText(noisy), text);
}

TEST(TextCodec, CorruptInputRaises) {
    EXPECT_THROW(DecodeText("not base64 zlib"), ZlibError);
    QString truncated = EncodeText(QString("x").repeated(5000) + QString::number(12345));
    truncated.chop(8);
    EXPECT_THROW(DecodeText(truncated), ZlibError);
}

// The text codec's form of `size` zero bytes: a few kilobytes that inflate enormously.
QString zeroBomb(qsizetype size) {
    return QString::fromLatin1(base64WithLineBreaks(zlibCompress(QByteArray(size, '\0'), 9)));
}

TEST(TextCodec, ALeadingByteOrderMarkIsData) {
    for (const QString& text :
         {QString(QChar(0xFEFF)) + "x", QString(QChar(0xFEFF)), QString(QChar(0xFEFF)).repeated(3)}) {
        EXPECT_EQ(DecodeText(EncodeText(text)), text);
    }
}

TEST(TextCodec, InflatedTextPastTheLimitIsRefusedNamingTheLimit) {
    const QString bomb = zeroBomb(kMaxInflatedText + 1);
    EXPECT_LT(bomb.size(), 200 * 1024);
    try {
        DecodeText(bomb);
        FAIL() << "a text inflating past the limit was accepted";
    } catch (const ZlibError& e) {
        EXPECT_NE(std::string(e.what()).find("64 MiB"), std::string::npos) << e.what();
    }
    EXPECT_EQ(DecodeText(zeroBomb(kMaxInflatedText)).size(), kMaxInflatedText);
}

TEST(TextCodec, InflateStopsExactlyAtTheCallersLimit) {
    const QByteArray bytes = randomBytes(300000, 5);
    const QByteArray stream = zlibCompress(bytes, 6);
    EXPECT_EQ(zlibInflate(stream, bytes.size()), bytes);
    EXPECT_THROW(zlibInflate(stream, bytes.size() - 1), ZlibLimitError);
    EXPECT_THROW(zlibInflate(stream, 0), ZlibLimitError);
    EXPECT_EQ(zlibInflate(zlibCompress(QByteArray(), 6), 0), QByteArray());
}

TEST(TextCodec, AStepwiseInflaterReadsTheHeadBeforeTheRest) {
    const QByteArray bytes = randomBytes(200000, 9);
    const QByteArray stream = zlibCompress(bytes, 6);
    ZlibInflater inflater(stream);
    EXPECT_EQ(inflater.inflateTo(54), bytes.left(54));
    EXPECT_EQ(inflater.inflateTo(10), bytes.left(54)); // never gives back what is out
    EXPECT_THROW(inflater.finish(bytes.size() - 1), ZlibLimitError);

    ZlibInflater whole(stream);
    EXPECT_EQ(whole.inflateTo(bytes.size() * 2), bytes); // a short stream ends early
    EXPECT_EQ(whole.finish(bytes.size()), bytes);
}

TEST(TextCodec, Base64FlawIsFoundWhereTheTextStopsBeingWhatTheCodecsWrite) {
    QString plain = QString::fromUtf8("여러 줄이 되는 글:");
    for (int i = 0; i < 200; ++i) {
        plain += QString::number(i * 7919 % 10007) + ' ';
    }
    const QString written = EncodeText(plain);
    ASSERT_TRUE(written.contains("\r\n"));
    EXPECT_EQ(base64FlawAt(written.toLatin1()), std::nullopt);
    EXPECT_EQ(base64FlawAt(randomBytes(1000, 3).toBase64()), std::nullopt); // one long line, as pictures are written

    const struct {
        const char* text;
        std::optional<qsizetype> flaw;
    } cases[] = {
        {"", std::nullopt},
        {"QUJD", std::nullopt},
        {"QUI=", std::nullopt},
        {"QQ==", std::nullopt},
        {"QUJD\r\nQUJD", std::nullopt},
        {"QUJD\r\n", std::nullopt},
        {"{\"1\":\"QUJD\"}", 0}, // JSON where Base64 was expected
        {"QUJD QUJD", 4},        // a space is not a line break
        {"QU\r\nJD", 2},         // a line break inside a group
        {"QUJD\nQUJD", 4},       // LF without CR
        {"QUJDQU", 6},           // the last group is cut short
        {"Q===", 1},
        {"QU=D", 3},
        {"QUI=QUJD", 4}, // nothing after the fill
        {"QUJ\\/D", 3},  // a JSON escape left in
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64FlawAt(QByteArrayView(c.text)), c.flaw) << c.text;
    }
}

// Base64 the way a hostile peer might send it: alphabet runs of every length, fill characters in
// the middle, line breaks inside groups, quotes, backslashes, bytes above ASCII.
QByteArray hostileBase64(std::mt19937& rng) {
    static const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static constexpr char kNoise[] = "=\r\n\"\\ \t-_.:{}\0\x80\xC3\xA9\xEA\xB0\x80\xFF";
    static const QByteArray noise(kNoise, sizeof kNoise - 1);
    QByteArray text;
    const auto runs = rng() % 12;
    for (unsigned r = 0; r < runs; ++r) {
        const auto run = rng() % 90;
        for (unsigned i = 0; i < run; ++i) {
            text += alphabet[static_cast<qsizetype>(rng() % alphabet.size())];
        }
        const auto junk = rng() % 4;
        for (unsigned i = 0; i < junk; ++i) {
            text += noise[static_cast<qsizetype>(rng() % noise.size())];
        }
    }
    return text;
}

TEST(TextCodec, LenientBase64GivesTheBytesQtGivesOnHostileInput) {
    std::mt19937 rng(22);
    for (int n = 0; n < 20000; ++n) {
        const QByteArray text = hostileBase64(rng);
        const QByteArray expected = QByteArray::fromBase64(text);
        ASSERT_EQ(base64Lenient(QByteArrayView(text)), expected) << text.toHex().constData();
        // As UTF-16 text every unit outside ASCII is skipped, as its Latin-1 form would be.
        QString wide = QString::fromLatin1(text);
        if (n % 3 == 0 && !wide.isEmpty()) {
            wide.insert(static_cast<qsizetype>(rng() % wide.size()), QChar(0x0141)); // 'A' + 0x100
        }
        ASSERT_EQ(base64Lenient(QStringView(wide)), QByteArray::fromBase64(wide.toLatin1()))
            << text.toHex().constData();
    }
    for (const char* edge : {"", "Q", "QQ", "QUI", "QQ==QUJD", "Q=Q=Q=Q", "====", "\r\n", "QUJD=QUJD"}) {
        EXPECT_EQ(base64Lenient(QByteArrayView(edge)), QByteArray::fromBase64(edge)) << edge;
    }
    const QByteArray large = randomBytes(1 << 20, 4);
    EXPECT_EQ(base64Lenient(base64WithLineBreaks(large)), large);
}

TEST(TextCodec, ByteLayersMatchTheTextLayers) {
    // A packed text whose bytes are not all UTF-8: the byte path keeps them, and turns them into
    // what the text would hold only where it is asked to.
    const QByteArray broken = QByteArray("{\"a\":\"x\xC3(\xED\xA0\x80y\"}");
    const QString packed = QString::fromLatin1(base64WithLineBreaks(zlibCompress(broken, 9)));
    EXPECT_EQ(decodeTextBytes(QStringView(packed)), broken);
    EXPECT_EQ(decodeTextBytes(QByteArrayView(packed.toLatin1())), broken);
    EXPECT_EQ(wellFormedUtf8(decodeTextBytes(QStringView(packed))), DecodeText(packed).toUtf8());
    const QByteArray korean = QString::fromUtf8("\xEF\xBB\xBF접수 화면").toUtf8(); // a leading U+FEFF is data
    EXPECT_EQ(wellFormedUtf8(korean), korean);

    EXPECT_EQ(decodeTextBytes(QStringView()), QByteArray());
    EXPECT_THROW(decodeTextBytes(QByteArrayView("\"\"")), ZlibError); // quotes alone are no stream
}

TEST(TextCodec, LargeIncompressibleRoundTrip) {
    const QByteArray bytes = randomBytes(3 * 1024 * 1024, 11);
    EXPECT_EQ(zlibInflate(zlibCompress(bytes, 6), bytes.size()), bytes);
}

} // namespace
} // namespace pelmo::test
