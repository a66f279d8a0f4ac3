#pragma once

#include "annotation/DrawingState.h"
#include "common/DecodeLayer.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace pelmo {

/// Raised when compact JSON cannot be read into a record. Names the layer that refused the text
/// and the member it was reading ("" for the object as a whole).
class DrawInfoError : public std::runtime_error {
public:
    DrawInfoError(DecodeLayer layer, std::string key, const std::string& message)
        : std::runtime_error(message), m_layer(layer), m_key(std::move(key)) {}

    DecodeLayer layer() const { return m_layer; }
    const std::string& key() const { return m_key; }

private:
    DecodeLayer m_layer;
    std::string m_key;
};

struct TRectF {
    float Left = 0;
    float Top = 0;
    float Right = 0;
    float Bottom = 0;
    friend bool operator==(const TRectF&, const TRectF&) = default;
};

enum class TBrushKind : std::uint32_t { None, Solid, Gradient, Bitmap, Resource };
enum class TStrokeDash : std::uint32_t { Solid, Dash, Dot, DashDot, DashDotDot, Custom };
enum class TCornerType : std::uint32_t { Round, Bevel, InnerRound, InnerLine };

/// The eleven members of plain compact JSON as written, before the texts in "M" and "BM" are
/// decoded. L, T, R, B are the box as its writer saw it; a record read back keeps them only as
/// the size of its picture.
struct CompactJsonMembers {
    int L = 0;
    int T = 0;
    int R = 0;
    int B = 0;
    float Ra = 0;
    float Th = 0;
    std::int32_t Da = 0;
    std::uint32_t C = 0; ///< low 32 bits of the value as written
    std::int32_t Co = 0;
    QString M;  ///< the member's JSON text (a string with its quotes), as the text decoder takes it
    QString BM; ///< likewise
};

/// Reads the members of plain compact JSON: exact keys, the first of a duplicate wins, other
/// keys are ignored. Throws DrawInfoError (layer JSON, member or value, with the key) when the
/// text is not an object, a key is missing or a number does not read.
CompactJsonMembers readCompactJson(const QString& AJsonStr);

/// Where a fragment lies on the current capture, in capture pixels (Right and Bottom are the last
/// column and row inside the match), or nothing when it is not there. Must not throw.
using FragmentLocator = std::function<std::optional<TRectF>(const QImage& fragment)>;

/// One question box: rectangle, style, picture fragment, the picture before the box, and the
/// box's chat lines. The fields are public and named as in the rest of the system.
class TDrawInfo {
public:
    bool FInfoChange = false;
    TRectF FMyRect;
    float FRadius = 0;
    float FThickness = 0;
    TBrushKind FKind = TBrushKind::None;
    TStrokeDash FDash = TStrokeDash::Solid;
    std::uint32_t FColor = 0; ///< ARGB
    TCornerType FCornerType = TCornerType::Round;
    QByteArray FPreBitmap; ///< encoded picture (BMP or PNG file) shown before the box was drawn
    bool FBitmapIsVisble = false;
    QImage FBitmap;
    QString FFileName; ///< "yyyyMMddhhmmsszzz.bmp" of the local time
    QStringList FMsgList;
    bool FFirstTime = false;

    /// An empty record.
    TDrawInfo();

    /// A record for a box being drawn: each gesture coordinate of `state` that still holds -1
    /// takes the matching argument; the rectangle is the four values as passed; first time.
    TDrawInfo(DrawingState& state, float AStartX, float AStartY, float AEndX, float AEndY);

    /// A record read from plain compact JSON and placed where `locate` finds its fragment.
    /// The rectangle is (0, 0, 0, 0) unless the fragment is found. Throws DrawInfoError, naming
    /// the layer and the member, when the text is not an object, a key is missing, a number does
    /// not read, or the texts in "M" or "BM" (with the picture inside) do not decode.
    TDrawInfo(const QString& AJsonStr, const FragmentLocator& locate);

    /// The same record read from the compact JSON's UTF-8 bytes (well-formed, as wellFormedUtf8
    /// leaves them) but not placed yet: its rectangle is (0, 0, 0, 0) until placeFragment. Every
    /// layer below the JSON is read from bytes; only the message lines become text. Throws as above.
    explicit TDrawInfo(std::string_view AJsonUtf8);

    /// Looks for the fragment of a record read from compact JSON: sets FBitmapIsVisble and, when
    /// found, FMyRect. A record read without a picture (an empty "BM") is left as it is.
    void placeFragment(const FragmentLocator& locate);
    /// True when the record was read from compact JSON whose "BM" held a picture.
    bool hasStoredPicture() const { return m_pictureStored; }

    void AddMsg(const QString& s);
    /// Marks the record changed and removes the first line equal to `s`, letter case ignored.
    void DelMsg(const QString& s);
    /// Back to a fresh first-time record; the gesture coordinates of `state` become -1.
    void Clear(DrawingState& state);

    /// EncodeText of EncodeBitmap of the picture on the first time (and clears FirstTime);
    /// the empty text otherwise.
    QString getBitmapStr();
    /// EncodeText of the compact JSON; the empty text when anything fails while writing.
    QString toJsonString();
    /// The compact JSON itself (not text-encoded). Throws on failure.
    QString compactJson();

    /// The lines in the "M" member of text-encoded compact JSON. Throws when it cannot be read.
    static QStringList getMsgList(const QString& AContext);

private:
    bool m_pictureStored = false;
};

} // namespace pelmo
