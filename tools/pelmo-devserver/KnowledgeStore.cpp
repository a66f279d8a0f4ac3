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

std::string utf8(const QString& text) { return text.toStdString(); }

SqliteDatabase openDatabase(const std::string& path) {
    SqliteDatabase db(path);
    // FULL: a commit is on disk before the record is confirmed, not only safe from a killed process.
    db.execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    SqliteStatement mode = db.prepare("PRAGMA journal_mode");
    if (!mode.step() || mode.text(0) != "wal") {
        throw SqliteError(path + ": the file system does not allow write-ahead logging");
    }
    db.execute(kSchema);
    return db;
}

} // namespace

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
      m_selectKnowledge(m_db.prepare("SELECT private_id, question_record, conversation_record FROM questions "
                                     "WHERE work_page = ?1 AND conversation_record IS NOT NULL ORDER BY private_id")),
      m_selectSeed(m_db.prepare("SELECT private_id FROM questions WHERE seed_key = ?1")),
      m_upsertSeed(m_db.prepare(
          "INSERT INTO questions(private_id, work_page, picture_name, question_record, conversation_record, seed_key) "
          "VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
          "ON CONFLICT(private_id) DO UPDATE SET work_page = excluded.work_page, "
          "picture_name = excluded.picture_name, question_record = excluded.question_record, "
          "conversation_record = excluded.conversation_record, seed_key = excluded.seed_key")) {}

std::int32_t KnowledgeStore::newPrivateId() {
    m_nextId.reset().bind(1, std::int64_t{std::numeric_limits<std::int32_t>::max()});
    if (!m_nextId.step()) {
        throw SqliteError("every private ID has been handed out");
    }
    const auto id = static_cast<std::int32_t>(m_nextId.integer(0));
    m_nextId.run(); // finishes the statement, which commits it
    return id;
}

bool KnowledgeStore::wasIssued(std::int32_t id) {
    m_issuedId.reset();
    return id > 0 && m_issuedId.step() && id <= m_issuedId.integer(0);
}

void KnowledgeStore::storeQuestion(const TQuestion& question) {
    m_upsertQuestion.reset()
        .bind(1, std::int64_t{question.FPrivateID})
        .bind(2, utf8(question.FWorkPage))
        .bind(3, utf8(question.FBgSvFlNm))
        .bind(4, encodeQuestion(question))
        .run();
}

bool KnowledgeStore::storeConversation(const TQuestion& conversation) {
    m_updateConversation.reset().bind(1, std::int64_t{conversation.FPrivateID}).bind(2, encodeQuestion(conversation));
    m_updateConversation.run();
    return m_db.changes() > 0;
}

std::optional<TQuestion> KnowledgeStore::conversation(std::int32_t privateId) {
    m_selectConversation.reset().bind(1, std::int64_t{privateId});
    if (!m_selectConversation.step() || m_selectConversation.isNull(0)) {
        return std::nullopt;
    }
    try {
        return decodeQuestion(m_selectConversation.text(0));
    } catch (const WireDecodeError&) {
        return std::nullopt;
    }
}

std::vector<StoredQuestion> KnowledgeStore::knowledge(const QString& workPage, std::vector<std::int32_t>* skipped) {
    std::vector<StoredQuestion> found;
    m_selectKnowledge.reset().bind(1, utf8(workPage));
    while (m_selectKnowledge.step()) {
        try {
            found.push_back({decodeQuestion(m_selectKnowledge.text(1)), decodeQuestion(m_selectKnowledge.text(2))});
        } catch (const WireDecodeError&) {
            if (skipped != nullptr) {
                skipped->push_back(static_cast<std::int32_t>(m_selectKnowledge.integer(0)));
            }
        }
    }
    return found;
}

std::optional<std::int32_t> KnowledgeStore::seededId(const std::string& seedKey) {
    m_selectSeed.reset().bind(1, seedKey);
    if (!m_selectSeed.step()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(m_selectSeed.integer(0));
}

std::int32_t KnowledgeStore::storeSeed(const std::string& seedKey, StoredQuestion records) {
    SqliteTransaction transaction(m_db);
    const std::optional<std::int32_t> known = seededId(seedKey);
    const std::int32_t id = known ? *known : newPrivateId();
    records.question.SetPrivateID(id);
    records.conversation.FPrivateID = id;
    records.conversation.FBgSvFlNm = records.question.FBgSvFlNm;
    m_upsertSeed.reset()
        .bind(1, std::int64_t{id})
        .bind(2, utf8(records.question.FWorkPage))
        .bind(3, utf8(records.question.FBgSvFlNm))
        .bind(4, encodeQuestion(records.question))
        .bind(5, encodeQuestion(records.conversation))
        .bind(6, seedKey)
        .run();
    transaction.commit();
    return id;
}

} // namespace pelmo::devserver
