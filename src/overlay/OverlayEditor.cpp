#include "overlay/OverlayEditor.h"

#include "chat/ChatView.h"
#include "chat/TfrmChat.h"
#include "common/PictureFile.h"
#include "knowledge/TemplateMatcher.h"

#include <QAbstractButton>
#include <QAction>
#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace pelmo {
namespace {

// Edges count as inside. A rectangle without area holds nothing: the current box is emptied
// after a discarded drag precisely so that hovering cannot reopen the panel.
bool holds(const TRectF& r, float x, float y) {
    if (r.Right <= r.Left || r.Bottom <= r.Top) {
        return false;
    }
    return x >= r.Left && x <= r.Right && y >= r.Top && y <= r.Bottom;
}

QByteArray encodePng(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Low compression: the picture never leaves memory.
    picture.save(&buffer, "PNG", 90);
    return bytes;
}

} // namespace

OverlayEditor::OverlayEditor(QWidget& imgView, TfrmChat& chat, DrawingState& state, LogSink& log,
                             OverlayEditorHost& host, QObject* parent)
    : QObject(parent), m_view(imgView), m_chat(chat), m_state(state), m_log(log), m_host(host) {
    m_view.setCursor(Qt::CrossCursor);
    m_view.setMouseTracking(true);
    m_view.installEventFilter(this);
    m_actUndo = new QAction(QStringLiteral("Undo"), this);
    m_actUndo->setObjectName(QStringLiteral("actUndo"));
    m_actUndo->setToolTip(QStringLiteral("실행 취소"));
    // Ctrl+Z anywhere in the window; an edit with the focus keeps its own undo.
    m_actUndo->setShortcut(QKeySequence::Undo);
    m_actUndo->setShortcutContext(Qt::WindowShortcut);
    m_view.addAction(m_actUndo);
    connect(m_actUndo, &QAction::triggered, this, &OverlayEditor::actUndoExecute);
    // Sending empties the message edit: from then on the box's question has gone out.
    connect(m_chat.messageEdit(), &QLineEdit::textChanged, this, &OverlayEditor::actUndoUpdate);
    // The panel lies on the picture: a press that none of its parts uses (the bar's margins, the
    // ground around the send button) must not reach the picture, where it would close the panel,
    // start a box or move the window.
    m_chat.setAttribute(Qt::WA_NoMousePropagation);
    // Other parts read and reset the current record's rectangle at any time, so there always is one.
    if (m_state.CurrentDrawInfo == nullptr) {
        m_state.CurrentDrawInfo = adopt(std::make_unique<TDrawInfo>());
    }
    actUndoUpdate();
}

OverlayEditor::~OverlayEditor() {
    // The picture control may be gone already (Qt drops the event filter by itself), so only the
    // drawing state is touched: DrawList and CurrentDrawInfo must not outlive their records.
    m_state.DrawList.clear();
    m_state.CurrentDrawInfo = nullptr;
}

TDrawInfo* OverlayEditor::adopt(std::unique_ptr<TDrawInfo> record) {
    m_records.push_back(std::move(record));
    return m_records.back().get();
}

void OverlayEditor::releaseUnreferenced() {
    std::erase_if(m_records, [this](const std::unique_ptr<TDrawInfo>& r) {
        return r.get() != m_state.CurrentDrawInfo && !m_state.DrawList.contains(r.get());
    });
}

void OverlayEditor::setSavedPicture(QByteArray bytes) {
    m_saved = decodePictureFile(bytes);
    m_bitmapStream = std::move(bytes);
    m_streamCurrent = true;
}

void OverlayEditor::setSavedPixels(const QImage& picture, FileFormat format) {
    m_saved = picture;
    m_savedFormat = format;
    m_bitmapStream.clear();
    m_streamCurrent = false;
}

const QByteArray& OverlayEditor::FBitmapStream() const {
    if (!m_streamCurrent) {
        m_bitmapStream = m_savedFormat == FileFormat::Png ? encodePng(m_saved) : encodeBmpFile(m_saved);
        m_streamCurrent = true;
    }
    return m_bitmapStream;
}

