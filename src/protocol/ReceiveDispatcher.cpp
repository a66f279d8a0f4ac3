#include "protocol/ReceiveDispatcher.h"

#include "common/ReportError.h"
#include "protocol/RequestCode.h"
#include "protocol/WireCodec.h"

namespace pelmo {

ReceiveDispatcher::ReceiveDispatcher(QuestionRegistry& registry, DispatchEffects& effects, LinkControl& link,
                                     LogSink& log, QString ownVersion,
                                     std::function<QString(const QString&)> lastChatLine)
    : m_registry(registry), m_effects(effects), m_link(link), m_log(log), m_ownVersion(std::move(ownVersion)),
      m_lastChatLine(std::move(lastChatLine)) {}

void ReceiveDispatcher::handleLine(std::string_view line) { dispatch(decodeQuestion(line)); }

void ReceiveDispatcher::dispatch(TQuestion record) {
    const std::int32_t request = record.FRequest;
    const std::int32_t privateId = record.FPrivateID;
    try {
        dispatchStep(std::move(record));
    } catch (const std::exception& e) {
        skipped(request, privateId, e.what());
    }
}

void ReceiveDispatcher::skipped(std::int32_t request, std::int32_t privateId, const char* reason) {
    m_log.addLog(QStringLiteral("[TfrmMain.IdThreadComponentRun] Error: request %1 for private ID %2 skipped: %3")
                     .arg(request)
                     .arg(privateId)
                     .arg(QString::fromLocal8Bit(reason)));
}

void ReceiveDispatcher::dispatchStep(TQuestion record) {
    switch (record.FRequest) {
    case rqChat: onChat(record); break;
    case rqAnswer: onAnswer(record); break;
    case rqAssign:
        m_registry.changeConversation(record.FPrivateID,
                                      [&](TQuestion& conversation) { conversation.FAssignID = record.FAssignID; });
        break;
    case rqRelease:
    case rqDisconnectRelease:
        m_registry.changeConversation(record.FPrivateID, [](TQuestion& conversation) { conversation.FAssignID = 0; });
        break;
    case rqBitmap: m_effects.storeReceivedPicture(record.FContext); break;
    case rqDisconnect: m_link.stopReadingAndDisconnect(); break;
    case rqVersionCheck: onVersionCheck(std::move(record)); break;
    case rqKnowledge:
    case rqKnowledge2: m_registry.addKnowledge(std::move(record)); break;
    case rqKnowledgeEnd:
        m_registry.endKnowledgeList();
        onKnowledgeEnd();
        break;
    case rqPrivateId: onPrivateId(record.FPrivateID); break;
    default: ReportError(QStringLiteral("This message is not defined! from server :)"), __FILE__, __LINE__);
    }
}

std::optional<QString> ReceiveDispatcher::storeConversation(const TQuestion& record) {
    if (!m_registry.indexOf(record.FPrivateID)) {
        return std::nullopt;
    }
    // Read the line first so that content which does not read changes nothing.
    const bool shown = m_registry.currentPrivateId() == record.FPrivateID;
    const QString last = shown ? m_lastChatLine(record.FContext) : QString();
    if (!m_registry.changeConversation(record.FPrivateID,
                                       [&](TQuestion& conversation) { conversation.FContext = record.FContext; }) ||
        !shown) {
        return std::nullopt;
    }
    return last;
}

void ReceiveDispatcher::onChat(const TQuestion& record) {
    // Our own lines come back relayed; a manager sees them all.
    if (!m_effects.managerMode() && record.FWriter == m_effects.writerFieldText()) {
        return;
    }
    if (const auto last = storeConversation(record)) {
        m_effects.addChatBubble(ChatSide::Right, *last);
    }
}

void ReceiveDispatcher::onAnswer(const TQuestion& record) {
    if (const auto last = storeConversation(record)) {
        m_effects.addAnswerToCurrentBox(*last);
        m_effects.addChatBubble(ChatSide::Left, *last);
    }
}

void ReceiveDispatcher::onVersionCheck(TQuestion record) {
    // The first message of every connection: the knowledge list that follows starts afresh.
    m_registry.endKnowledgeList();
    // After a reconnection the question being asked or shown keeps its ID, so its answers show.
    if (m_registry.currentQuestionIndex() < 0 && !m_privateIdReceived) {
        m_registry.setCurrentPrivateId(record.FPrivateID);
    }
    if (record.FFileVersion == m_ownVersion) {
        record.FRequest = rqVersionOk;
        record.FWorkPage = m_effects.workPage();
        m_link.SendMsg(record);
        // Answers to ID requests made before this connection went with the one before.
        for (std::size_t n = m_registry.idRequests().newConnection(); n > 0; --n) {
            TQuestion again;
            again.clear();
            again.FRequest = rqPrivateId;
            m_link.SendMsg(again);
        }
        m_link.sessionReady();
        return;
    }
    m_effects.handOffUpdate();
}

void ReceiveDispatcher::onPrivateId(std::int32_t privateId) {
    const auto filled = m_registry.idRequests().arrived(privateId);
    if (!filled) {
        // A second answer to a request asked again: taking it would give one box two IDs.
        m_log.addLog(QStringLiteral("[TfrmMain.IdThreadComponentRun] private ID %1 not used: no request waits for it")
                         .arg(privateId));
        return;
    }
    m_privateIdReceived = true;
    // An older box's late ID must not take the place of the box being written.
    if (filled->newest) {
        m_registry.setCurrentPrivateId(privateId);
    }
}

void ReceiveDispatcher::onKnowledgeEnd() {
    const std::size_t count = m_registry.questionCount();
    if (count == 0) {
        return;
    }
    // Every question is read and searched before the window is asked for anything, so the window
    // only places what was found. A question whose content does not read gets no badge.
    std::vector<KnowledgeQuestion> questions;
    std::vector<std::size_t> entries;
    for (std::size_t i = 0; i < count; i += 2) {
        const auto question = m_registry.questionAt(i);
        if (!question) {
            break;
        }
        questions.push_back({static_cast<int>(i / 2), question->FContext});
        entries.push_back(i);
    }
    constexpr int kFirstShown = 0;
    std::unique_ptr<KnowledgeFound> found = m_effects.findKnowledge(questions, kFirstShown);
    const bool showFirst = !found->keepsOpenQuestion;
    for (std::size_t j = 0; j < entries.size() && j < found->firstBoxes.size(); ++j) {
        const KnowledgeFound::FirstBox& box = found->firstBoxes[j];
        if (box.readable) {
            m_registry.setFirstRect(entries[j], box.rect);
        } else if (const auto question = m_registry.questionAt(entries[j])) {
            skipped(question->FRequest, question->FPrivateID, box.error.c_str());
        }
    }
    if (!showFirst) {
        m_effects.showKnowledge(std::move(found));
        return;
    }
    m_registry.setCurrentQuestionIndex(kFirstShown);
    m_effects.showKnowledge(std::move(found));
    if (const auto id = m_registry.privateIdAt(kFirstShown)) {
        m_registry.setCurrentPrivateId(*id);
    }
}

} // namespace pelmo
