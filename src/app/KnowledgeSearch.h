#pragma once

#include "annotation/TDrawInfo.h"
#include "knowledge/TemplateSearcher.h"
#include "protocol/DispatchEffects.h"

#include <QImage>
#include <QString>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pelmo {

/// One capture prepared once for searching every fragment of a knowledge display. Made on any
/// thread; its locator may be used from several threads at once.
class CaptureSearch {
public:
    /// `capture` is the picture of the work program at `scalePercent`; the search keeps its own copy.
    CaptureSearch(const QImage& capture, int scalePercent);

    /// Where a fragment (at its 100 % size, or at the capture's own) lies on the capture, in capture pixels.
    FragmentLocator locator() const;

private:
    TemplateSearcher m_searcher;
};

/// The prepared search of the capture shown now, made again only when the capture or the
/// display scale changes. Shared by the reader thread and the UI thread.
class CaptureSearchCache {
public:
    /// The search for the capture whose Qt cache key is `captureKey`; `capture` is called, and a
    /// search prepared from what it returns, only when the cache holds another one.
    std::shared_ptr<const CaptureSearch> forCapture(qint64 captureKey, int scalePercent,
                                                    const std::function<QImage()>& capture);
    /// True when the cache holds the search for that capture and scale.
    bool holds(qint64 captureKey, int scalePercent) const;

private:
    mutable std::mutex m_mutex;
    qint64 m_key = 0;
    int m_scalePercent = 0;
    std::shared_ptr<const CaptureSearch> m_search;
};

/// A question's first box read down to its fragment (a matcher-ready picture) and its stored
/// rectangle, but not searched for yet.
struct FirstBoxReading {
    std::shared_ptr<const TDrawInfo> box; ///< null when the content object has no member
    std::string error;                    ///< why the content or its first box does not read; empty when it reads
};

/// Reads the first box of a question's context (the text-encoded content object) from bytes,
/// every layer decoded once. Never throws: a failure is the reading's error, worded as the
/// readers below word it.
FirstBoxReading readFirstBoxOfContext(const QString& context);

/// The reading's box placed where `locate` finds its fragment, as its badge needs it.
KnowledgeFound::FirstBox placeFirstBox(const FirstBoxReading& reading, int tag, const FragmentLocator& locate);

class KnowledgeReadAhead;

/// stringToDarwList: the first box of a question's content object (its member values, in
/// member order, are the text-encoded compact JSON of its boxes), read and placed with `locate`.
/// Nothing when the object has no member. Throws when the content is not a JSON object or the
/// box does not read.
std::unique_ptr<TDrawInfo> readFirstBox(const QString& AJsonString, const FragmentLocator& locate);

/// The reading half of stringToDarw: every box of a content object in member order, each read
/// and placed with `locate`. Throws as readFirstBox does.
std::vector<std::unique_ptr<TDrawInfo>> readAllBoxes(const QString& AContext, const FragmentLocator& locate);

/// What a knowledge search found on one capture: the first boxes for the badges, and the
/// records of the question to show, read and placed but not yet shown.
class FoundOnCapture final : public KnowledgeFound {
public:
    int shownTag = -1;
    std::vector<std::unique_ptr<TDrawInfo>> shownBoxes;
    std::string shownError; ///< why the shown question's boxes do not read; empty when they do
};

/// Reads and searches every question's first box, and all boxes of the question tagged
/// `shownTag`, spread over the available cores. A first box that `readAhead` has read already is
/// only searched. Never throws for a question that does not read: its FirstBox says why.
std::unique_ptr<FoundOnCapture> findKnowledgeOnCapture(const CaptureSearch& search,
                                                       const std::vector<KnowledgeQuestion>& questions, int shownTag,
                                                       KnowledgeReadAhead* readAhead = nullptr);

} // namespace pelmo
