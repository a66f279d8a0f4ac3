#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace pelmo {

/// The panel's pictures, drawn in code so that the program ships no picture files of others.

/// A round avatar `side` pixels wide (20 at 100 %): a person's head and shoulders in white on
/// `background`, drawn at its size so that it stays sharp at any display scale.
QPixmap chatAvatar(const QColor& background, int side = 20);

/// The send button's picture: a paper plane pointing right, for a round button of 27 × 29.
QIcon sendIcon();

} // namespace pelmo
