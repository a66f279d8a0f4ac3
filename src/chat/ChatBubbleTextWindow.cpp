#include "chat/ChatBubbleTextWindow.h"

#include "chat/BubbleText.h"

namespace pelmo {
namespace {

// One text block per line would make a line of megabytes one block, laid out as a whole on every
// change of the view; pieces of kPieceChars keep each block small.
QString inPieces(const QString& text, qsizetype piece) {
    QString pieces;
    pieces.reserve(text.size() + text.size() / piece + 1);
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\n') {
            run = 0;
        } else if (run >= piece && !c.isLowSurrogate()) {
            pieces += u'\n';
            run = 0;
        }
        pieces += c;
        ++run;
    }
    return pieces;
}

} // namespace

ChatBubbleTextWindow::ChatBubbleTextWindow(const QString& text, QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("txtBubbleWhole"));
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("전체 보기"));
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setPlainText(inPieces(plainShownText(text), kPieceChars));
    resize(480, 360);
}

} // namespace pelmo