void OverlayEditor::showDisplay() { m_host.showPicture(m_display); }

void OverlayEditor::resetToCapture() {
    // The capture is the picture itself; only the records need it as bytes.
    setSavedPixels(m_host.currentCapture().convertToFormat(QImage::Format_RGB32), FileFormat::Bmp);
    m_display = m_saved;
    showDisplay();
}

void OverlayEditor::saveDisplay() { setSavedPixels(m_display, FileFormat::Png); }

void OverlayEditor::setUndoLimit(int limit) {
    FUndoLimit = limit;
    actUndoUpdate();
}

bool OverlayEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &m_view) {
        return false;
    }
    switch (event->type()) {
    // The second press of a quick pair comes as a double click: it starts a box like any press.
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonPress: {
        const auto* e = static_cast<QMouseEvent*>(event);
        imgViewMouseDown(e->button(), static_cast<float>(e->position().x()), static_cast<float>(e->position().y()));
        return true;
    }
    case QEvent::MouseMove: {
        const auto* e = static_cast<QMouseEvent*>(event);
        if (e->buttons() == Qt::NoButton && m_view.cursor().shape() == Qt::SizeAllCursor) {
            // A window drag takes the release away from the picture; the cross comes back here.
            m_view.setCursor(Qt::CrossCursor);
        }
        imgViewMouseMove(static_cast<float>(e->position().x()), static_cast<float>(e->position().y()));
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const auto* e = static_cast<QMouseEvent*>(event);
        imgViewMouseUp(static_cast<float>(e->position().x()), static_cast<float>(e->position().y()));
        return true;
    }
    case QEvent::Wheel: return true; // imgViewMouseWheel does nothing
    default: return false;
    }
}

void OverlayEditor::imgViewMouseDown(Qt::MouseButton button, float X, float Y) {
    if (button == Qt::LeftButton) {
        m_chat.hide();
        FDrawStart = true;
        m_state.DrawStartX = X;
        m_state.DrawStartY = Y;
    } else if (button == Qt::RightButton) {
        m_view.setCursor(Qt::SizeAllCursor);
        m_host.startWindowDrag();
    }
}

void OverlayEditor::imgViewMouseMove(float X, float Y) {
    if (!FDrawStart) {
        hover(X, Y);
        return;
    }
    m_display = m_saved;
    m_lastRubberBand = QRectF(QPointF(m_state.DrawStartX, m_state.DrawStartY), QPointF(X, Y));
    drawOutline(m_display, m_lastRubberBand, m_style, true);
    showDisplay();
}

void OverlayEditor::hover(float X, float Y) {
    TDrawInfo* current = m_state.CurrentDrawInfo;
    if (m_chat.isVisible() || current == nullptr || !holds(current->FMyRect, X, Y)) {
        return;
    }
    if (m_host.sideMenuOpen()) {
        m_host.closeSideMenu();
    }
    const bool manager = m_host.managerMode();
    m_chat.resize(manager ? m_chat.fullWidth() : m_chat.chatView()->width(), m_chat.height());
    m_chat.managerArea()->setVisible(manager);
    m_chat.deleteItem()->setEnabled(manager);
    m_chat.knowledgeItem()->setEnabled(manager);
    m_chat.applyButton()->hide();
    m_chat.sendButton()->show();
    m_chat.show();
    m_host.showChatFrame();
}

void OverlayEditor::imgViewMouseUp(float X, float Y) {
    m_view.setCursor(Qt::CrossCursor);
    if (!FDrawStart) {
        return;
    }
    FDrawStart = false;
    if (m_state.CurrentDrawInfo != nullptr) {
        m_state.CurrentDrawInfo->FMyRect = TRectF{};
    }
    const float dx = std::fabs(X - m_state.DrawStartX);
    const float dy = std::fabs(Y - m_state.DrawStartY);
    if (dx >= kMinBoxSide && dy >= kMinBoxSide && dx * dy >= MinBoxArea) {
        btnNewClick();
        if (m_host.sideMenuOpen()) {
            m_host.closeSideMenu();
        }
        m_chat.clearChatView();
        // A draft written about the box given up is not about this one; setText, unlike clear, also
        // drops it from the field's undo.
        m_chat.messageEdit()->setText(QString());
        m_host.requestPrivateId();
        CreateDrawInfo(X, Y, 0, 0);
        m_host.showChatFrame();
    } else {
        resetToCapture();
        m_host.setBadgesVisible(true);
    }
}

