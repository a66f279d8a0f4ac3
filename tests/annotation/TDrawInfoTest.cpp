/*
 * Tests TDrawInfo, the annotation record. The cases cover how its coordinate constructor fills the
 * shared drawing state and how its compact JSON carries the picture only on the first write. They
 * also cover how it is read back: lines and style are decoded, the picture is placed on a screen
 * through the template matcher, and failures raise DrawInfoError naming the layer and the member
 * key.
 */
#include "annotation/TDrawInfo.h"

#include "annotation/BitmapCodec.h"
#include "annotation/CommaText.h"
#include "common/TextCodec.h"
#include "common/ZlibStream.h"
#include "knowledge/TemplateMatcher.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace pelmo {

// Internal linkage: each test program that prints the layer brings its own.
[[maybe_unused]] static void PrintTo(DecodeLayer layer, std::ostream* out) { *out << decodeLayerName(layer); }

namespace {

// A capture with enough structure for the matcher: stripes, blocks and a gradient.
QImage capture() {
    QImage image(320, 200, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x / 9 * 53) % 256, (y / 7 * 71 + x) % 256));
        }
    }
    return image;
}

// The record placed with the template matcher, as the editor places it.
FragmentLocator on(const QImage& screen) {
    // The matcher's integer rectangle becomes a TRectF; when FindTemplate finds nothing, the
    // locator returns nullopt.
    return [screen](const QImage& fragment) -> std::optional<TRectF> {
        MatchRect found;
        if (!FindTemplate(screen, fragment, found, 100, kMatchThreshold)) {
            return std::nullopt;
        }
        return TRectF{static_cast<float>(found.Left), static_cast<float>(found.Top), static_cast<float>(found.Right),
                      static_cast<float>(found.Bottom)};
    };
}

// Builds compact JSON with every member. `c` replaces the colour value and `l` the first key with
// its quotes; the default colour is 0xFFFF0000.
QString json(const QString& m, const QString& bm, const QString& c = "4294901760", const QString& l = "\"L\"") {
    return QStringLiteral("{%1:10, \"T\":20, \"R\":50, \"B\":40, \"Ra\":5, \"Th\":2, \"Da\":1, \"C\":%2, \"Co\":3, "
                          "\"M\":\"%3\", \"BM\":\"%4\"}")
        .arg(l, c, m, bm);
}

// Only coordinates still unset in the state are taken from the box, so DrawStartX keeps 3 while
// the other three come from the arguments.
TEST(TDrawInfo, CoordinateConstructorFillsOnlyUnsetGestureCoordinates) {
    DrawingState state;
    state.DrawStartX = 3;
    const TDrawInfo info(state, 10.5f, 20, 30, 40);
    EXPECT_EQ(state.DrawStartX, 3);
    EXPECT_EQ(state.DrawStartY, 20);
    EXPECT_EQ(state.DrawEndX, 30);
    EXPECT_EQ(state.DrawEndY, 40);
    EXPECT_EQ(info.FMyRect, (TRectF{10.5f, 20, 30, 40}));
    EXPECT_TRUE(info.FFirstTime);
    EXPECT_TRUE(info.FFileName.endsWith(".bmp"));
    EXPECT_EQ(info.FFileName.size(), 17 + 4);
}

TEST(TDrawInfo, MessagesAreDeletedIgnoringCaseAndClearResetsEverything) {
    DrawingState state;
    TDrawInfo info(state, 1, 2, 3, 4);
    info.AddMsg("Hello");
    info.AddMsg("world");
    info.AddMsg("hello");
    // DelMsg removes the first message equal to "HELLO" ignoring case, which is "Hello"; the later
    // "hello" stays.
    info.DelMsg("HELLO");
    EXPECT_EQ(info.FMsgList, (QStringList{"world", "hello"}));
    EXPECT_TRUE(info.FInfoChange);
    info.FFirstTime = false;
    info.FPreBitmap = "x";
    // Clear resets the shared state's coordinates to -1, as well as the record's box, lines,
    // picture text and first-time flag.
    info.Clear(state);
    EXPECT_EQ(state.DrawStartX, -1);
    EXPECT_EQ(state.DrawEndY, -1);
    EXPECT_EQ(info.FMyRect, (TRectF{-1, -1, -1, -1}));
    EXPECT_FALSE(info.FInfoChange);
    EXPECT_TRUE(info.FMsgList.isEmpty());
    EXPECT_TRUE(info.FPreBitmap.isEmpty());
    EXPECT_TRUE(info.FFirstTime);
}

