#include "embeddings/vector_index.hpp"

#include <limits>
#include <mutex>
#include <set>

#include "embeddings/vectors.hpp"

namespace vantiro::embeddings {
namespace {

constexpr std::string_view kRowsAfter =
    "SELECT rowid, note_id, model, vector FROM embeddings WHERE rowid > ?1 ORDER BY rowid "
    "LIMIT ?2";
constexpr std::string_view kOneRow =
    "SELECT rowid, note_id, model, vector FROM embeddings WHERE rowid = ?1";

}  // namespace

// Past a slice of changed rows (a reindex rewrites every one), reading the
// table again is cheaper than a look-up per row.
struct VectorIndex::ChangedRows {
  explicit ChangedRows(size_t limit) : limit(limit) {}
  const size_t limit;
  std::mutex mutex;
  std::set<int64_t> rowids;
  bool too_many = false;

  void add(int64_t rowid) {
    std::lock_guard lock(mutex);
    if (too_many) return;
    rowids.insert(rowid);
    if (rowids.size() > limit) {
      too_many = true;
      rowids.clear();
    }
  }
};

VectorIndex::VectorIndex(size_t rows_per_slice)
    : rows_per_slice_(rows_per_slice), changed_(std::make_shared<ChangedRows>(rows_per_slice)) {}

void VectorIndex::load(db::Db& db, const std::function<void()>& between_slices) {
  while (true) {
    {
      auto conn = db.lock();
      if (catch_up(*conn, rows_per_slice_)) return;
    }
    if (between_slices) between_slices();
    db.let_waiters_in();
  }
}

std::vector<ScoredNote> VectorIndex::score_all(db::Connection& conn, const std::string& except_note,
                                               std::span<const float> query) {
  catch_up(conn, std::numeric_limits<size_t>::max());
  const float query_norm = vector_norm(query);
  std::vector<ScoredNote> scored;
  scored.reserve(entries_.size());
  for (const auto& [rowid, entry] : entries_) {
    if (entry.note_id == except_note) continue;
    scored.push_back(
        {entry.note_id, cosine_with_norms(query, query_norm, entry.values, entry.norm)});
  }
  return scored;
}

bool VectorIndex::catch_up(db::Connection& conn, size_t max_rows) {
  start_watching(conn);
  bool too_many = false;
  {
    std::lock_guard lock(changed_->mutex);
    std::swap(too_many, changed_->too_many);
  }
  if (too_many) start_over();
  // Changed rows past the slices read so far are read with their slice; rows
  // added after the last slice are found by reading past it once more.
  read_changed_rows(conn);
  return read_slice(conn, max_rows);
}

// Installed before the first row is read, so a row written at any time after
// is read again.
void VectorIndex::start_watching(db::Connection& conn) {
  if (watching_) return;
  conn.watch_rows([changed = changed_](std::string_view table, int64_t rowid) {
    if (table == "embeddings") changed->add(rowid);
  });
  watching_ = true;
}

void VectorIndex::start_over() {
  {
    std::lock_guard lock(changed_->mutex);
    changed_->rowids.clear();
  }
  entries_.clear();
  rowid_of_note_.clear();
  read_up_to_ = 0;
}

// True when no row is left after the slice. A failure while reading leaves
// the slice to be read again next time.
bool VectorIndex::read_slice(db::Connection& conn, size_t max_rows) {
  const auto limit = static_cast<int64_t>(std::min<size_t>(max_rows, INT64_MAX));
  try {
    db::Statement statement(conn, kRowsAfter);
    statement.bind_all(read_up_to_, limit);
    int64_t rows = 0;
    while (statement.step()) {
      auto row = statement.row();
      const int64_t rowid = row.int64(0);
      store_row(row, rowid);
      read_up_to_ = rowid;
      ++rows;
    }
    return rows < limit;
  } catch (const AppError&) {
    return false;
  }
}

void VectorIndex::read_changed_rows(db::Connection& conn) {
  std::set<int64_t> rowids;
  {
    std::lock_guard lock(changed_->mutex);
    rowids.swap(changed_->rowids);
  }
  for (auto rowid = rowids.begin(); rowid != rowids.end(); ++rowid) {
    if (*rowid > read_up_to_) break;  // read with its slice
    erase_row(*rowid);
    try {
      db::Statement statement(conn, kOneRow);
      statement.bind_all(*rowid);
      if (statement.step()) store_row(statement.row(), *rowid);
    } catch (const AppError&) {
      // Read it again next time, with every row not read yet.
      std::lock_guard lock(changed_->mutex);
      changed_->rowids.insert(rowid, rowids.end());
      return;
    }
  }
}

// A row of another model, or one that cannot be read, is left out, as a scan
// of the table would leave it out.
void VectorIndex::store_row(const db::Row& row, int64_t rowid) {
  try {
    if (row.text(2) != kModelTag) return;
    auto blob = row.blob_view(3);
    if (!blob) return;
    Entry entry{row.text(1), from_blob(*blob), 0.0f};
    entry.norm = vector_norm(entry.values);
    auto [slot, added] = rowid_of_note_.try_emplace(entry.note_id, rowid);
    if (!added && slot->second != rowid) {
      entries_.erase(slot->second);
      slot->second = rowid;
    }
    entries_.insert_or_assign(rowid, std::move(entry));
  } catch (const AppError&) {
  }
}

void VectorIndex::erase_row(int64_t rowid) {
  auto found = entries_.find(rowid);
  if (found == entries_.end()) return;
  if (auto note = rowid_of_note_.find(found->second.note_id);
      note != rowid_of_note_.end() && note->second == rowid) {
    rowid_of_note_.erase(note);
  }
  entries_.erase(found);
}

}  // namespace vantiro::embeddings
