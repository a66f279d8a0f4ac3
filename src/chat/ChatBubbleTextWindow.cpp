#include "chat/ChatBubbleTextWindow.h"

#include "chat/BubbleText.h"

#include <QScrollBar>
#include <QTextCursor>

namespace pelmo {

ChatBubbleTextWindow::ChatBubbleTextWindow(QString text, QWidget* parent)
    : QPlainTextEdit(parent), m_text(std::move(text)) {
    setObjectName(QStringLiteral("txtBubbleWhole"));
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("전체 보기"));
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    resize(480, 360);
    m_fill.setInterval(0);
    connect(&m_fill, &QTimer::timeout, this, &ChatBubbleTextWindow::fillPart);
    fillPart();
}

void ChatBubbleTextWindow::fillPart() {
    qsizetype end = std::min(m_text.size(), m_next + kFillChars);
    // Neither a surrogate pair nor a CR LF is split between two parts.
    if (end < m_text.size() && m_text[end - 1].isHighSurrogate()) {
        --end;
    } else if (end < m_text.size() && m_text[end - 1] == u'\r' && m_text[end] == u'\n') {
        ++end;
    }
    const QString part = plainShownText(QStringView(m_text).mid(m_next, end - m_next).toString());
    // One text block per line would make a line of megabytes one block, laid out as a whole on
    // every change of the view; pieces of kPieceChars keep each block small.
    QString pieces;
    pieces.reserve(part.size() + part.size() / kPieceChars + 1);
    for (const QChar c : part) {
        if (c == u'\n') {
            m_run = 0;
        } else if (m_run >= kPieceChars && !c.isLowSurrogate() && !c.isSpace() &&
                   (m_afterBlank || m_run >= kPieceChars + kPieceSlack)) {
            pieces += u'\n';
            m_run = 0;
        }
        pieces += c;
        ++m_run;
        m_afterBlank = c.isSpace();
    }
    const int scrolled = verticalScrollBar()->value();
    QTextCursor atEnd(document());
    atEnd.movePosition(QTextCursor::End);
    atEnd.insertText(pieces);
    verticalScrollBar()->setValue(scrolled);
    m_next = end;
    if (filled()) {
        m_fill.stop();
        m_text.clear();
        m_text.squeeze();
        m_next = 0;
    } else if (!m_fill.isActive()) {
        m_fill.start();
    }
}

} // namespace pelmo
