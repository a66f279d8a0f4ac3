#pragma once

#include "annotation/TDrawInfo.h"
#include "app/ClientSession.h"
#include "app/KnowledgeSearch.h"
#include "overlay/BadgePool.h"

#include <QObject>

#include <memory>
#include <vector>

namespace pelmo {

class OverlayWorkspace;
class PictureView;

/// Known questions on the picture: the badges over their first boxes, the outlines and the
/// answer of the question shown, the badge click and the badge of a question just sent. Runs on
/// the UI thread; the searching is done before (findKnowledgeOnCapture), or here with the
/// session's prepared search of the current capture.
class KnowledgeDisplay final : public QObject {
    Q_OBJECT
public:
    KnowledgeDisplay(ClientSession& session, OverlayWorkspace& workspace, PictureView& imgView,
                     QObject* parent = nullptr);

    BadgePool& badges() { return *m_pool; }

    /// The window's part of request 50003: a badge for each found first box, in order, then the
    /// question at CurrentQuestionIndex shown on a fresh picture (from the boxes the search read)
    /// and the display saved as the editor's picture. The same list again (each reconnection
    /// sends it) leaves the badges as they are; in a changed list a question badged before keeps
    /// its badge and only the others take one from the pool. While the user has a question open,
    /// nothing but the badges changes. Throws when the question cannot be shown.
    void showKnowledge(FoundOnCapture& found);
    /// True while the user has a question open: a box of their own on the picture, a drag under
    /// way, the chat panel out or a line typed in it.
    bool hasOpenQuestion() const;

    /// The placing half of DrawKnowledgeBadge: a found box takes a badge (getBadge), placed over
    /// it with the counter as text and ATag as tag.
    void DrawKnowledgeBadge(const KnowledgeFound::FirstBox& box, int ATag);
    /// Shows question CurrentQuestionIndex; throws when QuestionList has no entry 2k + 1 for it.
    void DrawKnowledge();
    /// Outlines question ABadgeIndex's boxes and loads its answer into the hidden chat panel.
    void DrawKnowledge(int ABadgeIndex);
    /// Outlines every box of a content object; each becomes the current box and stays out of undo's reach.
    void DrawKnowledge(const QString& AContext);
    /// A badge over the current box for the question just sent, tagged CurrentQuestionIndex.
    void addNewBadge();
    /// Shows the clicked badge's question on a fresh picture and logs the click.
    void tmsfmxbdg1Click(KnowledgeBadge* Sender);
    /// The "ShowBadge" development button does nothing.
    void btnShowBadgeClick() {}

private:
    /// Where a found first box lies, as its badge was placed for it.
    struct BadgedBox {
        int tag = 0;
        FloatRect rect;
        bool operator==(const BadgedBox&) const = default;
    };

    void placeBadges(const std::vector<KnowledgeFound::FirstBox>& firstBoxes);
    /// getBadge, with the pool sized for the current display scale.
    KnowledgeBadge* takeBadge();
    void clearGesture();
    void stringToDarw(std::vector<std::unique_ptr<TDrawInfo>> boxes);
    FragmentLocator currentLocator();

    ClientSession& m_session;
    OverlayWorkspace& m_workspace;
    BadgePool* m_pool;
    FoundOnCapture* m_readAhead = nullptr;         ///< set during showKnowledge only
    std::shared_ptr<const CaptureSearch> m_search; ///< keeps the search alive while its locator is used
    std::vector<BadgedBox> m_lastBadged;           ///< the found first boxes of the last display
};

} // namespace pelmo