TDrawInfo* OverlayEditor::CreateDrawInfo() {
    releaseUnreferenced();
    auto record = std::make_unique<TDrawInfo>();
    record->FPreBitmap = FBitmapStream();
    m_style.applyTo(*record);
    TDrawInfo* entry = adopt(std::move(record));
    m_state.DrawList.append(entry);
    m_log.addLog(QStringLiteral("Added one item and left the %1 items.").arg(m_state.DrawList.size() - 1));
    actUndoUpdate();
    return entry;
}

TDrawInfo* OverlayEditor::CreateDrawInfo(float AEndX, float AEndY, float AStartX, float AStartY) {
    releaseUnreferenced();
    DrawingState& s = m_state;
    if (AStartX != 0) {
        s.DrawStartX = AStartX;
    }
    if (AStartY != 0) {
        s.DrawStartY = AStartY;
    }
    s.DrawEndX = AEndX;
    s.DrawEndY = AEndY;
    if (AEndX < s.DrawStartX) {
        s.DrawEndX = s.DrawStartX;
        s.DrawStartX = AEndX;
    }
    if (AEndY < s.DrawStartY) {
        s.DrawEndY = s.DrawStartY;
        s.DrawStartY = AEndY;
    }
    auto record = std::make_unique<TDrawInfo>(s, s.DrawStartX, s.DrawStartY, s.DrawEndX, s.DrawEndY);
    record->FPreBitmap = FBitmapStream();
    m_style.applyTo(*record);
    record->FBitmap = getSelectBitmap();
    TDrawInfo* entry = adopt(std::move(record));
    s.DrawList.append(entry);
    s.CurrentDrawInfo = entry;
    m_log.addLog(QStringLiteral("Added one item and left the %1 items.").arg(s.DrawList.size() - 1));
    doDrawRect(*entry);
    actUndoUpdate();
    return entry;
}

TDrawInfo* OverlayEditor::CreateDrawInfo(const QString& AJsonStr) {
    releaseUnreferenced();
    const QImage capture = m_host.currentCapture();
    const int scalePercent = m_host.screenScalePercent();
    const FragmentLocator onCapture = [&capture, scalePercent](const QImage& fragment) -> std::optional<TRectF> {
        MatchRect found;
        if (!FindTemplate(capture, fragment, found, scalePercent, kMatchThreshold)) {
            return std::nullopt;
        }
        return TRectF{static_cast<float>(found.Left), static_cast<float>(found.Top), static_cast<float>(found.Right),
                      static_cast<float>(found.Bottom)};
    };
    return adopt(std::make_unique<TDrawInfo>(AJsonStr, onCapture));
}

TDrawInfo* OverlayEditor::keepRecord(std::unique_ptr<TDrawInfo> record) {
    releaseUnreferenced();
    return adopt(std::move(record));
}

void OverlayEditor::cutToBaseEntry() {
    while (m_state.DrawList.size() > 1) {
        m_state.DrawList.removeLast();
    }
    // The floor kept a known question's boxes from undo; with them gone it would only keep the
    // user's next box.
    FUndoLimit = 1;
    releaseUnreferenced();
    actUndoUpdate();
}

QImage OverlayEditor::getSelectBitmap() const {
    const DrawingState& s = m_state;
    const QRect source(roundHalfEven(s.DrawStartX), roundHalfEven(s.DrawStartY),
                       roundHalfEven(s.DrawEndX - s.DrawStartX), roundHalfEven(s.DrawEndY - s.DrawStartY));
    if (source.isEmpty()) {
        return {};
    }
    // At its size on a 100 % picture, as peers expect, unless the matcher could not find that again.
    return StoredFragment(m_host.currentCapture(), source, m_host.screenScalePercent());
}

