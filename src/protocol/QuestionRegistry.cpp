#include "protocol/QuestionRegistry.h"

#include <algorithm>

namespace pelmo {

std::optional<std::size_t> QuestionRegistry::indexOfLocked(std::int32_t privateId) const {
    const auto it = std::find(m_privateIds.begin(), m_privateIds.end(), privateId);
    if (it == m_privateIds.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - m_privateIds.begin());
}

void QuestionRegistry::addIdLocked(std::int32_t privateId) {
    if (!indexOfLocked(privateId)) {
        m_privateIds.push_back(privateId);
    }
}

void QuestionRegistry::addKnowledge(TQuestion record) {
    const std::lock_guard lock(m_mutex);
    addIdLocked(record.FPrivateID);
    m_questions.push_back(std::move(record));
}

void QuestionRegistry::addOwnQuestion(TQuestion question, TQuestion conversation) {
    const std::lock_guard lock(m_mutex);
    addIdLocked(question.FPrivateID);
    m_questions.push_back(std::move(question));
    m_questions.push_back(std::move(conversation));
}

std::size_t QuestionRegistry::questionCount() const {
    const std::lock_guard lock(m_mutex);
    return m_questions.size();
}

std::size_t QuestionRegistry::privateIdCount() const {
    const std::lock_guard lock(m_mutex);
    return m_privateIds.size();
}

std::optional<TQuestion> QuestionRegistry::questionAt(std::size_t index) const {
    const std::lock_guard lock(m_mutex);
    if (index >= m_questions.size()) {
        return std::nullopt;
    }
    return m_questions[index];
}

std::optional<std::int32_t> QuestionRegistry::privateIdAt(std::size_t k) const {
    const std::lock_guard lock(m_mutex);
    if (k >= m_privateIds.size()) {
        return std::nullopt;
    }
    return m_privateIds[k];
}

std::optional<std::size_t> QuestionRegistry::indexOf(std::int32_t privateId) const {
    const std::lock_guard lock(m_mutex);
    return indexOfLocked(privateId);
}

void QuestionRegistry::setFirstRect(std::size_t index, const FloatRect& rect) {
    const std::lock_guard lock(m_mutex);
    if (index >= m_questions.size()) {
        return;
    }
    TQuestion& q = m_questions[index];
    q.FFirstLeft = rect.Left;
    q.FFirstTop = rect.Top;
    q.FFirstRight = rect.Right;
    q.FFirstBottom = rect.Bottom;
}

std::int32_t QuestionRegistry::currentPrivateId() const {
    const std::lock_guard lock(m_mutex);
    return m_currentPrivateId;
}

void QuestionRegistry::setCurrentPrivateId(std::int32_t id) {
    const std::lock_guard lock(m_mutex);
    m_currentPrivateId = id;
}

std::int32_t QuestionRegistry::currentQuestionIndex() const {
    const std::lock_guard lock(m_mutex);
    return m_currentQuestionIndex;
}

void QuestionRegistry::setCurrentQuestionIndex(std::int32_t index) {
    const std::lock_guard lock(m_mutex);
    m_currentQuestionIndex = index;
}

} // namespace pelmo
