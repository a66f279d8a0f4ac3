#include "annotation/TDrawInfo.h"

#include "annotation/BitmapCodec.h"
#include "annotation/CommaText.h"
#include "common/JsonReader.h"
#include "common/PictureFile.h"
#include "common/Rounding.h"
#include "common/TextCodec.h"
#include "common/ZlibStream.h"

#include <QDateTime>

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <string>

namespace pelmo {
namespace {

QString timestampFileName() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz")) + QStringLiteral(".bmp");
}

const JsonMember& requiredMember(const std::vector<JsonMember>& members, std::string_view key) {
    const JsonMember* member = findMember(members, key);
    if (member == nullptr) {
        throw DrawInfoError(DecodeLayer::Member, std::string(key),
                            "compact JSON lacks the key \"" + std::string(key) + "\"");
    }
    return *member;
}

std::string memberText(const std::vector<JsonMember>& members, std::string_view key) {
    return jsonTextOf(requiredMember(members, key));
}

template <typename T>
T readNumber(const std::vector<JsonMember>& members, std::string_view key) {
    const std::string text = memberText(members, key);
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) {
        throw DrawInfoError(DecodeLayer::Value, std::string(key),
                            "compact JSON value of \"" + std::string(key) + "\" is not a number: " + text);
    }
    return value;
}

// A number beyond the float range would make the conversion undefined; like any other number
// that does not read as a finite 32-bit value it reads as 0.
float finiteFloat(double value) {
    return std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max() ? static_cast<float>(value)
                                                                                         : 0.0F;
}

// A member's value as the Base64 decoder takes it: a string as it is (the quotes and backslashes of
// its JSON text are outside the alphabet and would be skipped), anything else as its JSON text.
// `scratch` holds that text when there is one.
std::string_view base64TextOf(const JsonMember& member, std::string& scratch) {
    if (member.kind == JsonKind::String) {
        return member.value;
    }
    scratch = jsonTextOf(member);
    return scratch;
}

QByteArrayView asBytes(std::string_view text) { return {text.data(), static_cast<qsizetype>(text.size())}; }
std::string_view asStringView(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<size_t>(bytes.size())};
}

// A failure inside a member's text: a zlib failure is put down to the Base64 text when that is
// not Base64 as the codecs write it.
[[noreturn]] void rethrowInside(std::string_view key, QByteArrayView text, std::string_view what) {
    try {
        throw;
    } catch (const ZlibError& e) {
        const bool base64 = base64FlawAt(text).has_value();
        throw DrawInfoError(base64 ? DecodeLayer::Base64 : DecodeLayer::Zlib, std::string(key),
                            std::string(what) + " of \"" + std::string(key) + "\" is not " +
                                (base64 ? "Base64" : "a zlib stream") + ": " + e.what());
    } catch (const PictureError& e) {
        throw DrawInfoError(DecodeLayer::Picture, std::string(key),
                            "picture of \"" + std::string(key) + "\" does not read: " + e.what());
    }
}

// Text-decodes a string member to its packed bytes, each layer decoded once; a value without
// any Base64 character is empty (an empty "M" or "BM" is written as two quotes).
QByteArray decodeMember(std::string_view base64, std::string_view key) {
    const QByteArray packed = base64Lenient(asBytes(base64));
    if (packed.isEmpty()) {
        return {};
    }
    try {
        return zlibInflate(packed, kMaxInflatedText);
    } catch (const ZlibError&) {
        rethrowInside(key, asBytes(base64), "text");
    }
}

QImage decodePicture(const QByteArray& bitmapText, std::string_view key) {
    try {
        return decodeBitmapBytes(bitmapText);
    } catch (const ZlibError&) {
        rethrowInside(key, bitmapText, "picture text");
    } catch (const PictureError&) {
        rethrowInside(key, {}, "picture text");
    }
}

std::vector<JsonMember> compactMembers(std::string_view utf8) {
    try {
        return readJsonObject(utf8);
    } catch (const JsonError& e) {
        throw DrawInfoError(DecodeLayer::Json, {},
                            std::string("compact JSON does not read as a JSON object: ") + e.what());
    }
}

constexpr const char* kCompactKeys[] = {"L", "T", "R", "B", "Ra", "Th", "Da", "C", "Co", "M", "BM"};

// Every member but the texts of "M" and "BM", which the caller reads in the form it needs.
CompactJsonMembers readNumbers(const std::vector<JsonMember>& members) {
    CompactJsonMembers read;
    // Every key must be there before any number is judged, so a missing key is named first.
    for (const char* key : kCompactKeys) {
        requiredMember(members, key);
    }
    read.L = readNumber<int>(members, "L");
    read.T = readNumber<int>(members, "T");
    read.R = readNumber<int>(members, "R");
    read.B = readNumber<int>(members, "B");
    read.Ra = finiteFloat(readNumber<double>(members, "Ra"));
    read.Th = finiteFloat(readNumber<double>(members, "Th"));
    read.Da = readNumber<std::int32_t>(members, "Da");
    read.C = static_cast<std::uint32_t>(readNumber<std::uint64_t>(members, "C"));
    read.Co = readNumber<std::int32_t>(members, "Co");
    return read;
}

} // namespace

TDrawInfo::TDrawInfo() = default;

