#pragma once

#include "Sqlite.h"
#include "protocol/TQuestion.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelmo::devserver {

/// A stored question: its question record (the box with its picture) and its conversation
/// record (the newest snapshot of the conversation), as the server keeps them.
struct StoredQuestion {
    TQuestion question;
    TQuestion conversation;
};

/// The questions of one work page that are knowledge: their private IDs in ascending order, and
/// the size of their stored records together.
struct KnowledgeList {
    std::vector<std::int32_t> ids;
    std::size_t recordBytes = 0;
};

/// The server's database file: the private-ID counter and every question with its newest
/// conversation. SQLite in WAL mode; each change is one transaction, committed before the call
/// returns, so a killed server loses nothing it has confirmed. Every statement is finished when
/// its call returns, so several servers may share the file. Not thread-safe: one thread uses it.
class KnowledgeStore {
public:
    /// Opens or creates the database at `path`. Throws SqliteError.
    explicit KnowledgeStore(const std::string& path);

    /// A private ID never handed out before by this database, also across restarts and by other
    /// servers on the same file. Throws SqliteError when the counter cannot be advanced (also
    /// when it is used up).
    std::int32_t newPrivateId();

    /// True when `id` was handed out by newPrivateId.
    bool wasIssued(std::int32_t id);

    /// Stores or replaces the question record of `question.FPrivateID`; a conversation stored
    /// earlier for it is kept.
    void storeQuestion(const TQuestion& question);

    /// Gets the conversation to store from the one stored before (nullopt when there is none yet,
    /// or it no longer decodes); returns nullopt to store nothing.
    using ConversationChange = std::function<std::optional<TQuestion>(const std::optional<TQuestion>& stored)>;

    /// Reads the conversation of question `privateId`, hands it to `change` and stores what
    /// `change` returns, all in one transaction: a conversation another server stores meanwhile
    /// is never overwritten unseen. Returns the stored record; nullopt when the question is
    /// unknown or `change` stored nothing. `change` may run more than once (a busy database is
    /// tried again), so it must have no other effect.
    std::optional<TQuestion> changeConversation(std::int32_t privateId, const ConversationChange& change);

    std::optional<TQuestion> conversation(std::int32_t privateId);

    /// The questions of `workPage` that have a conversation.
    KnowledgeList knowledgeList(const QString& workPage);

    /// The two records of question `privateId` as they are now; nullopt when it has no
    /// conversation. Throws WireDecodeError when a stored record no longer decodes.
    std::optional<StoredQuestion> knowledgeItem(std::int32_t privateId);

    /// Stores a prepared question under `seedKey`. The first time a key is seen the question gets
    /// a new private ID; later the records of that ID are replaced, so loading the same seed again
    /// does not repeat it. Both records are written in one transaction. Returns the private ID,
    /// which the records are given.
    std::int32_t storeSeed(const std::string& seedKey, const StoredQuestion& records);

private:
    /// Advances the counter inside the caller's transaction.
    std::int32_t nextPrivateId();
    std::optional<std::int32_t> seededId(const std::string& seedKey);

    SqliteDatabase m_db;
    SqliteStatement m_nextId;
    SqliteStatement m_issuedId;
    SqliteStatement m_upsertQuestion;
    SqliteStatement m_updateConversation;
    SqliteStatement m_selectConversation;
    SqliteStatement m_selectKnowledgeList;
    SqliteStatement m_selectKnowledgeItem;
    SqliteStatement m_selectSeed;
    SqliteStatement m_upsertSeed;
};

} // namespace pelmo::devserver
