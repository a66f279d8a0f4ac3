/*
 * Keeps questions and their newest conversations in one SQLite file, each record stored as its
 * encoded wire text, beside a counter that hands out private IDs. The constructor opens the file
 * in WAL mode with full sync, creates the schema when it is missing, and prepares every statement
 * once. Writes run inside m_db.transaction. nextPrivateId needs a caller's transaction, so the
 * counter advance and the row that uses the new ID commit together. changeConversation and
 * storeSeed read and write within one transaction, so what they read is what they then replace.
 */
#include "KnowledgeStore.h"

#include "protocol/WireCodec.h"

#include <limits>

namespace pelmo::devserver {
namespace {

// Records are kept as their wire text: pure ASCII, and exactly what goes back out.
constexpr const char* kSchema = R"sql(
    CREATE TABLE IF NOT EXISTS counters(
        name  TEXT PRIMARY KEY,
        value INTEGER NOT NULL);
    INSERT OR IGNORE INTO counters(name, value) VALUES('private_id', 0);
    CREATE TABLE IF NOT EXISTS questions(
        private_id          INTEGER PRIMARY KEY,
        work_page           TEXT NOT NULL,
        picture_name        TEXT NOT NULL,
        question_record     TEXT NOT NULL,
        conversation_record TEXT,
        seed_key            TEXT UNIQUE);
    CREATE INDEX IF NOT EXISTS questions_by_work_page ON questions(work_page, private_id);
)sql";

// toStdString yields UTF-8, which is the form in which work pages and picture names are bound as
// text.
std::string utf8(const QString& text) { return text.toStdString(); }

SqliteDatabase openDatabase(const std::string& path) {
    SqliteDatabase db(path);
    // FULL: a commit is on disk before the record is confirmed, not only safe from a killed process.
    db.execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    {
        // The mode is read back because setting journal_mode does not fail when WAL is refused;
        // the query reports the mode actually in force.
        SqliteStatement statement = db.prepare("PRAGMA journal_mode");
        SqliteQuery mode = statement.query();
        if (!mode.step() || mode.text(0) != "wal") {
            throw SqliteError(path + ": the file system does not allow write-ahead logging");
        }
    }
    // Every schema statement uses IF NOT EXISTS or OR IGNORE, so reopening an existing file
    // changes nothing and the counter row starts at 0 only once.
    db.execute(kSchema);
    return db;
}

} // namespace

// The statements are prepared against the tables openDatabase has just created; this works because
// m_db is declared, and so initialised, before every statement.
KnowledgeStore::KnowledgeStore(const std::string& path)
    : m_db(openDatabase(path)), m_nextId(m_db.prepare("UPDATE counters SET value = value + 1 "
                                                      "WHERE name = 'private_id' AND value < ?1 RETURNING value")),
      m_issuedId(m_db.prepare("SELECT value FROM counters WHERE name = 'private_id'")),
      m_upsertQuestion(m_db.prepare(
          "INSERT INTO questions(private_id, work_page, picture_name, question_record) VALUES(?1, ?2, ?3, ?4) "
          "ON CONFLICT(private_id) DO UPDATE SET work_page = excluded.work_page, "
          "picture_name = excluded.picture_name, question_record = excluded.question_record")),
      m_updateConversation(m_db.prepare("UPDATE questions SET conversation_record = ?2 WHERE private_id = ?1")),
      m_selectConversation(m_db.prepare("SELECT conversation_record FROM questions WHERE private_id = ?1")),
      m_selectKnowledgeList(
          m_db.prepare("SELECT private_id, length(question_record) + length(conversation_record) FROM questions "
                       "WHERE work_page = ?1 AND conversation_record IS NOT NULL ORDER BY private_id")),
      m_selectKnowledgeItem(m_db.prepare("SELECT question_record, conversation_record FROM questions "
                                         "WHERE private_id = ?1 AND conversation_record IS NOT NULL")),
      m_selectSeed(m_db.prepare("SELECT private_id FROM questions WHERE seed_key = ?1")),
      m_upsertSeed(m_db.prepare(
          "INSERT INTO questions(private_id, work_page, picture_name, question_record, conversation_record, seed_key) "
          "VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
          "ON CONFLICT(private_id) DO UPDATE SET work_page = excluded.work_page, "
          "picture_name = excluded.picture_name, question_record = excluded.question_record, "
          "conversation_record = excluded.conversation_record, seed_key = excluded.seed_key")) {}

std::int32_t KnowledgeStore::nextPrivateId() {
    SqliteQuery next = m_nextId.query();
    // The bound limit stops the counter at INT32_MAX. At value 2147483646 the update returns
    // 2147483647; on the next call the WHERE matches no row, nothing is returned and step() fails.
    next.bind(1, std::int64_t{std::numeric_limits<std::int32_t>::max()});
    if (!next.step()) {
        throw SqliteError("every private ID has been handed out");
    }
    // The cast cannot overflow, since the update never raises the value past the bound limit.
    const auto id = static_cast<std::int32_t>(next.integer(0));
    // The statement is finished after its one row has been read, so nothing is left open when the
    // call returns.
    next.run();
    return id;
}

// The advance gets its own transaction here; code that is already inside one calls nextPrivateId
// instead.
std::int32_t KnowledgeStore::newPrivateId() {
    std::int32_t id = 0;
    m_db.transaction([&] { id = nextPrivateId(); });
    return id;
}

