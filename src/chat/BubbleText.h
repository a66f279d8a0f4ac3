#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace pelmo {

/// Removes blanks and control characters (everything up to U+0020, other control characters and
/// Unicode white space) from both ends.
QString trimBlanksAndControls(const QString& text);

/// The file named by a bubble's text: every "파일:" removed (letter case ignored), then trimmed.
QString fileNameFromBubbleText(const QString& text);

/// The link carried by a bubble's text: every "링크:" removed (letter case ignored), then trimmed.
QString linkFromBubbleText(const QString& text);

/// The web address a link may be opened as: http or https only (a bare host gets http), so that
/// a bubble can neither open local files or other programs' schemes nor pass an option to the
/// browser. Nothing for anything else.
std::optional<QUrl> browserUrlFor(const QString& link);

} // namespace pelmo
