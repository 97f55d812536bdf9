/*
 * Stores the images of notes in one folder per note and keeps that folder's name in step with the
 * note's title. A folder name is a slug of the title plus a tag from the note's id; look-ups go by
 * the tag alone, so a folder is still found after the title has changed. Saving reuses the folder
 * found or names a new one, while relocation renames it and then rewrites the paths inside the
 * note's content. Saving throws on failure, whereas relocation logs most failures and reports that
 * nothing moved.
 */
#include "vault/attachments.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "db/notes.hpp"
#include "lib/base64.hpp"
#include "lib/error.hpp"
#include "lib/file_util.hpp"
#include "lib/hash.hpp"
#include "lib/ids.hpp"
#include "lib/logging.hpp"
#include "lib/text.hpp"
#include "vault/file_names.hpp"
#include "vault/notes_dir.hpp"

namespace vantiro::vault {
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxSlugChars = 40;
constexpr std::string_view kAttachmentsDir = "attachments";
constexpr std::array<std::string_view, 5> kImageExtensions = {"png", "jpg", "jpeg", "gif", "webp"};

const auto& log() {
  static const auto logger = logging::logger(logging::target::vault);
  return logger;
}

// Accepts letters of any script, not just ASCII, and number characters beyond the decimal digits,
// such as Roman numerals and superscripts.
bool is_letter_or_digit(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Keeps letters and digits as they are and turns each run of other characters into one "-": "Plan:
// Q3 / Q4" gives "Plan-Q3-Q4". The limit of 40 counts code points, dashes included, so a character
// of several bytes is never cut in half. A title without letters or digits gives an empty slug.
std::string slug_of(std::string_view title) {
  std::string slug;
  size_t appended = 0;
  int32_t length = static_cast<int32_t>(title.size());
  for (int32_t i = 0; i < length && appended < kMaxSlugChars;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(title.data(), i, length, c);
    // `U8_NEXT` moves `i` past the character and sets `c` negative for malformed UTF-8, which is
    // then treated as a separator.
    if (c >= 0 && is_letter_or_digit(c)) {
      slug.append(title.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      ++appended;
    } else if (!slug.empty() && !slug.ends_with('-')) {
      slug += '-';
      ++appended;
    }
  }
  while (slug.ends_with('-')) slug.pop_back();
  while (slug.starts_with('-')) slug.erase(0, 1);
  return slug;
}

bool is_untitled(std::string_view slug) {
  constexpr std::string_view kUntitled = "untitled";
  return slug.size() == kUntitled.size() &&
         std::equal(slug.begin(), slug.end(), kUntitled.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Gives names such as "img-20240131-142500-1a2b3c4d.png" in local time. The random part keeps two
// images saved within the same second apart.
std::string image_file_name(std::string_view ext) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  size_t length = std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return "img-" + std::string(stamp, length) + "-" + new_uuid_v4().substr(0, 8) + "." +
         std::string(ext);
}

// `from` must not be empty, or the search would match forever. It resumes after the inserted text,
// so a `to` that contains `from` is not replaced again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// Another note whose id starts with the same tag would find the same
// directory; moving it would break that note's images.
bool tag_is_shared(db::Connection& conn, std::string_view note_id, const std::string& tag) {
  return conn.query_one<int64_t>(
             "SELECT count(*) FROM notes WHERE id GLOB ?1 AND id != ?2",
             [](const db::Row& row) { return row.int64(0); }, tag + "*", note_id) > 0;
}

std::string decode_image(std::string_view data_b64) {
  try {
    return decode_base64_strict(data_b64);
  } catch (const Base64Error& error) {
    throw AppError::msg(std::string("bad image data: ") + error.what());
  }
}

}  // namespace

Json to_json(const std::optional<AttachmentRelocation>& relocation) {
  if (!relocation) return nullptr;
  Json json = Json::object();
  json["from"] = relocation->from;
  json["to"] = relocation->to;
  json["content_hash"] = relocation->content_hash;
  return json;
}

// With the tag "1a2b", the title "My Trip" gives "My-Trip-1a2b". An empty slug or "untitled" in
// any ASCII case gives the tag alone.
std::string attachment_dir_name(std::string_view title, std::string_view note_id) {
  std::string tag = note_id_tag(note_id);
  std::string slug = slug_of(title);
  if (slug.empty() || is_untitled(slug)) return tag;
  return slug + "-" + tag;
}

std::optional<std::string> find_attachment_dir(const fs::path& notes_dir, std::string_view tag) {
  // An empty tag would make the suffix a bare "-" and match folders of unrelated notes.
  if (tag.empty()) return std::nullopt;
  std::string suffix = "-" + std::string(tag);
  std::error_code ec;
  // A missing attachments folder sets `ec`, so the loop does not run and the answer is none. If
  // several folders match, the first in directory order wins, and that order is unspecified.
  for (fs::directory_iterator it(notes_dir / kAttachmentsDir, ec), end; !ec && it != end;
       it.increment(ec)) {
    // A separate error code lets an entry whose status cannot be read be skipped without ending
    // the whole search.
    std::error_code status_ec;
    if (!fs::is_directory(it->status(status_ec))) continue;
    std::string name = to_valid_utf8(it->path().filename().string());
    if (name == tag || name.ends_with(suffix)) return name;
  }
  return std::nullopt;
}

std::string save_attachment(shell::App& app, std::string_view note_id, std::string_view ext,
                            std::string_view data_b64) {
  std::string bytes = decode_image(data_b64);
  fs::path notes_dir = app_notes_dir(app);
  auto directory = find_attachment_dir(notes_dir, note_id_tag(note_id));
  // The database is locked only when a folder name must be made from the title, and the lock is
  // released before any file is written.
  if (!directory) {
    auto conn = require_db(app).lock();
    directory = attachment_dir_name(db::get_note_row(*conn, note_id).title, note_id);
  }
  // The type and size checks come before the folder is created, so a refused image leaves no empty
  // folder behind. The extension becomes part of the file name, so only the listed ones get
  // through.
  std::string extension = ascii_lower(ext);
  if (std::find(kImageExtensions.begin(), kImageExtensions.end(), extension) ==
      kImageExtensions.end()) {
    throw AppError::msg("unsupported image type \u2014 use png, jpg, gif or webp");
  }
  if (bytes.empty()) throw AppError::msg("empty image");
  // The limit applies to the decoded bytes, not to the longer Base64 text.
  if (bytes.size() > kMaxImageBytes) {
    throw AppError::msg("image is larger than 10 MB \u2014 resize it and try again");
  }
  fs::path folder = notes_dir / kAttachmentsDir / *directory;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw AppError::io(ec);
  std::string file = image_file_name(extension);
  try {
    write_file_atomically(folder / file, bytes);
  } catch (const AppError& error) {
    throw AppError::msg("cannot save image: " + error.cause());
  }
  std::string relative = std::string(kAttachmentsDir) + "/" + *directory + "/" + file;
  log()->info("attachment saved: {} ({} bytes)", relative, bytes.size());
  return relative;
}

// Call this after the new title is stored, because the target name comes from the note's row. None
// means that nothing needed to move or that a step failed; the caller gets no exception from the
// AppErrors caught here.
std::optional<AttachmentRelocation> relocate_attachments(db::Connection& conn,
                                                         std::string_view note_id) {
  fs::path notes_dir;
  try {
    notes_dir = resolve_notes_dir(conn);
  } catch (const AppError&) {
    return std::nullopt;
  }
  db::Note note;
  try {
    note = db::get_note_row(conn, note_id);
  } catch (const AppError& error) {
    log()->warn("attachment relocation: {}", error.display());
    return std::nullopt;
  }
  std::string tag = note_id_tag(note_id);
  auto old_name = find_attachment_dir(notes_dir, tag);
  if (!old_name) return std::nullopt;
  std::string new_name = attachment_dir_name(note.title, note_id);
  if (new_name == *old_name) return std::nullopt;
  // If the database cannot tell whether the tag is shared, the folder stays where it is, just as
  // when it is shared.
  try {
    if (tag_is_shared(conn, note_id, tag)) {
      log()->warn("attachment relocation: another note shares the folder {}; left as it is",
                  *old_name);
      return std::nullopt;
    }
  } catch (const AppError& error) {
    log()->warn("attachment relocation: {}", error.display());
    return std::nullopt;
  }

  fs::path attachments = notes_dir / kAttachmentsDir;
  std::error_code ec;
  // The folder moves before the note is updated, so a failed move leaves the content untouched.
  fs::rename(attachments / *old_name, attachments / new_name, ec);
  if (ec) {
    log()->warn("attachment relocation: cannot move attachments folder: {}",
                AppError::io(ec).cause());
    return std::nullopt;
  }
  // The closing "/" makes the match cover the whole folder name, so "attachments/Trip-1a2b/" does
  // not match inside "attachments/Trip-1a2b-old/".
  std::string old_prefix = std::string(kAttachmentsDir) + "/" + *old_name + "/";
  std::string new_prefix = std::string(kAttachmentsDir) + "/" + new_name + "/";
  std::string content = replace_all(note.content, old_prefix, new_prefix);
  if (content != note.content) {
    try {
      conn.execute("UPDATE notes SET content = ?2 WHERE id = ?1", note_id, content);
    } catch (const AppError& error) {
      // The stored note still holds the old paths, so the folder is moved back to match them.
      fs::rename(attachments / new_name, attachments / *old_name, ec);
      log()->warn("attachment relocation: {}", error.display());
      return std::nullopt;
    }
  }
  log()->info("attachments relocated: {} -> {}", *old_name, new_name);
  // The hash is of the content after the rewrite, or of the unchanged content when the note held
  // no path into the folder.
  return AttachmentRelocation{*old_name, new_name, sha256_hex(content)};
}

}  // namespace vantiro::vault