void OverlayEditor::doDrawRect(const TDrawInfo& ADrawInfo) {
    dLeft = ADrawInfo.FMyRect.Left;
    dTop = ADrawInfo.FMyRect.Top;
    dRight = ADrawInfo.FMyRect.Right;
    dBottom = ADrawInfo.FMyRect.Bottom;
    btnDrawRectClick();
}

void OverlayEditor::btnDrawRectClick() {
    if (m_display.isNull()) {
        m_display = m_saved;
    }
    drawOutline(m_display, QRectF(QPointF(dLeft, dTop), QPointF(dRight, dBottom)), m_style,
                true); // the finished box keeps the dash the rubber band showed
    showDisplay();
    saveDisplay();
}

void OverlayEditor::btnNewClick() {
    if (m_state.CurrentDrawInfo != nullptr) {
        m_state.CurrentDrawInfo->FMyRect = TRectF{};
    }
    m_chat.hide();
    m_host.setBadgesVisible(false);
    cutToBaseEntry();
    resetToCapture();
}

bool OverlayEditor::undoable() const {
    // The floor keeps the base entry and the boxes of a shown knowledge item. A box the user has
    // written about belongs to a question that went out (or goes once the link is back): taking
    // it away would hide a question the server has, with its conversation.
    return m_state.DrawList.size() > std::max(FUndoLimit, 1) && m_state.DrawList.last()->FMsgList.isEmpty();
}

void OverlayEditor::actUndoUpdate() { m_actUndo->setEnabled(undoable()); }

void OverlayEditor::actUndoExecute() {
    // The action may be triggered from code, or by its shortcut before its state was brought up to
    // date: the rules hold even then.
    if (!undoable()) {
        actUndoUpdate();
        return;
    }
    TDrawInfo* removed = m_state.DrawList.takeLast();
    m_chat.hide();
    m_log.addLog(QStringLiteral("Delete one item and left the %1 items.").arg(m_state.DrawList.size() - 1));
    m_display = decodePictureFile(removed->FPreBitmap);
    showDisplay();
    TDrawInfo* last = m_state.DrawList.last();
    setSavedPicture(last->FPreBitmap);
    if (m_state.DrawList.size() > 1) {
        doDrawRect(*last);
    } else {
        // The base entry has no box; outlining its empty rectangle would leave a dot in the corner.
        saveDisplay();
    }
    if (m_state.CurrentDrawInfo == removed) {
        m_state.CurrentDrawInfo = last;
    }
    releaseUnreferenced();
    actUndoUpdate();
}

QImage OverlayEditor::copySelectRangeImg() {
    const TDrawInfo* current = m_state.CurrentDrawInfo;
    if (current == nullptr) {
        return {};
    }
    const TRectF& r = current->FMyRect;
    const int width = roundHalfEven(r.Right - r.Left);
    const int height = roundHalfEven(r.Bottom - r.Top);
    m_chat.previewPicture()->resize(width, height);
    m_chat.previewFrame()->setGeometry(0, 0, width, height);
    if (width <= 0 || height <= 0) {
        m_chat.previewPicture()->clear();
        return {};
    }
    QImage preview(width, height, QImage::Format_ARGB32_Premultiplied);
    preview.fill(Qt::transparent);
    QPainter painter(&preview);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, width, height), current->FRadius, current->FRadius);
    painter.setClipPath(shape);
    painter.drawImage(QPointF(-r.Left, -r.Top), m_host.currentCapture());
    painter.end();
    m_chat.previewPicture()->setPixmap(QPixmap::fromImage(preview));
    return preview;
}

TDrawInfo* OverlayEditor::mousePosInDrawList(float X, float Y) const {
    for (qsizetype i = m_state.DrawList.size() - 1; i >= 1; --i) {
        const TRectF& r = m_state.DrawList[i]->FMyRect;
        if (X >= r.Left && X <= r.Right && Y >= r.Top && Y <= r.Bottom) {
            return m_state.DrawList[i];
        }
    }
    return nullptr;
}

} // namespace pelmo
