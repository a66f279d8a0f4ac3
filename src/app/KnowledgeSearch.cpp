#include "app/KnowledgeSearch.h"

#include "app/KnowledgeReadAhead.h"
#include "common/JsonReader.h"
#include "common/TextCodec.h"
#include "common/ZlibStream.h"
#include "knowledge/TemplateMatcher.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>

namespace pelmo {
namespace {

std::string_view asStringView(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// The members of a text-encoded content object, read from its packed bytes: the object is never
// made a text, only checked to be well-formed UTF-8 as a text would have made it.
std::vector<JsonMember> membersOfPacked(const QString& context) {
    const QByteArray utf8 = wellFormedUtf8(decodeTextBytes(QStringView(context)));
    return readJsonObject(asStringView(utf8));
}

std::vector<JsonMember> membersOf(const QString& content) {
    const QByteArray utf8 = content.toUtf8();
    return readJsonObject(asStringView(utf8));
}

// A member's value is the box's text-encoded compact JSON. A string's own characters go to the
// Base64 reader as they are (the quotes and backslashes of its JSON text would be skipped), any
// other value as its JSON text. That text is never empty, so even an empty string is inflated
// (and refused as a stream that ends early).
TDrawInfo readBoxUnplaced(const JsonMember& member) {
    const std::string other = member.kind == JsonKind::String ? std::string() : jsonTextOf(member);
    const std::string_view text = member.kind == JsonKind::String ? std::string_view(member.value) : other;
    QByteArray packed =
        zlibInflate(base64Lenient(QByteArrayView(text.data(), static_cast<qsizetype>(text.size()))), kMaxInflatedText);
    return TDrawInfo(asStringView(wellFormedUtf8(std::move(packed))));
}

std::unique_ptr<TDrawInfo> readBox(const JsonMember& member, const FragmentLocator& locate) {
    auto box = std::make_unique<TDrawInfo>(readBoxUnplaced(member));
    box->placeFragment(locate);
    return box;
}

// Runs job(i) for every i below `count` on up to all cores; the calling thread takes part.
template <class Job>
void forEachOnCores(size_t count, const Job& job) {
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < count; i = next++) {
            job(i);
        }
    };
    const unsigned helpers =
        std::min<unsigned>(std::max(1U, std::thread::hardware_concurrency()), static_cast<unsigned>(count));
    std::vector<std::jthread> threads;
    for (unsigned t = 1; t < helpers; ++t) {
        threads.emplace_back(work);
    }
    work();
}

// A question's first box as its badge needs it; `first` is null when the content has no box.
void placeRead(const TDrawInfo* first, KnowledgeFound::FirstBox& box) {
    box.readable = true;
    if (first != nullptr && first->FBitmapIsVisble) {
        box.found = true;
        const TRectF& r = first->FMyRect;
        box.rect = {r.Left, r.Top, r.Right, r.Bottom};
    }
}

// Every box of the shown question, in member order, and its first box for the badge. A box that
// does not read ends the reading: the shown question then has no boxes, and its badge only
// when the failing box is not the first.
void readShownQuestion(const QString& context, const FragmentLocator& locate, KnowledgeFound::FirstBox& box,
                       FoundOnCapture& found) {
    std::vector<std::unique_ptr<TDrawInfo>> boxes;
    try {
        for (const JsonMember& member : membersOfPacked(context)) {
            boxes.push_back(readBox(member, locate));
        }
    } catch (const std::exception& e) {
        found.shownError = e.what();
        if (boxes.empty()) {
            box.error = e.what();
        } else {
            placeRead(boxes.front().get(), box);
        }
        return;
    }
    placeRead(boxes.empty() ? nullptr : boxes.front().get(), box);
    found.shownBoxes = std::move(boxes);
}

} // namespace

CaptureSearch::CaptureSearch(const QImage& capture, int scalePercent)
    : m_searcher(TemplateSearcher::fromCapture(capture, scalePercent)) {}