TDrawInfo::TDrawInfo(DrawingState& state, float AStartX, float AStartY, float AEndX, float AEndY)
    : FMyRect{AStartX, AStartY, AEndX, AEndY}, FFileName(timestampFileName()), FFirstTime(true) {
    for (auto [slot, value] : {std::pair{&state.DrawStartX, AStartX}, std::pair{&state.DrawStartY, AStartY},
                               std::pair{&state.DrawEndX, AEndX}, std::pair{&state.DrawEndY, AEndY}}) {
        if (*slot == -1) {
            *slot = value;
        }
    }
}

CompactJsonMembers readCompactJson(const QString& AJsonStr) {
    const QByteArray utf8 = AJsonStr.toUtf8();
    const std::vector<JsonMember> members =
        compactMembers(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    CompactJsonMembers read = readNumbers(members);
    read.M = QString::fromStdString(memberText(members, "M"));
    read.BM = QString::fromStdString(memberText(members, "BM"));
    return read;
}

TDrawInfo::TDrawInfo(const QString& AJsonStr, const FragmentLocator& locate)
    : TDrawInfo(asStringView(AJsonStr.toUtf8())) {
    placeFragment(locate);
}

TDrawInfo::TDrawInfo(std::string_view AJsonUtf8) {
    const std::vector<JsonMember> members = compactMembers(AJsonUtf8);
    const CompactJsonMembers read = readNumbers(members);
    const long long width = static_cast<long long>(read.R) - read.L;
    const long long height = static_cast<long long>(read.B) - read.T;
    // Only a size a capture could have is allocated; the decoded picture replaces it anyway.
    if (width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide) {
        FBitmap = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
        FBitmap.fill(Qt::black);
    }
    FRadius = read.Ra;
    FThickness = read.Th;
    FDash = static_cast<TStrokeDash>(read.Da);
    FColor = read.C;
    FCornerType = static_cast<TCornerType>(read.Co);
    std::string scratch;
    const QByteArray lines = decodeMember(base64TextOf(requiredMember(members, "M"), scratch), "M");
    // The one layer that is text: the message lines.
    FMsgList = readCommaText(textFromUtf8(asStringView(lines)));
    const JsonMember& bm = requiredMember(members, "BM");
    if (bm.kind != JsonKind::String || !bm.value.empty()) {
        FBitmap = decodePicture(decodeMember(base64TextOf(bm, scratch), "BM"), "BM");
        m_pictureStored = true;
    }
    FFirstTime = false;
}

void TDrawInfo::placeFragment(const FragmentLocator& locate) {
    if (!m_pictureStored) {
        return;
    }
    const std::optional<TRectF> found = locate ? locate(FBitmap) : std::nullopt;
    FBitmapIsVisble = found.has_value();
    if (found) {
        FMyRect = *found;
    }
}

void TDrawInfo::AddMsg(const QString& s) { FMsgList.append(s); }

void TDrawInfo::DelMsg(const QString& s) {
    FInfoChange = true;
    for (qsizetype i = 0; i < FMsgList.size(); ++i) {
        if (FMsgList[i].compare(s, Qt::CaseInsensitive) == 0) {
            FMsgList.removeAt(i);
            return;
        }
    }
}

void TDrawInfo::Clear(DrawingState& state) {
    state.DrawStartX = state.DrawStartY = state.DrawEndX = state.DrawEndY = -1;
    FMyRect = {-1, -1, -1, -1};
    FInfoChange = false;
    FPreBitmap = QByteArray();
    FMsgList.clear();
    FBitmap = QImage();
    FFileName = timestampFileName();
    FFirstTime = true;
}

QString TDrawInfo::getBitmapStr() {
    if (!FFirstTime) {
        return {};
    }
    QString text = EncodeText(EncodeBitmap(FBitmap));
    FFirstTime = false;
    return text;
}

QString TDrawInfo::compactJson() {
    const int l = roundHalfEven(FMyRect.Left);
    const int t = roundHalfEven(FMyRect.Top);
    const int r = roundHalfEven(FMyRect.Right);
    const int b = roundHalfEven(FMyRect.Bottom);
    const int ra = roundHalfEven(FRadius);
    const int th = roundHalfEven(FThickness);
    QString m;
    QString bm;
    if (FFirstTime) {
        bm = getBitmapStr();
    } else if (!FMsgList.isEmpty()) {
        m = EncodeText(commaTextOf(FMsgList));
    }
    return QStringLiteral("{\"L\":%1, \"T\":%2, \"R\":%3, \"B\":%4, \"Ra\":%5, \"Th\":%6, \"Da\":%7, \"C\":%8, "
                          "\"Co\":%9, \"M\":\"%10\", \"BM\":\"%11\"}")
        .arg(l)
        .arg(t)
        .arg(r)
        .arg(b)
        .arg(ra)
        .arg(th)
        .arg(static_cast<std::uint32_t>(FDash))
        .arg(FColor)
        .arg(static_cast<std::uint32_t>(FCornerType))
        .arg(m, bm);
}

QString TDrawInfo::toJsonString() {
    try {
        return EncodeText(compactJson());
    } catch (const std::exception&) {
        return {};
    }
}

QStringList TDrawInfo::getMsgList(const QString& AContext) {
    const QByteArray utf8 = wellFormedUtf8(decodeTextBytes(QStringView(AContext)));
    const auto members = readJsonObject(asStringView(utf8));
    std::string scratch;
    const QByteArray text = decodeMember(base64TextOf(requiredMember(members, "M"), scratch), "M");
    return readCommaText(textFromUtf8(asStringView(text)));
}

} // namespace pelmo
