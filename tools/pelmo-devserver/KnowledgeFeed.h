#pragma once

#include "ClientSession.h"
#include "KnowledgeStore.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pelmo::devserver {

class ServerLog;

/// The knowledge of one work page, read from the store a question at a time as the connection
/// takes it: each question record right before its conversation (the client pairs them by
/// arrival), then rqKnowledgeEnd. A question that no longer reads is logged and left out.
class KnowledgeFeed : public LineSource {
public:
    /// `list`: the questions to send, in order, and their size (KnowledgeStore::knowledgeList);
    /// `connection` names the connection in the log.
    KnowledgeFeed(KnowledgeStore& store, ServerLog& log, int connection, QString workPage, KnowledgeList list);

    std::optional<std::string> next() override;
    std::size_t promisedBytes() const override;

private:
    std::optional<StoredQuestion> read(std::int32_t id);

    KnowledgeStore& m_store;
    ServerLog& m_log;
    int m_connection;
    QString m_workPage;
    KnowledgeList m_list;
    std::size_t m_next = 0;
    std::optional<std::string> m_conversation; ///< the conversation line due after its question
    std::size_t m_sent = 0;
    bool m_ended = false;
};

} // namespace pelmo::devserver
