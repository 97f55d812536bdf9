// Recording rows: where a kept dictation take's WAV file is and which note it
// belongs to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "lib/json.hpp"

namespace vantiro::db {

struct Recording {
  std::string id;
  std::string note_id;
  std::string path;
  int64_t duration_ms = 0;
  std::optional<std::string> model_used;
  int64_t created_at = 0;
};

Json to_json(const Recording& recording);

// Adds a row with a new id and `created_at` now. The caller holds `Db`.
Recording insert_recording(Connection& conn, std::string_view note_id, std::string_view path,
                           int64_t duration_ms, const std::optional<std::string>& model_used);

}  // namespace vantiro::db
