/*
 * Keeps two parallel vectors under one mutex: private IDs, and two records per ID, filled from
 * knowledge records, own questions and conversation changes. pairIndexLocked() appends both
 * placeholders at once so the 2k/2k+1 layout holds between calls. Listeners are told of stored
 * question records only after the lock is released.
 */
#include "protocol/QuestionRegistry.h"

#include <algorithm>

namespace pelmo {

std::optional<std::size_t> QuestionRegistry::indexOfLocked(std::int32_t privateId) const {
    // Linear search; the first position of the ID is its k.
    const auto it = std::find(m_privateIds.begin(), m_privateIds.end(), privateId);
    if (it == m_privateIds.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - m_privateIds.begin());
}

std::size_t QuestionRegistry::pairIndexLocked(std::int32_t privateId, std::int32_t request) {
    if (const auto k = indexOfLocked(privateId)) {
        return *k;
    }
    TQuestion placeholder;
    placeholder.FPrivateID = privateId;
    placeholder.FRequest = request;
    m_privateIds.push_back(privateId);
    // Both slots get the same placeholder, so the appended pair sits at 2k and 2k+1. With three
    // IDs held, the new one gets k = 3 and records 6 and 7.
    m_questions.push_back(placeholder);
    m_questions.push_back(placeholder);
    return m_privateIds.size() - 1;
}

void QuestionRegistry::setQuestionStoredListener(QuestionStored listener) {
    const std::lock_guard lock(m_mutex);
    m_questionStored = listener ? std::make_shared<const QuestionStored>(std::move(listener)) : nullptr;
}

void QuestionRegistry::tellStored(std::size_t k, const QString& context) const {
    std::shared_ptr<const QuestionStored> listener;
    {
        const std::lock_guard lock(m_mutex);
        // The shared_ptr is copied under the lock and called outside it. A listener replaced
        // meanwhile stays alive for this call, and the callback may call into the registry.
        listener = m_questionStored;
    }
    if (listener) {
        (*listener)(static_cast<int>(k), context);
    }
}

void QuestionRegistry::addKnowledge(TQuestion record) {
    std::optional<std::pair<std::size_t, QString>> stored;
    {
        const std::lock_guard lock(m_mutex);
        const std::int32_t id = record.FPrivateID;
        const std::size_t k = pairIndexLocked(id, record.FRequest);
        // A record whose ID matches the pair just started is its conversation. Records A, A, B
        // fill A's question, A's conversation, then B's question. With A, B, A the third replaces
        // A's question, since B is then the one awaiting.
        if (m_pairAwaitingConversation == id) {
            m_questions[2 * k + 1] = std::move(record);
            m_pairAwaitingConversation.reset();
        } else {
            m_questions[2 * k] = std::move(record);
            m_pairAwaitingConversation = id;
            stored.emplace(k, m_questions[2 * k].FContext);
        }
    }
    if (stored) {
        tellStored(stored->first, stored->second);
    }
}

void QuestionRegistry::endKnowledgeList() {
    const std::lock_guard lock(m_mutex);
    m_pairAwaitingConversation.reset();
}

void QuestionRegistry::addOwnQuestion(TQuestion question, TQuestion conversation) {
    std::size_t k = 0;
    QString context;
    {
        const std::lock_guard lock(m_mutex);
        k = pairIndexLocked(question.FPrivateID, question.FRequest);
        context = question.FContext;
        m_questions[2 * k] = std::move(question);
        m_questions[2 * k + 1] = std::move(conversation);
        // Cleared so that the next knowledge record starts a new pair instead of being taken as
        // this one's conversation.
        m_pairAwaitingConversation.reset();
    }
    tellStored(k, context);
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
    // An index past the end is ignored without notice.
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
