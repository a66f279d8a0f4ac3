#pragma once

// Records, boxes and pictures made by the client's own writers, for the inspector's tests.
#include "InputScanner.h"
#include "Inspection.h"
#include "ItemDecoder.h"
#include "LineReader.h"
#include "annotation/BitmapCodec.h"
#include "annotation/DrawingState.h"
#include "annotation/TDrawInfo.h"
#include "chat/ChatContent.h"
#include "common/DecodeLayer.h"
#include "common/TextCodec.h"
#include "protocol/RequestCode.h"
#include "protocol/TQuestion.h"
#include "protocol/WireCodec.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace pelmo::inspect::test {

/// A picture with structure in every row and column, so a shifted or cut copy differs.
inline QImage patternPicture(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y,
                           qRgb((x * 37 + y * 11 + seed) % 256, (x / 3 * 53 + seed * 7) % 256, (y * 71 + x) % 256));
        }
    }
    return image;
}

/// Text that compresses poorly, so its encoded form runs over several Base64 lines.
inline QString variedText(int words) {
    QString text = QStringLiteral("여러 줄:");
    for (int i = 0; i < words; ++i) {
        text += QString::number(i * 7919 % 10007) + u' ';
    }
    return text;
}

/// A box as the editor makes it: the gesture's rectangle, the picked style, the fragment.
inline TDrawInfo editorBox(float left, float top, float right, float bottom, std::uint32_t colour, int seed) {
    DrawingState state;
    TDrawInfo box(state, left, top, right, bottom);
    box.FColor = colour;
    box.FRadius = 6;
    box.FThickness = 2;
    box.FDash = TStrokeDash::Dash;
    box.FCornerType = TCornerType::Round;
    box.FBitmap = patternPicture(static_cast<int>(right - left), static_cast<int>(bottom - top), seed);
    return box;
}

/// A record as the chat panel fills it for `request`.
inline TQuestion panelRecord(std::int32_t request, std::int32_t privateId, const QString& context) {
    TQuestion q;
    q.FWriter = QStringLiteral("u김철수");
    q.FWorkPage = QStringLiteral("W1200");
    q.FRequest = request;
    q.FContext = context;
    q.FAlertLeft = 12.3F;
    q.FAlertTop = 640;
    q.FFirstLeft = 100.5F;
    q.FFirstTop = 120;
    q.FFirstRight = 260;
    q.FFirstBottom = 230.25F;
    q.SetPrivateID(privateId);
    return q;
}

/// Chat content holding several boxes, in the template the knowledge store keeps.
inline QString contentOf(std::vector<TDrawInfo*> boxes) {
    QString object = QStringLiteral("{");
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        object += QStringLiteral("%1\"%2\":\"").arg(i == 0 ? "" : ", ").arg(i + 1) + boxes[i]->toJsonString() + u'"';
    }
    return EncodeText(object + u'}');
}

/// Every item of `input`, decoded.
inline std::vector<Inspection> inspectAll(const std::string& input, std::size_t maxLineBytes = 1 << 20) {
    std::istringstream in(input);
    LineReader reader(in, maxLineBytes);
    InputScanner scanner(reader, maxLineBytes);
    std::vector<Inspection> items;
    while (const auto raw = scanner.next()) {
        items.push_back(decodeItem(*raw));
    }
    return items;
}

inline std::string wireLine(const TQuestion& q) { return encodeQuestion(q) + "\r\n"; }

inline QImage rgb32(const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); }

} // namespace pelmo::inspect::test
