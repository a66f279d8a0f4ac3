#include "annotation/TDrawInfo.h"

#include "annotation/BitmapCodec.h"
#include "annotation/CommaText.h"
#include "common/JsonReader.h"
#include "common/Rounding.h"
#include "common/TextCodec.h"

#include <QDateTime>

#include <charconv>
#include <exception>
#include <string>

namespace pelmo {
namespace {

QString timestampFileName() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz")) + QStringLiteral(".bmp");
}

const char* const kKeys[] = {"L", "T", "R", "B", "Ra", "Th", "Da", "C", "Co", "M", "BM"};

std::string memberText(const std::vector<JsonMember>& members, std::string_view key) {
    const JsonMember* member = findMember(members, key);
    if (member == nullptr) {
        throw DrawInfoError("compact JSON lacks the key \"" + std::string(key) + "\"");
    }
    return jsonTextOf(*member);
}

template <typename T>
T readNumber(const std::string& text, std::string_view key) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) {
        throw DrawInfoError("compact JSON value of \"" + std::string(key) + "\" is not a number: " + text);
    }
    return value;
}

// Text-decodes a string member; a value without any Base64 character is the empty text
// (an empty "M" or "BM" is written as two quotes).
QString decodeMember(const std::string& jsonText) {
    const QString text = QString::fromStdString(jsonText);
    if (base64Lenient(text.toLatin1()).isEmpty()) {
        return {};
    }
    return DecodeText(text);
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

TDrawInfo::TDrawInfo(const QString& AJsonStr, const FragmentLocator& locate) {
    const QByteArray utf8 = AJsonStr.toUtf8();
    std::vector<JsonMember> members;
    try {
        members = readJsonObject(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    } catch (const JsonError& e) {
        throw DrawInfoError(std::string("compact JSON is not a JSON object: ") + e.what());
    }
    std::string text[std::size(kKeys)];
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        text[i] = memberText(members, kKeys[i]);
    }
    const auto left = readNumber<int>(text[0], "L");
    const auto top = readNumber<int>(text[1], "T");
    const auto right = readNumber<int>(text[2], "R");
    const auto bottom = readNumber<int>(text[3], "B");
    const long long width = static_cast<long long>(right) - left;
    const long long height = static_cast<long long>(bottom) - top;
    // Only a size a capture could have is allocated; the decoded picture replaces it anyway.
    if (width > 0 && height > 0 && width <= 16384 && height <= 16384) {
        FBitmap = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
        FBitmap.fill(Qt::black);
    }
    FRadius = static_cast<float>(readNumber<double>(text[4], "Ra"));
    FThickness = static_cast<float>(readNumber<double>(text[5], "Th"));
    FDash = static_cast<TStrokeDash>(readNumber<std::int32_t>(text[6], "Da"));
    FColor = static_cast<std::uint32_t>(readNumber<std::uint64_t>(text[7], "C"));
    FCornerType = static_cast<TCornerType>(readNumber<std::int32_t>(text[8], "Co"));
    FMsgList = readCommaText(decodeMember(text[9]));
    if (text[10] != "\"\"") {
        FBitmap = DecodeBitmap(decodeMember(text[10]));
        const std::optional<TRectF> found = locate ? locate(FBitmap) : std::nullopt;
        FBitmapIsVisble = found.has_value();
        if (found) {
            FMyRect = *found;
        }
    }
    FFirstTime = false;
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
    const QByteArray utf8 = DecodeText(AContext).toUtf8();
    const auto members = readJsonObject(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    return readCommaText(decodeMember(memberText(members, "M")));
}

} // namespace pelmo
