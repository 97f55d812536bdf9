// The stored note vectors of the current model, held in memory, so that a
// ranking reads no vector from the database. The table is read once, a slice
// of rows at a time so other commands get the database in between; a watcher
// on the connection notes every embeddings row written or deleted from then
// on (by this module, a reindex or a cascade from a purged note), and those
// rows alone are read again before the next ranking.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/database.hpp"

namespace vantiro::embeddings {

struct ScoredNote {
  std::string id;
  float score = 0.0f;
};

// Every use must be with one `Db`'s connection, and under its lock where a
// function says so: the lock is what keeps the index and the table in step.
class VectorIndex {
 public:
  // Loads `rows_per_slice` rows per hold of the database; more changed rows
  // than that are read again with the whole table.
  explicit VectorIndex(size_t rows_per_slice = 2000);

  // Reads the rows not read yet. Takes `Db` itself, slice by slice, and calls
  // `between_slices` (if any) while it does not hold it.
  void load(db::Db& db, const std::function<void()>& between_slices = {});

  // The cosine of the query against every stored vector of the model except
  // `except_note`'s, in the table's row order; reads whatever is not read
  // yet first. The caller holds `Db`.
  std::vector<ScoredNote> score_all(db::Connection& conn, const std::string& except_note,
                                    std::span<const float> query);

 private:
  struct Entry {
    std::string note_id;
    std::vector<float> values;
    float norm = 0.0f;
  };
  struct ChangedRows;

  // Brings the index up to date with up to `max_rows` more rows of the table;
  // true once every row is read.
  bool catch_up(db::Connection& conn, size_t max_rows);
  void start_watching(db::Connection& conn);
  void start_over();
  bool read_slice(db::Connection& conn, size_t max_rows);
  void read_changed_rows(db::Connection& conn);
  void store_row(const db::Row& row, int64_t rowid);
  void erase_row(int64_t rowid);

  std::map<int64_t, Entry> entries_;  // by rowid: the table's scan order
  // A note has one row; a row replaced whole comes back under a new rowid
  // without its old one being reported, so each note's rowid is kept too.
  std::unordered_map<std::string, int64_t> rowid_of_note_;
  size_t rows_per_slice_;
  std::shared_ptr<ChangedRows> changed_;
  bool watching_ = false;
  int64_t read_up_to_ = 0;  // every row with a rowid up to this one is read
};

}  // namespace vantiro::embeddings