TEST(TDrawInfo, FirstWriteCarriesThePictureLaterWritesTheLines) {
    DrawingState state;
    TDrawInfo info(state, 2.5f, 3.5f, 100.5f, 41.49f);
    info.FRadius = 6.5f;
    info.FThickness = 1.5f;
    info.FDash = TStrokeDash::DashDot;
    info.FColor = 0xFFFF0000;
    info.FCornerType = TCornerType::Bevel;
    info.FBitmap = capture().copy(0, 0, 20, 10);
    info.AddMsg("first line");

    // Numbers are rounded half to even: 2.5 gives 2, 3.5 gives 4, 100.5 gives 100, 6.5 gives 6 and
    // 1.5 gives 2. DashDot writes 3 and Bevel writes 1, and the first write carries an empty M
    // beside the picture.
    const QString first = info.compactJson();
    EXPECT_TRUE(first.startsWith("{\"L\":2, \"T\":4, \"R\":100, \"B\":41, \"Ra\":6, \"Th\":2, \"Da\":3, "
                                 "\"C\":4294901760, \"Co\":1, \"M\":\"\", \"BM\":\""))
        << first.left(120).toStdString();
    EXPECT_FALSE(info.FFirstTime);
    // The picture text sits between "BM":" and the closing quote and brace, which chopped(2)
    // drops.
    const QString bm = first.mid(first.indexOf("\"BM\":\"") + 6).chopped(2);
    EXPECT_EQ(DecodeBitmap(DecodeText(bm)), info.FBitmap);

    const QString later = info.compactJson();
    const QString m = EncodeText(commaTextOf({"first line"}));
    // The encoded lines may break with CR LF, and they go into M as they are.
    ASSERT_TRUE(m.contains("\r\n") || m.size() <= 76);
    EXPECT_EQ(later, "{\"L\":2, \"T\":4, \"R\":100, \"B\":41, \"Ra\":6, \"Th\":2, \"Da\":3, \"C\":4294901760, "
                     "\"Co\":1, \"M\":\"" +
                         m + "\", \"BM\":\"\"}");
    EXPECT_EQ(DecodeText(info.toJsonString()), later);
}

TEST(TDrawInfo, EmptyLinesAfterTheFirstTimeWriteTwoEmptyStrings) {
    TDrawInfo info;
    // A default record writes empty M and BM texts and has no picture text to give.
    EXPECT_TRUE(info.compactJson().endsWith("\"M\":\"\", \"BM\":\"\"}"));
    EXPECT_EQ(info.getBitmapStr(), QString());
}

TEST(TDrawInfo, WritingFailuresGiveTheEmptyText) {
    TDrawInfo info;
    // A NaN coordinate, or a first write with no picture to encode, makes toJsonString give the
    // empty text.
    info.FMyRect.Left = std::nanf("");
    EXPECT_EQ(info.toJsonString(), QString());
    DrawingState state;
    TDrawInfo noPicture(state, 0, 0, 1, 1); // first time with a null bitmap cannot be encoded
    EXPECT_EQ(noPicture.toJsonString(), QString());
}

TEST(TDrawInfo, ReadsTheLinesAndStyleWithoutPlacingTheRecord) {
    const QImage screen = capture();
    const QString m = EncodeText("\"a line with spaces\",two words");
    // Without BM nothing is searched, so the box stays at zero and the bitmap takes the written
    // box's size: 50-10 by 40-20, that is 40 by 20. Unquoted "two words" splits into two items, Da
    // 1 reads as Dash and Co 3 as InnerLine.
    const TDrawInfo info(json(m, ""), on(screen));
    EXPECT_EQ(info.FMsgList, (QStringList{"a line with spaces", "two", "words"}));
    EXPECT_EQ(info.FRadius, 5);
    EXPECT_EQ(info.FThickness, 2);
    EXPECT_EQ(info.FDash, TStrokeDash::Dash);
    EXPECT_EQ(info.FColor, 0xFFFF0000u);
    EXPECT_EQ(info.FCornerType, TCornerType::InnerLine);
    EXPECT_FALSE(info.FBitmapIsVisble);
    EXPECT_EQ(info.FMyRect, (TRectF{0, 0, 0, 0}));
    EXPECT_EQ(info.FBitmap.size(), QSize(40, 20));
    EXPECT_FALSE(info.FFirstTime);
}

TEST(TDrawInfo, ColourKeepsTheLow32Bits) {
    const QImage screen = capture();
    // 4294967297 is 2^32+1, so its low 32 bits give 1; 2^64-1 keeps all 32 bits set.
    EXPECT_EQ(TDrawInfo(json("", "", "4294967297"), on(screen)).FColor, 1u);
    EXPECT_EQ(TDrawInfo(json("", "", "18446744073709551615"), on(screen)).FColor, 0xFFFFFFFFu);
}

