#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace pelmo::devserver {

/// Raised for every SQLite failure, with SQLite's own message and its extended result code.
class SqliteError : public std::runtime_error {
public:
    SqliteError(const std::string& message, int code = 0) : std::runtime_error(message), m_code(code) {}

    /// SQLite's extended result code; 0 when the failure did not come from SQLite itself.
    int code() const { return m_code; }
    /// Another connection holds the database (SQLITE_BUSY, also its BUSY_SNAPSHOT form): trying
    /// the whole transaction again may succeed.
    bool isBusy() const;

private:
    int m_code;
};

class SqliteStatement;
class SqliteQuery;

/// One open database file. Closed on destruction, after every statement made from it is gone.
class SqliteDatabase {
public:
    /// Opens (creating when missing) the file at `path` for reading and writing.
    explicit SqliteDatabase(const std::string& path);

    /// Runs statements that take no parameters and return no rows (schema, pragmas).
    void execute(const char* sql);

    /// A prepared statement; `sql` holds exactly one statement.
    SqliteStatement prepare(std::string_view sql);

    /// Rows changed by the last INSERT, UPDATE or DELETE.
    int changes() const;

    /// Runs `body` inside BEGIN IMMEDIATE … COMMIT. When another connection keeps the database
    /// busy past the busy time-out, the transaction is rolled back and `body` runs again, up to
    /// `kTransactionAttempts` times in all; `body` must therefore have no effect outside the
    /// database until it returns. Any other failure rolls back and is thrown.
    void transaction(const std::function<void()>& body);

    static constexpr int kTransactionAttempts = 4;

    sqlite3* handle() const { return m_db.get(); }

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, Closer> m_db;
};

/// A prepared statement. It is used only through a SqliteQuery, which resets it when the use
/// ends: a statement left part-way through its rows would keep a read transaction open, and with
/// it a snapshot of the file that goes stale as soon as another process writes.
class SqliteStatement {
public:
    SqliteStatement(const SqliteDatabase& db, std::string_view sql);

    /// One use of the statement, with fresh bindings.
    SqliteQuery query();

private:
    friend class SqliteQuery;
    [[noreturn]] void fail(const char* what) const;

    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    sqlite3* m_db;
    std::unique_ptr<sqlite3_stmt, Finalizer> m_statement;
};

/// One run of a prepared statement: bind, step through the rows, read columns. The statement is
/// reset when the query goes out of scope, whether or not every row was read. Text is bound and
/// read as UTF-8.
class SqliteQuery {
public:
    explicit SqliteQuery(SqliteStatement& statement);
    ~SqliteQuery();
    SqliteQuery(const SqliteQuery&) = delete;
    SqliteQuery& operator=(const SqliteQuery&) = delete;
    SqliteQuery(SqliteQuery&&) = delete;
    SqliteQuery& operator=(SqliteQuery&&) = delete;

    SqliteQuery& bind(int index, std::int64_t value);
    SqliteQuery& bind(int index, std::string_view text);
    SqliteQuery& bindNull(int index);

    /// Advances to the next row: true when there is one, false when the statement is done.
    bool step();
    /// Runs a statement to its end (every row is passed over).
    void run();

    std::int64_t integer(int column) const;
    /// Empty for NULL: use isNull to tell them apart.
    std::string text(int column) const;
    bool isNull(int column) const;

private:
    SqliteStatement& m_statement;
};

/// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless commit() ran.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& db);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    SqliteTransaction(SqliteTransaction&&) = delete;
    SqliteTransaction& operator=(SqliteTransaction&&) = delete;

    void commit();

private:
    SqliteDatabase& m_db;
    bool m_open = true;
};

} // namespace pelmo::devserver
