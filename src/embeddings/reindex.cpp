#include "embeddings/reindex.hpp"

#include <string>
#include <vector>

#include "embeddings/store.hpp"

namespace vantiro::embeddings {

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
  for (size_t i = 0; i < ids.size(); ++i) upsert_embedding(*conn, ids[i], vectors[i]);
  return ids.size();
}

}  // namespace vantiro::embeddings
