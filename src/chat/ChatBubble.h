#pragma once

#include "protocol/DispatchEffects.h"

#include <QPixmap>
#include <QRgb>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

namespace pelmo {

struct BubbleLayout;

/// One bubble of the chat view: what a chat line looks like on screen.
struct ChatBubble {
    QString text;
    ChatSide position = ChatSide::Left;
    QRgb color = 0xFFFFFFFF;     ///< ARGB fill of the bubble
    QRgb textColor = 0xFF000000; ///< ARGB colour of the text
    QPixmap avatar;              ///< shown beside the bubble; shared, not copied
    QString title;               ///< above the bubble (the author); may be empty
    QString subtitle;            ///< below the bubble (the time)
    /// Given by the view when the bubble is added; increases with every bubble, never reused.
    std::uint64_t id = 0;

    /// The delegate's layout of this bubble (its parts' places and its text's lines), made once
    /// for a width and font and then only painted; reset when a shown part changes.
    mutable std::shared_ptr<const BubbleLayout> layout;
};

} // namespace pelmo
