/*
 * Runs SQL through the SQLite C API and throws its error codes as AppError::db. A Statement made
 * from a Connection takes a compiled statement out of the connection's StatementCache, or compiles
 * one, and its destructor hands it back, so a Statement must end before its Connection does. Row
 * reads whatever row the statement stands on and owns nothing. Transaction sends BEGIN, COMMIT and
 * ROLLBACK over the same connection, so statements run there in between belong to it.
 */
#include "db/sqlite.hpp"

#include <utility>

namespace vantiro::db {
namespace {

[[noreturn]] void fail(sqlite3* db) {
  throw AppError::db(sqlite3_errmsg(db));
}

[[noreturn]] void column_type_mismatch(int type, int column) {
  throw AppError::db("Invalid column type " +
                     std::string(type == SQLITE_NULL      ? "Null"
                                 : type == SQLITE_INTEGER ? "Integer"
                                 : type == SQLITE_FLOAT   ? "Real"
                                 : type == SQLITE_TEXT    ? "Text"
                                                          : "Blob") +
                     " at index: " + std::to_string(column));
}

}  // namespace

std::string Row::text(int column) const {
  return std::string(text_view(column));
}

std::string_view Row::text_view(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_TEXT) column_type_mismatch(type, column);
  auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return std::string_view(data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

int64_t Row::integer(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_INTEGER) column_type_mismatch(type, column);
  return sqlite3_column_int64(stmt_, column);
}

std::optional<std::string> Row::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::optional<int64_t> Row::optional_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  // int64 converts where integer would throw: the text '12' reads as 12, and 'abc' as 0.
  return int64(column);
}

std::vector<uint8_t> Row::blob(int column) const {
  auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>{};
}

std::optional<std::span<const uint8_t>> Row::blob_view(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) return std::nullopt;
  auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  auto size = static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
  // A zero-length blob has a null pointer; the empty span keeps it apart from a column that holds
  // no blob.
  if (!data) return std::span<const uint8_t>();
  return std::span<const uint8_t>(data, size);
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail) !=
      SQLITE_OK) {
    fail(db);
  }
  if (!stmt_) throw AppError::db("Execute returned no statement");
}

Statement::Statement(Connection& conn, std::string_view sql)
    : db_(conn.raw()), cache_(conn.cache_.get()), sql_(sql) {
  stmt_ = cache_ ? cache_->take(sql) : nullptr;
  if (stmt_) return;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt_, &tail) != SQLITE_OK) {
    fail(db_);
  }
  if (!stmt_) throw AppError::db("Execute returned no statement");
}

Statement::~Statement() {
  if (cache_) {
    cache_->give_back(sql_, stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

StatementCache::~StatementCache() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
}

sqlite3_stmt* StatementCache::take(std::string_view sql) {
  auto found = statements_.find(sql);
  if (found == statements_.end()) return nullptr;
  sqlite3_stmt* stmt = found->second;
  statements_.erase(found);
  return stmt;
}

void StatementCache::give_back(std::string_view sql, sqlite3_stmt* stmt) {
  // Texts built at run time (list orders, the search) are few; the bound
  // keeps a caller that builds many from growing the cache without end.
  constexpr size_t kMaxKept = 128;
  // A query left after its first row, as query_one does, is still active; the reset ends it so
  // that it stops holding its read lock.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  // With 128 kept, the next one is finalized. emplace fails when a nested use of the same text
  // came back first, and then this statement is the spare.
  if (statements_.size() >= kMaxKept || !statements_.emplace(std::string(sql), stmt).second) {
    sqlite3_finalize(stmt);
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Statement::bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_);
}

void Statement::bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_);
}

void Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) fail(db_);
}

void Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT has SQLite copy the bytes, so the caller's text may go away before the step.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    fail(db_);
  }
}

void Statement::bind(int index, const std::vector<uint8_t>& blob) {
  if (sqlite3_bind_blob64(stmt_, index, blob.data(), blob.size(), SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(db_);
  }
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_);
}

Connection Connection::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still returns a handle, which holds the message and must be closed; it
    // is null when SQLite could not allocate one.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    throw AppError::db(message + ": " + path.string());
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection Connection::open_in_memory() {
  return open(":memory:");
}

Connection::~Connection() {
  // The cached statements are finalized first, because sqlite3_close_v2 keeps a connection alive
  // while it still has statements.
  cache_.reset();
  sqlite3_close_v2(db_);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      watchers_(std::move(other.watchers_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Same order as the destructor; the old watchers go last, since the old connection's hook
    // points at them until it is closed.
    cache_.reset();
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    watchers_ = std::move(other.watchers_);
  }
  return *this;
}

void Connection::watch_rows(RowWatcher watcher) {
  if (!watchers_) {
    watchers_ = std::make_unique<std::vector<RowWatcher>>();
    // The hook is installed once, with the vector as its context, so later watchers just join the
    // vector. A watcher must not run SQL on this connection, which SQLite forbids inside the hook.
    sqlite3_update_hook(
        db_,
        [](void* context, int, const char*, const char* table, sqlite3_int64 rowid) {
          for (const auto& watch : *static_cast<std::vector<RowWatcher>*>(context)) {
            watch(table, rowid);
          }
        },
        watchers_.get());
  }
  watchers_->push_back(std::move(watcher));
}

void Connection::execute_batch(std::string_view sql) {
  const char* cursor = sql.data();
  const char* end = sql.data() + sql.size();
  while (cursor < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // Compiles the first statement left and sets tail behind it. A later statement is compiled
    // after the earlier ones have run, so it can use a table they created.
    if (sqlite3_prepare_v2(db_, cursor, static_cast<int>(end - cursor), &stmt, &tail) !=
        SQLITE_OK) {
      fail(db_);
    }
    cursor = tail;
    if (!stmt) continue;  // white space or a comment
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    // Freed before the check, so a failure does not leak it; sqlite3_finalize sets the failed
    // step's error again for fail to read.
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) fail(db_);
  }
}

void Connection::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) fail(db_);
}

// BEGIN fails inside an open transaction, so these cannot be nested. DEFERRED takes no lock until
// the first read or write.
Transaction::Transaction(Connection& conn) : conn_(conn) {
  conn_.execute("BEGIN DEFERRED");
}

Transaction::~Transaction() {
  // Goes through sqlite3_exec with the result ignored, because execute could throw from a
  // destructor.
  if (!done_) sqlite3_exec(conn_.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  conn_.execute("COMMIT");
  // Not reached when COMMIT throws, so the destructor then still rolls back.
  done_ = true;
}

}  // namespace vantiro::db
