/*
 * Pins the wire codec that turns a TQuestion into one JSON line and back. It fixes
 * encodeQuestion's exact bytes and its pure-ASCII escaping, and the text formatJsonFloat writes
 * with fifteen significant digits. It also covers decodeQuestion's lenient reading, where a bad
 * member value falls back to zero, a default or text instead of failing the line. Only a line that
 * is not a single JSON object, or holds invalid UTF-8, raises WireDecodeError. TQuestion::clear
 * and SetPrivateID are checked here too, because the encoded line carries what they leave in the
 * record.
 */
#include "protocol/WireCodec.h"

#include "common/TextCodec.h"
#include "protocol/JsonWriter.h"
#include "protocol/RequestCode.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

namespace pelmo::test {
namespace {

// After clear, privateID and the four first* members are -1 and firstTime is true. The alert
// position is set to 0 by hand because the send routine overwrites it, so the expected line holds
// 0 there. The member order in the string is the encoder's order and is part of the exact bytes.
TEST(WireCodec, ClearedPrivateIdRequestIsByteExact) {
    TQuestion q;
    q.clear();
    q.FRequest = rqPrivateId;
    q.FAlertLeft = 0.0F; // the send routine puts the window's alert position in
    q.FAlertTop = 0.0F;
    EXPECT_EQ(encodeQuestion(q),
              R"({"writer":"","workPage":"","numberUsers":0,"request":60000,"bgSvFlNm":"","context":"",)"
              R"("fileVersion":"","privateID":-1,"alertLeft":0,"alertTop":0,"firstLeft":-1,"firstTop":-1,)"
              R"("firstRight":-1,"firstBottom":-1,"assignID":0,"deleteKnlg":false,"firstTime":true})");
}

// clear puts every member back to the value a fresh TQuestion has, except the capture file name
// and the file version, which survive. It also sets privateID and both alert coordinates to -1.
TEST(WireCodec, ClearKeepsFileNameAndVersion) {
    TQuestion q;
    q.FWriter = "u";
    q.FBgSvFlNm = "17_200811142530123.bmp";
    q.FFileVersion = "1.0.0.95";
    q.FRequest = rqChat;
    q.FFirstTime = false;
    q.clear();
    TQuestion expected;
    expected.FBgSvFlNm = "17_200811142530123.bmp";
    expected.FFileVersion = "1.0.0.95";
    expected.FPrivateID = -1;
    expected.FAlertLeft = -1.0F;
    expected.FAlertTop = -1.0F;
    EXPECT_EQ(q, expected);
}

TEST(WireCodec, StringsAreEscapedToPureAscii) {
    TQuestion q;
    q.FWriter = QString::fromUtf8("u홍길동");
    q.FContext = QString::fromUtf8("a/b\\c\"d\r\n\t\b\f\x01 \x7f é 😀");
    const std::string line = encodeQuestion(q);
    EXPECT_NE(line.find(R"("writer":"u\uD64D\uAE38\uB3D9")"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("context":"a\/b\\c\"d\r\n\t\b\f\u0001 )"
                        "\x7f"
                        R"( \u00E9 \uD83D\uDE00")"),
              std::string::npos)
        << line;
    for (const char c : line) {
        EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    }
    EXPECT_EQ(decodeQuestion(line), q);
}

// The value is widened to double and printed with fifteen significant digits, trailing zeros
// dropped, so 12.3F shows the binary tail it really has. Plain notation covers decimal exponents
// from -5 to 14: 0.0001F is 9.99...e-5 and stays plain, 0.00001F is 9.99...e-6 and turns into E-6,
// and 1e16F goes to E16.
TEST(WireCodec, FloatsUseFifteenSignificantDigits) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {-1.0F, "-1"},
        {0.0F, "0"},
        {100.5F, "100.5"},
        {12.3F, "12.3000001907349"},
        {0.5F, "0.5"},
        {1e15F, "999999986991104"},
        {1e16F, "1.00000002725642E16"},
        {0.0001F, "0.0000999999974737875"},
        {0.00001F, "9.99999974737875E-6"},
        {0.001F, "0.00100000004749745"},
        {-1234.25F, "-1234.25"},
        {-3e-7F, "-3.00000010611257E-7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatJsonFloat(c.value), c.text) << c.value;
    }
}

TEST(WireCodec, EveryFloatIsWrittenAsANumberThatReadsBackExactly) {
    // Fifteen significant digits are more than a float needs, so every finite value comes back
    // unchanged; values that are not finite have no JSON form and go out as 0.
    std::vector<float> values = {FLT_MAX,      -FLT_MAX, FLT_MIN,   -FLT_MIN, std::numeric_limits<float>::denorm_min(),
                                 9.999999e14F, 1e15F,    99999.99F, 1e-5F,    9.99999e-6F};
    // A fixed seed keeps the 200000 random bit patterns the same in every run; they can include
    // infinities and NaNs as well as denormals.
    std::mt19937 rng(29);
    for (int i = 0; i < 200000; ++i) {
        const std::uint32_t bits = rng();
        float value = 0.0F;
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(value);
    }
    for (const float value : values) {
        const std::string text = formatJsonFloat(value);
        ASSERT_FALSE(text.empty());
        // Only digits, the point, E and minus may appear: no plus sign, no lowercase e, no inf or
        // nan text.
        ASSERT_EQ(text.find_first_not_of("0123456789.E-"), std::string::npos) << text;
        if (std::isfinite(value)) {
            // Reading the text back as a double and narrowing it to float must give a value equal
            // to the one written.
            ASSERT_EQ(static_cast<float>(std::strtod(text.c_str(), nullptr)), value) << text;
        } else {
            ASSERT_EQ(text, "0") << value;
        }
    }
    // A non-finite member also goes out as 0 inside a whole record, so the line stays valid JSON.
    for (const float notFinite : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN()}) {
        TQuestion q;
        q.FFirstLeft = notFinite;
        EXPECT_NE(encodeQuestion(q).find(R"("firstLeft":0,)"), std::string::npos);
    }
}

// Each line mixes bad values with good ones, and each bad value is replaced in its own member
// while the rest of the record still decodes.
TEST(WireCodec, HostileValuesReadAsZeroOrTextInsteadOfFailingTheLine) {
    const QChar replacement(0xFFFD);
    const QChar bom(0xFEFF);
    const struct {
        const char* line;
        std::function<TQuestion()> expected;
    } cases[] = {
        // Floats that are not finite 32-bit values read as 0, like any text that does not parse.
        {R"({"firstLeft":1e39,"firstTop":3.5e38,"firstRight":-3.5e38,"firstBottom":1e400})",
         [] {
             TQuestion q;
             // 1e39 and 1e400 overflow float or double, and ±3.5e38 lies past FLT_MAX, so all four
             // read as 0 and not as infinity.
             q.FFirstLeft = q.FFirstTop = q.FFirstRight = q.FFirstBottom = 0.0F;
             return q;
         }},
        {R"({"firstLeft":"nan","firstTop":"inf","firstRight":"-Infinity","firstBottom":"NAN","alertLeft":"infinity"})",
         [] {
             TQuestion q;
             q.FFirstLeft = q.FFirstTop = q.FFirstRight = q.FFirstBottom = 0.0F;
             return q;
         }},
        {R"({"firstLeft":3.4028234e38,"firstTop":-1e-50,"alertTop":"2.5"})",
         [] {
             TQuestion q;
             // 3.4028234e38 rounds to FLT_MAX and is kept. -1e-50 underflows to -0.0, which
             // compares equal to 0. A quoted "2.5" parses as a number.
             q.FFirstLeft = FLT_MAX;
             q.FFirstTop = -0.0F;
             q.FAlertTop = 2.5F;
             return q;
         }},
        // Integers beyond 32 or 64 bits give 0; a string field keeps the number's text.
        {R"({"privateID":18446744073709551616,"request":2147483648,"assignID":-2147483649,"numberUsers":1e400})",
         [] { return TQuestion{}; }},
        {R"({"writer":18446744073709551616,"workPage":1e400,"context":-0.0})",
         [] {
             // A number in a string member keeps its source text exactly as written, exponent and
             // sign included, so -0.0 stays "-0.0".
             TQuestion q;
             q.FWriter = "18446744073709551616";
             q.FWorkPage = "1e400";
             q.FContext = "-0.0";
             return q;
         }},
        {R"({"privateID":"+-5","assignID":"+5","request":"-+5","numberUsers":"+"})",
         [] {
             TQuestion q;
             // A single leading plus before digits is accepted, so "+5" reads as 5. "+-5", "-+5"
             // and a lone "+" fall back like any text that does not parse.
             q.FAssignID = 5;
             return q;
         }},
        // A lone surrogate escape, as the client's own writer produces it, reads as U+FFFD.
        {R"({"writer":"a\ud800b","context":"\udc00","workPage":"\ud83d\ude00\ud83d"})",
         [&] {
             // A lone high or low surrogate becomes one U+FFFD in its place. A trailing high
             // surrogate after a complete pair replaces only itself, and the pair still decodes to
             // one character.
             TQuestion q;
             q.FWriter = QString("a") + replacement + "b";
             q.FContext = QString(replacement);
             q.FWorkPage = QString::fromUtf8("\xf0\x9f\x98\x80") + replacement;
             return q;
         }},
        {R"({"writer":"\\ud800"})",
         [] {
             // The escaped backslash makes the rest plain text, so the six characters stay as
             // written.
             TQuestion q;
             q.FWriter = R"(\ud800)";
             return q;
         }},
        // Strings are data: a leading U+FEFF stays, escaped or raw.
        {"{\"writer\":\"\\ufeffa\",\"context\":\"\xef\xbb\xbf"
         "b\"}",
         [&] {
             TQuestion q;
             q.FWriter = QString(bom) + "a";
             q.FContext = QString(bom) + "b";
             return q;
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeQuestion(c.line), c.expected()) << c.line;
    }
}

TEST(WireCodec, ARecordWithLoneSurrogatesReadsBackWithReplacementCharacters) {
    TQuestion q;
    q.FWriter = QString(QChar(0xD800)) + "x" + QChar(0xDC00);
    EXPECT_EQ(decodeQuestion(encodeQuestion(q)).FWriter, QString(QChar(0xFFFD)) + "x" + QChar(0xFFFD));
}

// Quoted integers are accepted, but a fractional number is rejected for an integer member and
// leaves its default.
TEST(WireCodec, DecodingFollowsTheLenientRules) {
    const struct {
        const char* line;
        TQuestion (*expected)();
    } cases[] = {
        {R"({"privateID":"17"})",
         [] {
             TQuestion q;
             q.FPrivateID = 17;
             return q;
         }},
        {R"({"privateID":17.5})", [] { return TQuestion{}; }},
        {R"({"Request":5,"request":7,"FRequest":9,"unknown":[1,{"a":2}]})",
         [] {
             // Names match without regard to case. Here the kept 7 belongs to the exact spelling,
             // which is also the later one. FRequest is not a member name, and unknown members are
             // skipped however deeply nested.
             TQuestion q;
             q.FRequest = 7;
             return q;
         }},
        {R"({"WRITER":123,"firstLeft":"2.5","deleteKnlg":true,"firstTime":null,"workPage":null})",
         [] {
             // A number in a string member becomes its text, and a quoted float parses. A null
             // bool reads as false, while a null string keeps its default.
             TQuestion q;
             q.FWriter = "123";
             q.FFirstLeft = 2.5F;
             q.FDeleteKnlg = true;
             q.FFirstTime = false;
             return q;
         }},
        {R"({"alertTop":"x","numberUsers":"12a","assignID":-3})",
         [] {
             // There is no partial parse: "12a" does not give 12, and "x" does not give a float.
             TQuestion q;
             q.FAssignID = -3;
             return q;
         }},
        {"{\"firstTime\":false,\"writer\":\"\\ud55c\"}\r\n",
         [] {
             // The reader accepts a trailing CR LF or LF, and a non-ASCII character either escaped
             // or as raw UTF-8.
             TQuestion q;
             q.FFirstTime = false;
             q.FWriter = QString::fromUtf8("한");
             return q;
         }},
        {"{\"writer\":\"\xed\x95\x9c\"}\n",
         [] {
             TQuestion q;
             q.FWriter = QString::fromUtf8("한");
             return q;
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeQuestion(c.line), c.expected()) << c.line;
    }
}

// Members absent from the line are left untouched, so they keep the constructor's values, which
// differ from clear's: privateID is 0 here and -1 after clear.
TEST(WireCodec, MissingMembersKeepConstructorDefaults) {
    const TQuestion q = decodeQuestion(R"({"request":1})");
    EXPECT_EQ(q.FFirstLeft, -1.0F);
    EXPECT_EQ(q.FPrivateID, 0);
    EXPECT_TRUE(q.FFirstTime);
}

// The cases that throw are a blank line, text that is not JSON, a JSON value that is not an
// object, a truncated object, trailing text after the object, and invalid UTF-8 inside a string.
TEST(WireCodec, LinesThatAreNotObjectsFail) {
    for (const char* line :
         {"", "\r\n", "garbage", "[1,2]", "17", R"({"request":)", R"({"a":1} x)", "{\"writer\":\"\xff\xfe\"}"}) {
        EXPECT_THROW(decodeQuestion(line), WireDecodeError) << line;
    }
}

// The 400 repeats give EncodeText a long input, and its result is required to hold CR LF pairs. On
// the wire those must travel escaped, so the record stays a single line.
TEST(WireCodec, EncodedContextTravelsWithEscapedLineBreaksAndSolidus) {
    QString text;
    for (int i = 0; i < 400; ++i) {
        text += QString::fromUtf8("질문 %1 입니다 / ").arg(i * 7919 % 1000);
    }
    TQuestion q;
    q.FContext = EncodeText(text);
    ASSERT_TRUE(q.FContext.contains("\r\n"));
    const std::string line = encodeQuestion(q);
    EXPECT_NE(line.find("\\r\\n"), std::string::npos);
    if (q.FContext.contains('/')) {
        EXPECT_NE(line.find("\\/"), std::string::npos);
        // find("/") hits the first slash, which must be the second character of the first \/
        // escape, so no slash goes out unescaped before it.
        EXPECT_EQ(line.find("/"), line.find("\\/") + 1);
    }
    // The CR LF line end that the transport adds is accepted on the way back.
    const TQuestion back = decodeQuestion(line + "\r\n");
    EXPECT_EQ(back.FContext, q.FContext);
    EXPECT_EQ(DecodeText(back.FContext), text);
}

// SetPrivateID names the capture file from the first ID and time as ID_yyMMddhhmmsszzz.bmp, so 17
// at 2020-08-11 14:25:30.123 gives 17_200811142530123.bmp. A later call updates only the ID and
// keeps that first name.
TEST(TQuestionTest, SetPrivateIdNamesTheCaptureOnce) {
    TQuestion q;
    const QDateTime when(QDate(2020, 8, 11), QTime(14, 25, 30, 123));
    q.SetPrivateID(17, when);
    EXPECT_EQ(q.FBgSvFlNm, "17_200811142530123.bmp");
    q.SetPrivateID(18, when.addSecs(60));
    EXPECT_EQ(q.FPrivateID, 18);
    EXPECT_EQ(q.FBgSvFlNm, "17_200811142530123.bmp");
}

} // namespace
} // namespace pelmo::test
