#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace pelmo {

/// At most this many characters of a bubble's text are laid out and painted; the rest is shown on
/// demand in a scrollable view.
inline constexpr qsizetype kBubbleShownChars = 4000;
/// At most this many characters of a title, subtitle or tooltip are shown.
inline constexpr qsizetype kBubbleLabelChars = 200;

/// Text from elsewhere made fit to show as plain text: NUL and the other control characters but
/// line feed and tab, and the explicit bidi controls (embeddings, overrides, isolates), become
/// U+FFFD, so that nothing after them is cut off and nothing reads backwards; CR LF and a lone CR
/// become a line feed.
QString plainShownText(const QString& text);

/// At most `limit` characters of `text` (a surrogate pair is never split), plainShownText, with
/// "…" when it was cut.
QString shortPlainText(const QString& text, qsizetype limit);

/// What a bubble shows of its text: at most kBubbleShownChars characters made plain, "…" when
/// cut, and the file name or link after a leading "파일:" or "링크:" isolated from the text around
/// it (U+2068 … U+2069), so that neighbouring right-to-left text cannot reorder it.
struct BubbleShownText {
    QString text;
    bool cut = false;
    qsizetype isolateStart = -1; ///< where U+2068 was put in; -1 when the text is not isolated
};
BubbleShownText shownBubbleText(const QString& text);

/// What a selection [from, to) of a bubble's shown text (shownBubbleText of `text`) stands for when
/// copied: the same characters made plain, without the isolation marks; a selection that takes in
/// the "…" of a cut text runs on to the end of the whole text. 0 to the shown text's length gives
/// the whole text.
QString copiedBubbleText(const QString& text, qsizetype from, qsizetype to);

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
