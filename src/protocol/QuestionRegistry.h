#pragma once

#include "common/FloatRect.h"
#include "protocol/TQuestion.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace pelmo {

/// The known questions of the current work page: `PrivateIdList` and the owned records of
/// `QuestionList`, where the question with private ID k-th in PrivateIdList has its question
/// record at 2k and its conversation record at 2k+1. Also `CurrentPrivateID` and
/// `CurrentQuestionIndex`. Shared by the UI and reader threads; every call takes one lock.
class QuestionRegistry {
public:
    /// A knowledge record: its private ID is added once, the record is always appended.
    void addKnowledge(TQuestion record);

    /// A question of the user's own: the ID (once), then the question and conversation records.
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

private:
    std::optional<std::size_t> indexOfLocked(std::int32_t privateId) const;
    void addIdLocked(std::int32_t privateId);

    mutable std::mutex m_mutex;
    std::vector<std::int32_t> m_privateIds;
    std::vector<TQuestion> m_questions;
    std::int32_t m_currentPrivateId = 0;
    std::int32_t m_currentQuestionIndex = -1;
};

} // namespace pelmo
