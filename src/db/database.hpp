// The note database: opening "tarnwick.db" with its schema and column
// migrations, and `Db`, the managed state that serialises every use of the one
// connection.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

#include "db/sqlite.hpp"

namespace vantiro::db {

inline constexpr std::string_view kDatabaseFile = "tarnwick.db";

// Opens (creating when missing) "tarnwick.db" in the data folder, sets the
// busy time-out and pragmas, applies the schema and the column migrations.
Connection open_note_database(const std::filesystem::path& data_dir);

// Applies the schema and the column migrations to an open connection.
void apply_schema(Connection& conn);

// True when the table has the column. Only a missing table or column answers
// false; any other failure (a busy database, say) is thrown.
bool has_column(Connection& conn, std::string_view table, std::string_view column);

// The connection behind a mutex. A holder takes it only for its database work
// and never twice on one thread.
class Db {
 public:
  explicit Db(Connection conn) : conn_(std::move(conn)) {}

  class Lock {
   public:
    Connection& operator*() const { return db_->conn_; }
    Connection* operator->() const { return &db_->conn_; }
    Connection& conn() const { return db_->conn_; }
    ~Lock() { db_->owner_.store(std::thread::id{}); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    friend class Db;
    explicit Lock(Db* db) : db_(db), guard_(db->mutex_, std::defer_lock) {
      db->waiting_.fetch_add(1);
      guard_.lock();
      db->waiting_.fetch_sub(1);
      db->owner_.store(std::this_thread::get_id());
    }
    Db* db_;
    std::unique_lock<std::mutex> guard_;
  };

  // Throws std::logic_error when this thread already holds the lock: that
  // would deadlock, and is a programming fault.
  Lock lock();

  // For work that takes the lock slice after slice: gives a thread waiting
  // for it its turn first. std::mutex is not fair, and a loop that locks again
  // at once can keep a command waiting for the whole loop.
  void let_waiters_in() const;

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  std::atomic<int> waiting_{0};
  Connection conn_;
};

}  // namespace vantiro::db
