#include "db/recordings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "lib/error.hpp"
#include "lib/ids.hpp"

namespace vantiro::db {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInsert =
    "INSERT INTO recordings (id, note_id, path, duration_ms, model_used, created_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kListForNote =
    "SELECT id, note_id, path, duration_ms, model_used, created_at\n"
    "         FROM recordings WHERE note_id = ?1 ORDER BY created_at DESC";

// Reads the whole file, keeping the system's error for the message.
std::vector<uint8_t> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw AppError::io_errno(errno);
  std::vector<uint8_t> bytes;
  uint8_t buffer[64 * 1024];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      throw AppError::io_errno(error);
    }
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

// Only a regular file is deleted. The dictation worker writes nothing else,
// so a row naming a folder or a link is not one of its files, and what it
// names is left alone.
void remove_recording_file(const std::string& path) {
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(path, ec))) fs::remove(path, ec);
}

Json to_json(const Recording& recording) {
  Json json = Json::object();
  json["id"] = recording.id;
  json["note_id"] = recording.note_id;
  json["path"] = recording.path;
  json["duration_ms"] = recording.duration_ms;
  json["model_used"] = optional_json(recording.model_used);
  json["created_at"] = recording.created_at;
  return json;
}

Recording read_recording_row(const Row& row) {
  return Recording{row.text(0),    row.text(1),          row.text(2),
                   row.integer(3), row.optional_text(4), row.integer(5)};
}

Recording insert_recording(Connection& conn, std::string_view note_id, std::string_view path,
                           int64_t duration_ms, const std::optional<std::string>& model_used) {
  Recording recording{new_uuid_v4(), std::string(note_id), std::string(path),
                      duration_ms,   model_used,           now_millis()};
  conn.execute(kInsert, recording.id, recording.note_id, recording.path, recording.duration_ms,
               recording.model_used, recording.created_at);
  return recording;
}

std::vector<Recording> list_recordings(Connection& conn, std::string_view note_id) {
  std::vector<Recording> recordings;
  conn.query(
      kListForNote, [&](const Row& row) { recordings.push_back(read_recording_row(row)); },
      note_id);
  return recordings;
}

std::optional<std::string> find_recording_path(Connection& conn, std::string_view id) {
  return conn.query_optional<std::string>(
      "SELECT path FROM recordings WHERE id = ?1", [](const Row& row) { return row.text(0); }, id);
}

Json list_recordings_command(Db& db, std::string_view note_id) {
  auto conn = db.lock();
  Json answer = Json::array();
  for (const auto& recording : list_recordings(*conn, note_id))
    answer.push_back(to_json(recording));
  return answer;
}

void delete_recording(Db& db, std::string_view id) {
  std::optional<std::string> path;
  {
    auto conn = db.lock();
    path = find_recording_path(*conn, id);
    conn->execute("DELETE FROM recordings WHERE id = ?1", id);
  }
  if (path) remove_recording_file(*path);
}

std::vector<uint8_t> read_recording_bytes(Db& db, std::string_view id) {
  std::optional<std::string> path;
  {
    auto conn = db.lock();
    path = find_recording_path(*conn, id);
  }
  if (!path) throw AppError::msg("recording not found");
  return read_whole_file(*path);
}

}  // namespace vantiro::db
