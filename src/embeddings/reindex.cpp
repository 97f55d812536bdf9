#include "embeddings/reindex.hpp"

#include <string>
#include <vector>

#include "db/sqlite.hpp"
#include "embeddings/store.hpp"
#include "lib/error.hpp"

namespace vantiro::embeddings {
namespace {

// One transaction for all rows, so the pass costs one commit instead of one
// per note. A failing row still keeps the rows before it: they are committed
// before its error is passed on.
void write_all(db::Connection& conn, const std::vector<std::string>& ids,
               const std::vector<Vector>& vectors) {
  db::Transaction tx(conn);
  for (size_t i = 0; i < ids.size(); ++i) {
    try {
      upsert_embedding(conn, ids[i], vectors[i]);
    } catch (const AppError&) {
      try {
        tx.commit();
      } catch (const AppError&) {
        // The failure ended the transaction itself; nothing more to keep.
      }
      throw;
    }
  }
  tx.commit();
}

}  // namespace

size_t reindex_all_notes(db::Db& db) {
  std::vector<std::string> ids;
  std::vector<std::string> texts;
  {
    auto conn = db.lock();
    conn->query("SELECT id, title, content FROM notes WHERE deleted_at IS NULL",
                [&](const db::Row& row) {
                  std::string id = row.text(0);
                  std::string title = row.text(1);
                  std::string content = row.text(2);
                  ids.push_back(std::move(id));
                  texts.push_back(embedded_text(title, content));
                });
  }
  if (ids.empty()) return 0;
  std::vector<Vector> vectors = vectorize_texts(std::move(texts));
  auto conn = db.lock();
  write_all(*conn, ids, vectors);
  return ids.size();
}

}  // namespace vantiro::embeddings
