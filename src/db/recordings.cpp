#include "db/recordings.hpp"

#include "lib/ids.hpp"

namespace vantiro::db {

Json to_json(const Recording& recording) {
  Json json = Json::object();
  json["id"] = recording.id;
  json["note_id"] = recording.note_id;
  json["path"] = recording.path;
  json["duration_ms"] = recording.duration_ms;
  json["model_used"] = recording.model_used ? Json(*recording.model_used) : Json(nullptr);
  json["created_at"] = recording.created_at;
  return json;
}

Recording insert_recording(Connection& conn, std::string_view note_id, std::string_view path,
                           int64_t duration_ms, const std::optional<std::string>& model_used) {
  Recording recording{new_uuid_v4(), std::string(note_id), std::string(path),
                      duration_ms,   model_used,           now_millis()};
  conn.execute(
      "INSERT INTO recordings (id, note_id, path, duration_ms, model_used, created_at)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      recording.id, recording.note_id, recording.path, recording.duration_ms, recording.model_used,
      recording.created_at);
  return recording;
}

}  // namespace vantiro::db
