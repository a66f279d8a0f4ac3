#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace pelmo {

/// The panel's pictures, drawn in code so that the program ships no picture files of others.

/// A 20 × 20 round avatar: a person's head and shoulders in white on `background`.
QPixmap chatAvatar(const QColor& background);

/// The send button's picture: a paper plane pointing right, for a round button of 27 × 29.
QIcon sendIcon();

} // namespace pelmo
