#pragma once

#include "Sqlite.h"
#include "protocol/TQuestion.h"

#include <cstdint>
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

/// The server's database file: the private-ID counter and every question with its newest
/// conversation. SQLite in WAL mode; each change is one transaction, committed before the call
/// returns, so a killed server loses nothing it has confirmed. Not thread-safe: one thread uses it.
class KnowledgeStore {
public:
    /// Opens or creates the database at `path`. Throws SqliteError.
    explicit KnowledgeStore(const std::string& path);

    /// A private ID never handed out before by this database, also across restarts.
    /// Throws SqliteError when the counter cannot be advanced (also when it is used up).
    std::int32_t newPrivateId();

    /// True when `id` was handed out by newPrivateId.
    bool wasIssued(std::int32_t id);

    /// Stores or replaces the question record of `question.FPrivateID`; a conversation stored
    /// earlier for it is kept.
    void storeQuestion(const TQuestion& question);

    /// Replaces the conversation of a stored question. False (nothing stored) when the question
    /// is unknown.
    bool storeConversation(const TQuestion& conversation);

    std::optional<TQuestion> conversation(std::int32_t privateId);

    /// The questions of `workPage` that have a conversation, in the order of their private IDs.
    /// A record that no longer decodes is skipped and named in `skipped`.
    std::vector<StoredQuestion> knowledge(const QString& workPage, std::vector<std::int32_t>* skipped = nullptr);

    /// Stores a prepared question under `seedKey`. The first time a key is seen the question gets
    /// a new private ID; later the records of that ID are replaced, so loading the same seed again
    /// does not repeat it. Both records are written in one transaction. Returns the private ID,
    /// which the records are given.
    std::int32_t storeSeed(const std::string& seedKey, StoredQuestion records);

private:
    std::optional<std::int32_t> seededId(const std::string& seedKey);

    SqliteDatabase m_db;
    SqliteStatement m_nextId;
    SqliteStatement m_issuedId;
    SqliteStatement m_upsertQuestion;
    SqliteStatement m_updateConversation;
    SqliteStatement m_selectConversation;
    SqliteStatement m_selectKnowledge;
    SqliteStatement m_selectSeed;
    SqliteStatement m_upsertSeed;
};

} // namespace pelmo::devserver
