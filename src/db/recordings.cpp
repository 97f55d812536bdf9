#include "db/recordings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "lib/error.hpp"
#include "lib/ids.hpp"
#include "lib/unique_fd.hpp"
#include "platform/memory.hpp"

namespace vantiro::db {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInsert =
    "INSERT INTO recordings (id, note_id, path, duration_ms, model_used, created_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kListForNote =
    "SELECT id, note_id, path, duration_ms, model_used, created_at\n"
    "         FROM recordings WHERE note_id = ?1 ORDER BY created_at DESC";

// A file open for reading, closed when it goes.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (!fd_) throw AppError::io_errno(errno);
  }

  // The size the file has now, or 0 when it has none (a pipe).
  size_t size() const {
    struct stat info {};
    return ::fstat(fd_.get(), &info) == 0 && S_ISREG(info.st_mode)
               ? static_cast<size_t>(info.st_size)
               : 0;
  }
  // Up to `capacity` bytes; 0 at the end. Throws AppError::io.
  size_t read(uint8_t* buffer, size_t capacity) const {
    for (;;) {
      ssize_t count = ::read(fd_.get(), buffer, capacity);
      if (count >= 0) return static_cast<size_t>(count);
      if (errno != EINTR) throw AppError::io_errno(errno);
    }
  }

 private:
  UniqueFd fd_;
};

// Each byte's text in the array, its comma included: "0," to "255,".
struct ByteTexts {
  char text[256][4] = {};
  uint8_t length[256] = {};
};

constexpr ByteTexts make_byte_texts() {
  ByteTexts texts;
  for (int value = 0; value < 256; ++value) {
    char digits[3];
    uint8_t count = 0;
    for (int rest = value; count == 0 || rest > 0; rest /= 10)
      digits[count++] = char('0' + rest % 10);
    for (uint8_t i = 0; i < count; ++i) texts.text[value][i] = digits[count - 1 - i];
    texts.text[value][count] = ',';
    texts.length[value] = count + 1;
  }
  return texts;
}

constexpr ByteTexts kByteTexts = make_byte_texts();

// "255," is the longest text of a byte.
constexpr size_t kMostTextPerByte = 4;
constexpr size_t kChunkBytes = 64 * 1024;

// Appends the bytes' texts, each with its comma.
void append_byte_texts(std::string& out, const uint8_t* bytes, size_t count) {
  size_t start = out.size();
  // Only this chunk's room is filled before it is written over, never the
  // room reserved for the rest of the file.
  out.resize(start + count * kMostTextPerByte);
  char* cursor = out.data() + start;
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(cursor, kByteTexts.text[bytes[i]], kMostTextPerByte);
    cursor += kByteTexts.length[bytes[i]];
  }
  out.resize(static_cast<size_t>(cursor - out.data()));
}

// The file's bytes as a JSON array, read in chunks. The room for the text is
// reserved once from the file's size; room that shorter numbers leave unused
// is never written and costs no memory.
JsonText write_file_as_byte_array(const std::string& path) {
  OpenFile file(path);
  JsonText json;
  platform::reserve_large_text(json.text, file.size() * kMostTextPerByte + 2);
  json.text += '[';
  std::vector<uint8_t> chunk(kChunkBytes);
  while (size_t count = file.read(chunk.data(), chunk.size())) {
    append_byte_texts(json.text, chunk.data(), count);
  }
  // The last byte's comma becomes the closing bracket.
  if (json.text.size() > 1)
    json.text.back() = ']';
  else
    json.text += ']';
  return json;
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

JsonText read_recording_bytes(Db& db, std::string_view id) {
  std::optional<std::string> path;
  {
    auto conn = db.lock();
    path = find_recording_path(*conn, id);
  }
  if (!path) throw AppError::msg("recording not found");
  return write_file_as_byte_array(*path);
}

}  // namespace vantiro::db