FragmentLocator CaptureSearch::locator() const {
    return [this](const QImage& fragment) -> std::optional<TRectF> {
        MatchRect found;
        if (!m_searcher.find(fragment, found, kMatchThreshold)) {
            return std::nullopt;
        }
        return TRectF{static_cast<float>(found.Left), static_cast<float>(found.Top), static_cast<float>(found.Right),
                      static_cast<float>(found.Bottom)};
    };
}

std::shared_ptr<const CaptureSearch> CaptureSearchCache::forCapture(qint64 captureKey, int scalePercent,
                                                                    const std::function<QImage()>& capture) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_search && m_key == captureKey && m_scalePercent == scalePercent) {
            return m_search;
        }
    }
    // Prepared outside the lock: the other thread may use the search it already holds meanwhile.
    auto search = std::make_shared<const CaptureSearch>(capture(), scalePercent);
    const std::lock_guard lock(m_mutex);
    m_key = captureKey;
    m_scalePercent = scalePercent;
    m_search = search;
    return search;
}

bool CaptureSearchCache::holds(qint64 captureKey, int scalePercent) const {
    const std::lock_guard lock(m_mutex);
    return m_search && m_key == captureKey && m_scalePercent == scalePercent;
}

FirstBoxReading readFirstBoxOfContext(const QString& context) {
    FirstBoxReading reading;
    try {
        const std::vector<JsonMember> members = membersOfPacked(context);
        if (!members.empty()) {
            reading.box = std::make_shared<const TDrawInfo>(readBoxUnplaced(members.front()));
        }
    } catch (const std::exception& e) {
        reading.error = e.what();
    }
    return reading;
}

KnowledgeFound::FirstBox placeFirstBox(const FirstBoxReading& reading, int tag, const FragmentLocator& locate) {
    KnowledgeFound::FirstBox box;
    box.tag = tag;
    if (!reading.error.empty()) {
        box.error = reading.error;
        return box;
    }
    box.readable = true;
    if (reading.box && reading.box->hasStoredPicture() && locate) {
        if (const std::optional<TRectF> found = locate(reading.box->FBitmap)) {
            box.found = true;
            box.rect = {found->Left, found->Top, found->Right, found->Bottom};
        }
    }
    return box;
}

std::unique_ptr<TDrawInfo> readFirstBox(const QString& AJsonString, const FragmentLocator& locate) {
    const std::vector<JsonMember> members = membersOf(AJsonString);
    if (members.empty()) {
        return nullptr;
    }
    return readBox(members.front(), locate);
}

std::vector<std::unique_ptr<TDrawInfo>> readAllBoxes(const QString& AContext, const FragmentLocator& locate) {
    std::vector<std::unique_ptr<TDrawInfo>> boxes;
    for (const JsonMember& member : membersOf(AContext)) {
        boxes.push_back(readBox(member, locate));
    }
    return boxes;
}

std::unique_ptr<FoundOnCapture> findKnowledgeOnCapture(const CaptureSearch& search,
                                                       const std::vector<KnowledgeQuestion>& questions, int shownTag,
                                                       KnowledgeReadAhead* readAhead) {
    auto found = std::make_unique<FoundOnCapture>();
    found->firstBoxes.resize(questions.size());
    found->shownTag = shownTag;
    const FragmentLocator locate = search.locator();
    // The last question with the tag is the one shown, as a later entry replaces an earlier one.
    std::optional<size_t> shown;
    for (size_t i = 0; i < questions.size(); ++i) {
        if (questions[i].tag == shownTag) {
            shown = i;
        }
    }
    if (!shown) {
        found->shownError = "no question has the index " + std::to_string(shownTag);
    }
    forEachOnCores(questions.size(), [&](size_t i) {
        KnowledgeFound::FirstBox& box = found->firstBoxes[i];
        box.tag = questions[i].tag;
        if (i == shown) {
            // The shown question's boxes are read once: its first box is the first of them.
            readShownQuestion(questions[i].context, locate, box, *found);
            return;
        }
        const FirstBoxReading reading =
            readAhead != nullptr ? readAhead->firstBox(questions[i]) : readFirstBoxOfContext(questions[i].context);
        box = placeFirstBox(reading, questions[i].tag, locate);
    });
    return found;
}

} // namespace pelmo