bool KnowledgeStore::wasIssued(std::int32_t id) {
    SqliteQuery issued = m_issuedId.query();
    // The counter starts at 0 and is incremented before its value is returned, so the issued IDs
    // are exactly 1 up to the current value. Zero, negative IDs and a missing counter row give
    // false.
    return id > 0 && issued.step() && id <= issued.integer(0);
}

void KnowledgeStore::storeQuestion(const TQuestion& question) {
    // Encoded once, outside the transaction body, which may run more than once.
    const std::string record = encodeQuestion(question);
    m_db.transaction([&] {
        m_upsertQuestion.query()
            .bind(1, std::int64_t{question.FPrivateID})
            .bind(2, utf8(question.FWorkPage))
            .bind(3, utf8(question.FBgSvFlNm))
            .bind(4, record)
            .run();
    });
}

std::optional<TQuestion> KnowledgeStore::changeConversation(std::int32_t privateId, const ConversationChange& change) {
    std::optional<TQuestion> stored;
    m_db.transaction([&] {
        // Cleared at the start of each attempt, so a retried attempt that ends early does not
        // return what an abandoned one had set.
        stored.reset();
        std::optional<TQuestion> before;
        {
            SqliteQuery select = m_selectConversation.query();
            select.bind(1, std::int64_t{privateId});
            // An unknown private ID leaves `stored` empty and writes nothing.
            if (!select.step()) {
                return; // no such question
            }
            // A NULL column means the question exists but has no conversation yet; `before` stays
            // nullopt.
            if (!select.isNull(0)) {
                try {
                    before = decodeQuestion(select.text(0));
                } catch (const WireDecodeError&) {
                    // A record that no longer reads is replaced, as the newest snapshot would replace it.
                }
            }
        }
        // `change` sees nullopt both when there is no conversation and when the stored one does
        // not decode.
        std::optional<TQuestion> after = change(before);
        if (!after) {
            return;
        }
        // The ID is forced onto the result, so the stored record always names the question it is
        // filed under.
        after->FPrivateID = privateId;
        m_updateConversation.query().bind(1, std::int64_t{privateId}).bind(2, encodeQuestion(*after)).run();
        stored = std::move(after);
    });
    return stored;
}

std::optional<TQuestion> KnowledgeStore::conversation(std::int32_t privateId) {
    SqliteQuery select = m_selectConversation.query();
    select.bind(1, std::int64_t{privateId});
    // Returns nullopt for an unknown ID, for a missing conversation and, below, for an undecodable
    // record alike.
    if (!select.step() || select.isNull(0)) {
        return std::nullopt;
    }
    try {
        return decodeQuestion(select.text(0));
    } catch (const WireDecodeError&) {
        return std::nullopt;
    }
}

// Only rows with a conversation are listed, the same condition knowledgeItem uses, so a listed id
// reads unless it changes in between. Example: a question of 40 characters and a conversation of
// 60 add 100 to recordBytes.
KnowledgeList KnowledgeStore::knowledgeList(const QString& workPage) {
    KnowledgeList list;
    SqliteQuery select = m_selectKnowledgeList.query();
    select.bind(1, utf8(workPage));
    while (select.step()) {
        list.ids.push_back(static_cast<std::int32_t>(select.integer(0)));
        list.recordBytes += static_cast<std::size_t>(select.integer(1)); // records are ASCII: characters are bytes
    }
    return list;
}

std::optional<StoredQuestion> KnowledgeStore::knowledgeItem(std::int32_t privateId) {
    SqliteQuery select = m_selectKnowledgeItem.query();
    select.bind(1, std::int64_t{privateId});
    if (!select.step()) {
        return std::nullopt;
    }
    // A decode failure of either record throws out of here; KnowledgeFeed::read catches it and
    // skips the id.
    return StoredQuestion{decodeQuestion(select.text(0)), decodeQuestion(select.text(1))};
}

// seed_key is UNIQUE, so at most one row matches.
std::optional<std::int32_t> KnowledgeStore::seededId(const std::string& seedKey) {
    SqliteQuery select = m_selectSeed.query();
    select.bind(1, seedKey);
    if (!select.step()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(select.integer(0));
}

std::int32_t KnowledgeStore::storeSeed(const std::string& seedKey, const StoredQuestion& records) {
    std::int32_t id = 0;
    m_db.transaction([&] {
        // Lookup and counter advance share the transaction with the write, so a first-seen key
        // gets its new ID committed together with the row carrying the key.
        const std::optional<std::int32_t> known = seededId(seedKey);
        id = known ? *known : nextPrivateId();
        // Written from a fresh copy each time: a retried transaction may hand out another ID.
        StoredQuestion item = records;
        // Both records take the chosen ID, and the conversation also takes the question's picture
        // name.
        item.question.SetPrivateID(id);
        item.conversation.FPrivateID = id;
        item.conversation.FBgSvFlNm = item.question.FBgSvFlNm;
        m_upsertSeed.query()
            .bind(1, std::int64_t{id})
            .bind(2, utf8(item.question.FWorkPage))
            .bind(3, utf8(item.question.FBgSvFlNm))
            .bind(4, encodeQuestion(item.question))
            .bind(5, encodeQuestion(item.conversation))
            .bind(6, seedKey)
            .run();
    });
    return id;
}

} // namespace pelmo::devserver
