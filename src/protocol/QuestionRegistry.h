#pragma once

#include "common/FloatRect.h"
#include "protocol/PrivateIdRequests.h"
#include "protocol/TQuestion.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pelmo {

/// The known questions of the current work page: `PrivateIdList` and the owned records of
/// `QuestionList`, where the question with private ID k-th in PrivateIdList has its question
/// record at 2k and its conversation record at 2k+1. Every question is held once and the two
/// lists always match: QuestionList holds exactly two records per private ID. Also
/// `CurrentPrivateID` and `CurrentQuestionIndex`. Shared by the UI and reader threads; every call
/// takes one lock.
class QuestionRegistry {
public:
    /// Told of every question record stored as entry 2k (the first record of a knowledge pair, or
    /// a question of the user's own), with k and the record's context. Called on the storing
    /// thread after the lock is released; it must only hand the call on.
    using QuestionStored = std::function<void(int k, const QString& context)>;
    void setQuestionStoredListener(QuestionStored listener);

    /// A knowledge record. The first record of a private ID starts its pair: an unknown ID is
    /// appended with this record as its question record and an empty conversation record (same
    /// ID and request) until the second one arrives; a known ID has its question record replaced
    /// in place. The next record of the same ID is the pair's conversation record. Knowledge
    /// sent again after a reconnection therefore replaces what is held, never duplicates it.
    void addKnowledge(TQuestion record);

    /// The knowledge list ended, or a new one begins: the next knowledge record starts a pair.
    void endKnowledgeList();

    /// A question of the user's own: appended as a pair, or replacing the pair of a known ID.
    void addOwnQuestion(TQuestion question, TQuestion conversation);

    /// Applies `change` to the conversation record (entry 2k+1) of the question with that private
    /// ID. Returns false, changing nothing, when the ID is unknown or its pair is incomplete.
    template <class Change>
    bool changeConversation(std::int32_t privateId, Change&& change) {
        const std::lock_guard lock(m_mutex);
        const auto k = indexOfLocked(privateId);
        if (!k || 2 * *k + 1 >= m_questions.size()) {
            return false;
        }
        change(m_questions[2 * *k + 1]);
        return true;
    }

    std::size_t questionCount() const;
    std::size_t privateIdCount() const;
    std::optional<TQuestion> questionAt(std::size_t index) const;
    std::optional<std::int32_t> privateIdAt(std::size_t k) const;
    std::optional<std::size_t> indexOf(std::int32_t privateId) const;

    /// Records where the first box of entry `index` was found (FFirstLeft..FFirstBottom).
    void setFirstRect(std::size_t index, const FloatRect& rect);

    std::int32_t currentPrivateId() const;
    void setCurrentPrivateId(std::int32_t id);
    std::int32_t currentQuestionIndex() const;
    void setCurrentQuestionIndex(std::int32_t index);

    /// The private IDs asked for new question boxes (guarded on their own).
    PrivateIdRequests& idRequests() { return m_idRequests; }

private:
    std::optional<std::size_t> indexOfLocked(std::int32_t privateId) const;
    /// Index k of the ID's pair, appending the ID with two placeholder records when it is new.
    std::size_t pairIndexLocked(std::int32_t privateId, std::int32_t request);

    void tellStored(std::size_t k, const QString& context) const;

    mutable std::mutex m_mutex;
    std::shared_ptr<const QuestionStored> m_questionStored;
    std::vector<std::int32_t> m_privateIds;
    std::vector<TQuestion> m_questions;
    std::optional<std::int32_t> m_pairAwaitingConversation; ///< ID whose question record came last
    std::int32_t m_currentPrivateId = 0;
    std::int32_t m_currentQuestionIndex = -1;
    PrivateIdRequests m_idRequests;
};

} // namespace pelmo
