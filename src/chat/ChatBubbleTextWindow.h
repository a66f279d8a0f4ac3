#pragma once

#include <QPlainTextEdit>

namespace pelmo {

/// The whole text of one bubble, in a window of its own: read-only plain text that scrolls, for
/// texts longer than a bubble shows. Lines are broken into pieces the text view lays out quickly.
class ChatBubbleTextWindow final : public QPlainTextEdit {
    Q_OBJECT
public:
    /// At most this many characters go into one line of the view; a longer line continues on the next.
    static constexpr qsizetype kPieceChars = 1000;

    ChatBubbleTextWindow(const QString& text, QWidget* parent = nullptr);
};

} // namespace pelmo
