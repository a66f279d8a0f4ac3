#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace pelmo::devserver {

/// Raised for every SQLite failure, with SQLite's own message.
class SqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SqliteStatement;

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

    sqlite3* handle() const { return m_db.get(); }

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, Closer> m_db;
};

/// A prepared statement, reset and rebound for every use. Text is bound and read as UTF-8.
class SqliteStatement {
public:
    SqliteStatement(const SqliteDatabase& db, std::string_view sql);

    /// Clears earlier bindings and results, so the statement can run again.
    SqliteStatement& reset();
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bindNull(int index);

    /// Advances to the next row: true when there is one, false when the statement is done.
    bool step();
    /// Runs a statement that returns no rows.
    void run();

    std::int64_t integer(int column) const;
    /// Empty for NULL: use isNull to tell them apart.
    std::string text(int column) const;
    bool isNull(int column) const;

private:
    [[noreturn]] void fail(const char* what) const;

    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    sqlite3* m_db;
    std::unique_ptr<sqlite3_stmt, Finalizer> m_statement;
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
