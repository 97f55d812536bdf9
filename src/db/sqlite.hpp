// A thin RAII layer over the SQLite C API. Statements are prepared once per
// connection and text, kept for reuse, and take numbered parameters bound in
// order:
//
//   conn.execute("UPDATE notes SET pinned = ?2 WHERE id = ?1", id, pinned);
//   conn.query("SELECT id, title FROM notes", [&](const Row& row) {
//     titles.push_back(row.text(1));
//   });
//
// Every SQLite failure is thrown as AppError::db with SQLite's message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"

namespace vantiro::db {

inline constexpr std::string_view kNoRows = "Query returned no rows";

// One result row, valid only inside the row callback.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  // The column as text; throws when it holds something other than text.
  std::string text(int column) const;
  // The same text without a copy, valid until the next step.
  std::string_view text_view(int column) const;
  std::optional<std::string> optional_text(int column) const;
  int64_t int64(int column) const { return sqlite3_column_int64(stmt_, column); }
  // The column as an integer; throws when it holds something other than one.
  int64_t integer(int column) const;
  std::optional<int64_t> optional_int64(int column) const;
  bool boolean(int column) const { return int64(column) != 0; }
  std::vector<uint8_t> blob(int column) const;
  // The column's bytes without a copy, valid until the next step; none when
  // the column holds something other than a blob.
  std::optional<std::span<const uint8_t>> blob_view(int column) const;

 private:
  sqlite3_stmt* stmt_;
};

class Connection;

// Prepared statements kept for reuse, by their SQL text, so a query run often
// is compiled once. A statement in use is taken out, so a nested use of the
// same text prepares its own.
class StatementCache {
 public:
  StatementCache() = default;
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // A kept statement for the text, or null.
  sqlite3_stmt* take(std::string_view sql);
  // Resets the statement and keeps it, or finalizes it when the cache is full
  // or already holds one for the text.
  void give_back(std::string_view sql, sqlite3_stmt* stmt);

 private:
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  // Reuses the connection's prepared statement for the text, if any; the text
  // must outlive the statement.
  Statement(Connection& conn, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, std::nullptr_t);
  void bind(int index, int64_t value);
  void bind(int index, int value) { bind(index, static_cast<int64_t>(value)); }
  void bind(int index, bool value) { bind(index, static_cast<int64_t>(value ? 1 : 0)); }
  void bind(int index, double value);
  void bind(int index, std::string_view value);
  void bind(int index, const std::string& value) { bind(index, std::string_view(value)); }
  void bind(int index, const char* value) { bind(index, std::string_view(value)); }
  void bind(int index, const std::vector<uint8_t>& blob);
  template <class T>
  void bind(int index, const std::optional<T>& value) {
    if (value) {
      bind(index, *value);
    } else {
      bind(index, nullptr);
    }
  }

  template <class... Params>
  void bind_all(const Params&... params) {
    if (sizeof...(Params) != static_cast<size_t>(sqlite3_bind_parameter_count(stmt_))) {
      throw AppError::db("Wrong number of parameters passed to query. Got " +
                         std::to_string(sizeof...(Params)) + ", needed " +
                         std::to_string(sqlite3_bind_parameter_count(stmt_)));
    }
    int index = 0;
    (bind(++index, params), ...);
  }

  // Advances to the next row; false when the statement is done.
  bool step();
  // Makes the statement ready to run again with new parameters.
  void reset();
  Row row() const { return Row(stmt_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  StatementCache* cache_ = nullptr;
  std::string_view sql_;
};

class Connection {
 public:
  // Opens read-write, creating the file, with URI names, without SQLite's own
  // mutex (the caller serialises all use) and with extended result codes.
  static Connection open(const std::filesystem::path& path);
  // An in-memory database, for tests.
  static Connection open_in_memory();

  Connection() = default;
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  explicit operator bool() const { return db_ != nullptr; }
  sqlite3* raw() const { return db_; }

  // Runs one statement for its effect and returns the number of changed rows.
  // A statement that returns a row is an error, as it must be run as a query.
  template <class... Params>
  int64_t execute(std::string_view sql, const Params&... params) {
    Statement stmt(*this, sql);
    stmt.bind_all(params...);
    if (stmt.step()) throw AppError::db("Execute returned results - did you mean to call query?");
    return sqlite3_changes64(db_);
  }

  // Steps through every row of a query.
  template <class... Params>
  void query(std::string_view sql, const std::function<void(const Row&)>& on_row,
             const Params&... params) {
    Statement stmt(*this, sql);
    stmt.bind_all(params...);
    while (stmt.step()) on_row(stmt.row());
  }

  // Reads the first row; throws AppError::db("Query returned no rows") when
  // there is none.
  template <class T, class... Params>
  T query_one(std::string_view sql, const std::function<T(const Row&)>& read,
              const Params&... params) {
    Statement stmt(*this, sql);
    stmt.bind_all(params...);
    if (!stmt.step()) throw AppError::db(std::string(kNoRows));
    return read(stmt.row());
  }

  // Like query_one, but answers none when there is no row.
  template <class T, class... Params>
  std::optional<T> query_optional(std::string_view sql, const std::function<T(const Row&)>& read,
                                  const Params&... params) {
    Statement stmt(*this, sql);
    stmt.bind_all(params...);
    if (!stmt.step()) return std::nullopt;
    return read(stmt.row());
  }

  // Runs a text of several statements separated by semicolons, skipping any
  // rows they return; stops at the first failure.
  void execute_batch(std::string_view sql);

  void set_busy_timeout(int milliseconds);

  // Called after each row this connection inserts, updates or deletes, rows
  // deleted by a foreign key's cascade included, with the table's name and
  // the row's rowid; also for changes a rollback then undoes. Not called for
  // a table emptied whole by a DELETE without WHERE, nor for rows an INSERT
  // OR REPLACE removes. Watchers live as long as the connection.
  using RowWatcher = std::function<void(std::string_view table, int64_t rowid)>;
  void watch_rows(RowWatcher watcher);

 private:
  friend class Statement;
  explicit Connection(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}
  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
  // Behind a pointer, so the address SQLite's hook holds survives a move.
  std::unique_ptr<std::vector<RowWatcher>> watchers_;
};

// A deferred transaction that rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& conn);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& conn_;
  bool done_ = false;
};

}  // namespace vantiro::db