TEST(TDrawInfo, PictureIsPlacedWhereTheMatcherFindsIt) {
    const QImage screen = capture();
    const QString fragment = EncodeText(EncodeBitmap(screen.copy(200, 150, 40, 30)));
    const TDrawInfo found(json("", fragment), on(screen));
    EXPECT_TRUE(found.FBitmapIsVisble);
    // The 40 by 30 fragment cut at (200,150) is found there, with an inclusive right edge of
    // 200+40-1 and bottom of 150+30-1.
    EXPECT_EQ(found.FMyRect, (TRectF{200, 150, 239, 179}));

    QImage elsewhere(320, 200, QImage::Format_RGB32);
    elsewhere.fill(Qt::white);
    const TDrawInfo missing(json("", fragment), on(elsewhere));
    EXPECT_FALSE(missing.FBitmapIsVisble);
    // When the matcher finds nothing, the box stays at zero but the decoded fragment keeps its own
    // size.
    EXPECT_EQ(missing.FMyRect, (TRectF{0, 0, 0, 0}));
    EXPECT_EQ(missing.FBitmap.size(), QSize(40, 30));
}

// Read ahead of the knowledge display, a record is decoded first and searched for later: it is
// only searched when it holds a picture, and then placed as the text constructor places it.
TEST(TDrawInfo, ARecordReadFromBytesIsSearchedOnlyWhenPlacedAndOnlyWithAPicture) {
    const QImage screen = capture();
    int searches = 0;
    const FragmentLocator counted = [&](const QImage& fragment) {
        ++searches;
        return on(screen)(fragment);
    };
    const QByteArray withPicture =
        json(EncodeText(QString::fromUtf8("\"한 줄\"")), EncodeText(EncodeBitmap(screen.copy(200, 150, 40, 30))))
            .toUtf8();
    TDrawInfo read(std::string_view(withPicture.constData(), static_cast<size_t>(withPicture.size())));
    // Reading from bytes runs no search; hasStoredPicture reports that a picture is waiting for
    // placeFragment.
    EXPECT_EQ(searches, 0);
    EXPECT_TRUE(read.hasStoredPicture());
    EXPECT_EQ(read.FMyRect, (TRectF{0, 0, 0, 0}));
    read.placeFragment(counted);
    EXPECT_EQ(searches, 1);
    const TDrawInfo whole(QString::fromUtf8(withPicture), on(screen));
    EXPECT_TRUE(read.FBitmapIsVisble);
    EXPECT_EQ(read.FMyRect, whole.FMyRect);
    EXPECT_EQ(read.FBitmap, whole.FBitmap);
    EXPECT_EQ(read.FMsgList, QStringList{QString::fromUtf8("한 줄")});

    const QByteArray noPicture = json("", "").toUtf8();
    TDrawInfo empty(std::string_view(noPicture.constData(), static_cast<size_t>(noPicture.size())));
    // With no picture, placeFragment never calls the locator, and the bitmap keeps the box's 40 by
    // 20 size.
    empty.placeFragment(counted);
    EXPECT_EQ(searches, 1);
    EXPECT_FALSE(empty.hasStoredPicture());
    EXPECT_EQ(empty.FBitmap.size(), QSize(40, 20));
}

