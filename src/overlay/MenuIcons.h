#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace pelmo {

/// The pictures of the side menu's buttons and the client's logo, drawn as vector shapes so that
/// they stay sharp at every display scale.
enum class MenuIcon { None, MyQuestion, Knowledge, Faq, MyQuestions, Notice, Help };

/// Draws `icon` as a white glyph on a disc of `disc` colour filling the square `box`.
void paintMenuIcon(QPainter& p, MenuIcon icon, const QRectF& box, const QColor& disc);

/// The logo mark: a speech bubble with the client's initials, filling `box`.
void paintLogoMark(QPainter& p, const QRectF& box, const QColor& fill);

} // namespace pelmo
