/*
 * Puts known questions on the captured picture. showKnowledge places badges over found first
 * boxes, then, unless the user has a question open, resets the editor and draws the current
 * question. It leaves m_readAhead pointing at the search result so DrawKnowledge(int) can reuse
 * boxes already read. A badge click from the pool goes through the same reset, then DrawKnowledge.
 * QuestionList holds pairs: entry 2k is question k and entry 2k+1 its answer. Outlined boxes are
 * handed to the editor, which owns them, and the undo floor is raised so undo cannot remove them.
 */
#include "overlay/KnowledgeDisplay.h"

#include "chat/TfrmChat.h"
#include "common/TextCodec.h"
#include "overlay/OverlayView.h"
#include "overlay/OverlayWorkspace.h"
#include "overlay/SideMenu.h"

#include <QLineEdit>

#include <stdexcept>

namespace pelmo {

KnowledgeDisplay::KnowledgeDisplay(ClientSession& session, OverlayWorkspace& workspace, PictureView& imgView,
                                   QObject* parent)
    : QObject(parent), m_session(session), m_workspace(workspace),
      m_pool(new BadgePool(imgView, session.ScreenScalePercent, this)) {
    // Every click on a pooled badge ends in tmsfmxbdg1Click.
    connect(m_pool, &BadgePool::clicked, this, &KnowledgeDisplay::tmsfmxbdg1Click);
}

void KnowledgeDisplay::showKnowledge(FoundOnCapture& found) {
    // Badges are placed before the open-question check, so they change even while the user's
    // question stays.
    placeBadges(found.firstBoxes);
    // The search asked before it ran; a box may have been drawn while it ran.
    if (found.keepsOpenQuestion || hasOpenQuestion()) {
        return;
    }
    // As a badge click does: an earlier display's boxes and bubbles go before the item is shown.
    OverlayEditor& editor = *m_workspace.editor;
    m_workspace.frmChat1->clearChatView();
    editor.cutToBaseEntry();
    editor.resetToCapture();
    m_readAhead = &found;
    try {
        DrawKnowledge();
    } catch (...) {
        // The pointer is cleared before rethrowing, so later clicks never read a FoundOnCapture
        // that no longer exists.
        m_readAhead = nullptr;
        throw;
    }
    m_readAhead = nullptr;
    // The outlined display becomes the saved picture, which later drags are drawn over.
    editor.saveDisplay();
}

bool KnowledgeDisplay::hasOpenQuestion() const {
    const TfrmChat& chat = *m_workspace.frmChat1;
    if (!chat.isHidden() || !chat.messageEdit()->text().isEmpty() || m_workspace.editor->isDrawing()) {
        return true;
    }
    // Showing an item leaves the gesture unset (-1); an accepted drag sets its end on the picture.
    const DrawingState& s = m_workspace.drawing;
    // A size above 1 means DrawList holds more than the base entry.
    return s.DrawList.size() > 1 && s.DrawEndX >= 0;
}

void KnowledgeDisplay::placeBadges(const std::vector<KnowledgeFound::FirstBox>& firstBoxes) {
    std::vector<BadgedBox> badged;
    for (const KnowledgeFound::FirstBox& box : firstBoxes) {
        if (box.readable && box.found) {
            badged.push_back({box.tag, box.rect});
        }
    }
    // Every connection sends the list again: badging it anew would use up the pool.
    if (!badged.empty() && badged == m_lastBadged) {
        return;
    }
    m_lastBadged = badged;
    for (const KnowledgeFound::FirstBox& box : firstBoxes) {
        if (!box.readable) {
            continue;
        }
        // A question badged before (by an earlier list, or as the user's own) keeps its badge.
        if (KnowledgeBadge* had = m_pool->placedFor(box.tag)) {
            if (box.found) {
                // The badge is moved to the box's current rectangle and keeps its text.
                BadgePool::place(*had, TRectF{box.rect.Left, box.rect.Top, box.rect.Right, box.rect.Bottom},
                                 had->text(), box.tag);
            } else {
                BadgePool::putAway(*had);
            }
            continue;
        }
        // Only boxes without a badge reach here, and DrawKnowledgeBadge skips unfound ones.
        DrawKnowledgeBadge(box, box.tag);
    }
    // The Tab order is rebuilt after any badge was placed or put away.
    m_pool->orderForKeyboard();
}

void KnowledgeDisplay::DrawKnowledgeBadge(const KnowledgeFound::FirstBox& box, int ATag) {
    if (!box.found) {
        return;
    }
    KnowledgeBadge* badge = takeBadge();
    // An exhausted pool yields null, and the box then stays without a badge.
    if (badge == nullptr) {
        return;
    }
    BadgePool::place(*badge, TRectF{box.rect.Left, box.rect.Top, box.rect.Right, box.rect.Bottom},
                     QString::number(m_session.BadgeCounter), ATag);
}

void KnowledgeDisplay::DrawKnowledge() {
    const int k = m_session.Questions.currentQuestionIndex();
    // Both entries 2k and 2k+1 must exist. For example, k = 3 needs at least 8 entries; with 7 it
    // throws.
    if (k < 0 || 2 * static_cast<std::size_t>(k) + 1 >= m_session.Questions.questionCount()) {
        throw std::out_of_range("QuestionList has no entry " + std::to_string(2 * static_cast<long long>(k) + 1));
    }
    DrawKnowledge(k);
}

void KnowledgeDisplay::DrawKnowledge(int ABadgeIndex) {
    const auto k = static_cast<std::size_t>(ABadgeIndex);
    // Each entry is optional, so a missing one throws even when the count passed.
    const std::optional<TQuestion> question = m_session.Questions.questionAt(2 * k);
    const std::optional<TQuestion> answer = m_session.Questions.questionAt(2 * k + 1);
    if (!question || !answer) {
        throw std::out_of_range("QuestionList has no entry " + std::to_string(2 * k + 1));
    }
    // The boxes read ahead are used only for the question the search showed. Any other question is
    // read again from its context.
    if (m_readAhead != nullptr && m_readAhead->shownTag == ABadgeIndex) {
        if (!m_readAhead->shownError.empty()) {
            // An error the search recorded while reading ahead surfaces here as an exception.
            throw std::runtime_error(m_readAhead->shownError);
        }
        clearGesture();
        // The boxes are moved out, so the read-ahead can be used only once.
        stringToDarw(std::move(m_readAhead->shownBoxes));
    } else {
        DrawKnowledge(DecodeText(question->FContext));
    }
    try {
        m_workspace.showChatFrame(*answer);
    } catch (const std::exception& e) {
        // The outlines stay: a conversation that does not read only leaves the panel empty.
        m_session.Log.addLog(QStringLiteral("[TfrmMain.DrawKnowledge] Error: ") + QString::fromUtf8(e.what()));
    }
}

void KnowledgeDisplay::DrawKnowledge(const QString& AContext) {
    clearGesture();
    // Setting the gesture to -1 makes hasOpenQuestion, which tests DrawEndX >= 0, see no box of
    // the user's.
    stringToDarw(readAllBoxes(AContext, currentLocator()));
}

void KnowledgeDisplay::clearGesture() {
    DrawingState& s = m_workspace.drawing;
    s.DrawStartX = s.DrawStartY = s.DrawEndX = s.DrawEndY = -1;
}

void KnowledgeDisplay::stringToDarw(std::vector<std::unique_ptr<TDrawInfo>> boxes) {
    OverlayEditor& editor = *m_workspace.editor;
    for (std::unique_ptr<TDrawInfo>& box : boxes) {
        TDrawInfo* kept = editor.keepRecord(std::move(box));
        m_workspace.drawing.DrawList.append(kept);
        editor.doDrawRect(*kept);
        m_workspace.drawing.CurrentDrawInfo = kept;
        // One step per box keeps the boxes out of undo's reach. Base entry plus 3 boxes gives size
        // 4 and limit 4, and undoable needs a size above 4.
        editor.setUndoLimit(editor.undoLimit() + 1);
    }
}

FragmentLocator KnowledgeDisplay::currentLocator() {
    const QImage& capture = m_session.ScreenCapture.Bitmap();
    m_search = m_session.KnowledgeSearches.forCapture(capture.cacheKey(), m_session.ScreenScalePercent,
                                                      [&capture] { return capture.copy(); });
    return m_search->locator();
}

KnowledgeBadge* KnowledgeDisplay::takeBadge() {
    // The scale is known once the work program has been captured, after the badges were made.
    m_pool->setScalePercent(m_session.ScreenScalePercent);
    return m_pool->getBadge(m_session.BadgeCounter);
}

void KnowledgeDisplay::addNewBadge() {
    KnowledgeBadge* badge = takeBadge();
    const TDrawInfo* current = m_workspace.drawing.CurrentDrawInfo;
    // Without a free badge or a current record, nothing is placed.
    if (badge == nullptr || current == nullptr) {
        return;
    }
    BadgePool::place(*badge, current->FMyRect, QString::number(m_session.BadgeCounter),
                     m_session.Questions.currentQuestionIndex());
    m_pool->orderForKeyboard();
}

void KnowledgeDisplay::tmsfmxbdg1Click(KnowledgeBadge* Sender) {
    // The side menu column is closed before the question is shown.
    if (m_workspace.sideMenu->columnShown()) {
        m_workspace.sideMenu->btnMenuClick();
    }
    try {
        OverlayEditor& editor = *m_workspace.editor;
        editor.setUndoLimit(1);
        // The index is set before the id is checked, so it changes even when no private id is
        // found.
        m_session.Questions.setCurrentQuestionIndex(Sender->tag());
        const std::optional<std::int32_t> id = m_session.Questions.privateIdAt(static_cast<std::size_t>(Sender->tag()));
        if (Sender->tag() >= 0 && id) {
            m_session.Questions.setCurrentPrivateId(*id);
            TfrmChat& chat = *m_workspace.frmChat1;
            // This is the same reset as in showKnowledge, plus the chat is hidden and the typed
            // line cleared.
            chat.hide();
            chat.clearChatView();
            chat.messageEdit()->clear();
            editor.cutToBaseEntry();
            editor.resetToCapture();
            DrawKnowledge();
        }
    } catch (const std::exception&) {
        // Every failure of the step is swallowed; the click is logged all the same.
    }
    // The click is logged whether or not the question was shown, with whatever private id is
    // current.
    m_session.Log.addLog(QStringLiteral("Bedge: ") + Sender->text() + QStringLiteral(", FPrivateID: ") +
                         QString::number(m_session.Questions.currentPrivateId()));
}

} // namespace pelmo