TEST(TDrawInfo, RejectsTextsThatDoNotReadNamingTheLayerAndTheMember) {
    const QImage screen = capture();
    const QString notZlib = QString::fromLatin1(QByteArray("plain bytes, no zlib header").toBase64());
    const QString bmpBytesNotAPicture = EncodeText(QString::fromLatin1(zlibCompress("BMnot a bitmap", 6).toBase64()));
    // Each bad text must fail at the named layer and member. A syntax error such as 2x reports no
    // key, and a float or a quoted number fails at Value, as does a negative colour. A bad picture
    // or message text fails at Base64, Zlib or Picture, depending on how far it decodes.
    const struct {
        QString text;
        DecodeLayer layer;
        const char* key;
    } cases[] = {
        {"[1, 2]", DecodeLayer::Json, ""},
        {"not json", DecodeLayer::Json, ""},
        {json("", "", "4294901760", "\"l\""), DecodeLayer::Member, "L"}, // key in another letter case
        {QString(json("", "")).replace("\"Co\":3, ", ""), DecodeLayer::Member, "Co"},
        {QString(json("", "")).replace("\"T\":20", "\"T\":2x"), DecodeLayer::Json, ""},
        {QString(json("", "")).replace("\"T\":20", "\"T\":2.5"), DecodeLayer::Value, "T"},
        {QString(json("", "")).replace("\"Ra\":5", "\"Ra\":\"5\""), DecodeLayer::Value, "Ra"},
        {json("", "", "-1"), DecodeLayer::Value, "C"},
        {json("{\\\"1\\\":2}", ""), DecodeLayer::Base64, "M"}, // JSON where a text was expected
        {json(notZlib, ""), DecodeLayer::Zlib, "M"},
        {json("", EncodeText("bm-not-a-picture")), DecodeLayer::Base64, "BM"}, // picture text with "-"
        {json("", EncodeText(notZlib)), DecodeLayer::Zlib, "BM"},
        {json("", bmpBytesNotAPicture), DecodeLayer::Picture, "BM"},
    };
    for (const auto& c : cases) {
        try {
            const TDrawInfo info(c.text, on(screen));
            ADD_FAILURE() << "read: " << c.text.toStdString();
        } catch (const DrawInfoError& e) {
            EXPECT_EQ(e.layer(), c.layer) << c.text.toStdString() << ": " << e.what();
            EXPECT_EQ(e.key(), c.key) << c.text.toStdString() << ": " << e.what();
        }
    }
}

TEST(TDrawInfo, CompactJsonMembersKeepTheBoxAsItsWriterSawIt) {
    DrawingState state;
    TDrawInfo box(state, 10.5f, 20, 50.5f, 40);
    box.FRadius = 2.5f;
    box.FThickness = 3;
    box.FColor = 0x80FF0000;
    box.FDash = TStrokeDash::DashDot;
    box.FCornerType = TCornerType::Bevel;
    box.FFirstTime = false;
    box.AddMsg("u김>AM 01:00>hi");
    // readCompactJson gives the members as written, so 10.5 and 50.5 come back as 10 and 50 and
    // the radius 2.5 as 2. A later write's BM is the two-character text of two quotes.
    const CompactJsonMembers read = readCompactJson(box.compactJson());
    EXPECT_EQ((std::array{read.L, read.T, read.R, read.B}), (std::array{10, 20, 50, 40})); // halves to even
    EXPECT_EQ(read.Ra, 2);
    EXPECT_EQ(read.Th, 3);
    EXPECT_EQ(read.C, 0x80FF0000u);
    EXPECT_EQ(read.Da, 3);
    EXPECT_EQ(read.Co, 1);
    EXPECT_EQ(readCommaText(DecodeText(read.M)), box.FMsgList);
    EXPECT_EQ(read.BM, "\"\"");

    // Past the float range a radius or thickness reads as 0, as an unreadable float does on the wire.
    const QString huge = QString(json("", "")).replace("\"Ra\":5", "\"Ra\":1e39").replace("\"Th\":2", "\"Th\":-3.5e38");
    // 1e39 and -3.5e38 lie beyond the float range and read as 0, while 3.4e38 still fits a float
    // and is kept.
    EXPECT_EQ(readCompactJson(huge).Ra, 0);
    EXPECT_EQ(readCompactJson(huge).Th, 0);
    EXPECT_EQ(readCompactJson(QString(json("", "")).replace("\"Ra\":5", "\"Ra\":3.4e38")).Ra, 3.4e38F);
}

TEST(TDrawInfo, FirstKeyWinsAndRawLineBreaksAreAccepted) {
    const QImage screen = capture();
    QStringList lines;
    // Forty lines make M long enough for its encoded text to break with CR LF, which the assertion
    // below confirms.
    for (int i = 0; i < 40; ++i) {
        lines.append(QString::number(i * 7919 % 10007) + " line");
    }
    const QString m = EncodeText(commaTextOf(lines));
    ASSERT_TRUE(m.contains("\r\n"));
    // The duplicated Co keeps its first value, 2, which reads as InnerRound, whereas
    // decodeQuestion in WireCodec keeps the last.
    const QString text = json(m, "").replace("\"Co\":3", "\"Co\":2, \"Co\":1");
    const TDrawInfo info(text, on(screen));
    EXPECT_EQ(info.FCornerType, TCornerType::InnerRound);
    EXPECT_EQ(info.FMsgList, lines);
    // getMsgList takes the whole record in encoded form and gives the same lines as the
    // constructor.
    EXPECT_EQ(TDrawInfo::getMsgList(EncodeText(text)), info.FMsgList);
}

} // namespace
} // namespace pelmo
