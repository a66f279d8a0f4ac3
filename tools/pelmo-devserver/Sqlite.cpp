/*
 * Wraps the SQLite C API in RAII types. A SqliteDatabase owns the connection, and statements are
 * prepared from it. Each use of a statement goes through a SqliteQuery, which clears the bindings
 * when it starts and resets the statement when it ends. SqliteTransaction brackets a set of
 * writes, and SqliteDatabase::transaction runs the whole body again when the database stays busy.
 * Every failure becomes a SqliteError carrying SQLite's extended code.
 */
#include "Sqlite.h"

#include <sqlite3.h>

namespace pelmo::devserver {

// An extended code keeps the primary code in its low byte, so SQLITE_BUSY_SNAPSHOT (SQLITE_BUSY |
// 2<<8) also counts as busy.
bool SqliteError::isBusy() const { return (m_code & 0xFF) == SQLITE_BUSY; }

void SqliteDatabase::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

SqliteDatabase::SqliteDatabase(const std::string& path) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    m_db.reset(db); // sqlite3_open_v2 hands out a handle even on failure; it must be closed.
    if (rc != SQLITE_OK) {
        throw SqliteError("cannot open " + path + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)), rc);
    }
    sqlite3_extended_result_codes(db, 1);
    // Another server on the same file makes us wait for its write, not fail at once.
    sqlite3_busy_timeout(db, 5000);
}

void SqliteDatabase::execute(const char* sql) {
    char* message = nullptr;
    // sqlite3_exec runs each statement in `sql` in turn and stops at the first error. The message
    // it allocates is copied and then freed before the throw.
    const int rc = sqlite3_exec(m_db.get(), sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const std::string text = message != nullptr ? message : sqlite3_errmsg(m_db.get());
        sqlite3_free(message);
        throw SqliteError(text, sqlite3_extended_errcode(m_db.get()));
    }
}

SqliteStatement SqliteDatabase::prepare(std::string_view sql) { return SqliteStatement(*this, sql); }

int SqliteDatabase::changes() const { return sqlite3_changes(m_db.get()); }

void SqliteDatabase::transaction(const std::function<void()>& body) {
    // attempt starts at 1, so the body runs at most kTransactionAttempts times, that is 4. When an
    // error leaves the try block, the transaction's destructor rolls back before the next BEGIN
    // IMMEDIATE. A BEGIN IMMEDIATE that finds the database busy is retried the same way.
    for (int attempt = 1;; ++attempt) {
        try {
            SqliteTransaction transaction(*this);
            body();
            transaction.commit();
            return;
        } catch (const SqliteError& e) {
            // The busy time-out already waited; a snapshot gone stale (BUSY_SNAPSHOT) is never
            // waited for, but a fresh transaction sees the other writer's change and goes through.
            if (!e.isBusy() || attempt == kTransactionAttempts) {
                throw;
            }
        }
    }
}

void SqliteStatement::Finalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

SqliteStatement::SqliteStatement(const SqliteDatabase& db, std::string_view sql) : m_db(db.handle()) {
    sqlite3_stmt* statement = nullptr;
    // Passing the byte length lets `sql` be a view without a terminating zero.
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be used many times. On failure
    // m_statement stays empty and fail throws.
    if (sqlite3_prepare_v3(m_db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK) {
        fail("prepare");
    }
    m_statement.reset(statement);
}

SqliteQuery SqliteStatement::query() { return SqliteQuery(*this); }

void SqliteStatement::fail(const char* what) const {
    throw SqliteError(std::string(what) + ": " + sqlite3_errmsg(m_db), sqlite3_extended_errcode(m_db));
}

SqliteQuery::SqliteQuery(SqliteStatement& statement) : m_statement(statement) {
    // Clearing the bindings on each use means a parameter this use does not bind reads as NULL,
    // not as the value from an earlier use.
    sqlite3_clear_bindings(m_statement.m_statement.get());
}

SqliteQuery::~SqliteQuery() {
    // Ends the statement's read (or write) at once; its result was already reported by step().
    sqlite3_reset(m_statement.m_statement.get());
}

SqliteQuery& SqliteQuery::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(m_statement.m_statement.get(), index, value) != SQLITE_OK) {
        m_statement.fail("bind");
    }
    return *this;
}

SqliteQuery& SqliteQuery::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT: SQLite copies the text, so the caller's buffer may go away before step().
    if (sqlite3_bind_text64(m_statement.m_statement.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK) {
        m_statement.fail("bind");
    }
    return *this;
}

SqliteQuery& SqliteQuery::bindNull(int index) {
    if (sqlite3_bind_null(m_statement.m_statement.get(), index) != SQLITE_OK) {
        m_statement.fail("bind");
    }
    return *this;
}

// Any result other than ROW or DONE throws with the extended code. Because fail is [[noreturn]],
// no return is needed after it.
bool SqliteQuery::step() {
    const int rc = sqlite3_step(m_statement.m_statement.get());
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    m_statement.fail("step");
}

void SqliteQuery::run() {
    while (step()) {
    }
}

// Column reads are meaningful only after step has returned true for the current row.
std::int64_t SqliteQuery::integer(int column) const {
    return sqlite3_column_int64(m_statement.m_statement.get(), column);
}

std::string SqliteQuery::text(int column) const {
    sqlite3_stmt* statement = m_statement.m_statement.get();
    const auto* bytes = sqlite3_column_text(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    // The byte count is taken after sqlite3_column_text, so it is the UTF-8 length, and any zero
    // bytes inside the text are kept. NULL gives a null pointer and so an empty string.
    return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size))
                            : std::string();
}

bool SqliteQuery::isNull(int column) const {
    return sqlite3_column_type(m_statement.m_statement.get(), column) == SQLITE_NULL;
}

// IMMEDIATE takes the write lock at BEGIN, so any wait for another writer happens here, not at a
// later write made from an older snapshot.
SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : m_db(db) { m_db.execute("BEGIN IMMEDIATE"); }

SqliteTransaction::~SqliteTransaction() {
    if (m_open) {
        // The result of ROLLBACK is ignored, so the destructor cannot throw while an exception is
        // already leaving the body.
        sqlite3_exec(m_db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void SqliteTransaction::commit() {
    // m_open is cleared only after COMMIT succeeds. If COMMIT throws, for example because the
    // database is busy, the destructor still rolls back.
    m_db.execute("COMMIT");
    m_open = false;
}

} // namespace pelmo::devserver
