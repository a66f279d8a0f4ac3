/*
 * Feeds one work page's knowledge to a connection as encoded lines, one per call to next(). It
 * walks the id list in order and reads each question through the store. It returns the question
 * record and holds the conversation record back for the following call. After the list it yields
 * one rqKnowledgeEnd line, then nullopt. read() turns a store failure into a log entry and a
 * skipped id, so one bad record does not end the feed.
 */
#include "KnowledgeFeed.h"

#include "KnowledgeStore.h"
#include "ServerLog.h"
#include "protocol/RequestCode.h"
#include "protocol/WireCodec.h"

#include <exception>
#include <utility>

namespace pelmo::devserver {

KnowledgeFeed::KnowledgeFeed(KnowledgeStore& store, ServerLog& log, int connection, QString workPage,
                             KnowledgeList list)
    : m_store(store), m_log(log), m_connection(connection), m_workPage(std::move(workPage)), m_list(std::move(list)) {}

std::optional<std::string> KnowledgeFeed::next() {
    // The held conversation goes out before the next id is read, so each question and its
    // conversation leave back to back.
    if (m_conversation) {
        return std::exchange(m_conversation, std::nullopt);
    }
    while (m_next < m_list.ids.size()) {
        const std::int32_t id = m_list.ids[m_next++];
        if (std::optional<StoredQuestion> item = read(id)) {
            item->question.FRequest = rqKnowledge;
            item->conversation.FRequest = rqKnowledge;
            m_conversation = encodeQuestion(item->conversation);
            ++m_sent;
            return encodeQuestion(item->question);
        }
    }
    // m_ended lets the end line go out once; every later call returns nullopt.
    if (m_ended) {
        return std::nullopt;
    }
    m_ended = true;
    m_log.write(QStringLiteral("#%1 work page \"%2\": sent %3 known questions and rqKnowledgeEnd")
                    .arg(m_connection)
                    .arg(printableText(m_workPage))
                    .arg(m_sent));
    TQuestion end;
    end.FRequest = rqKnowledgeEnd;
    return encodeQuestion(end);
}

std::size_t KnowledgeFeed::promisedBytes() const {
    // The byte estimate is the list's summed record lengths plus 4 line-end bytes per id plus the
    // end-line allowance; for example, 2 ids with 500 record bytes promise 500 + 8 + 300 = 808.
    constexpr std::size_t kLineEnds = 2 * 2; // CR LF after each of the two records
    constexpr std::size_t kEndLine = 300;    // rqKnowledgeEnd
    return m_list.recordBytes + m_list.ids.size() * kLineEnds + kEndLine;
}

std::optional<StoredQuestion> KnowledgeFeed::read(std::int32_t id) {
    try {
        return m_store.knowledgeItem(id);
    } catch (const WireDecodeError&) {
        m_log.write(QStringLiteral("stored question %1 does not decode; not sent").arg(id));
    } catch (const std::exception& e) {
        m_log.write(QStringLiteral("#%1 stored question %2 not sent: %3").arg(m_connection).arg(id).arg(e.what()));
    }
    return std::nullopt;
}

} // namespace pelmo::devserver
