// Image attachments: files below "attachments/{dir}/" of the notes folder, one
// directory per note, named "{slug}-{tag}" after the note's title and id tag
// (or the tag alone). Note content refers to an image by the relative path
// "attachments/{dir}/{file}", which the attachment route serves.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "lib/json.hpp"
#include "shell/app.hpp"

namespace vantiro::vault {

inline constexpr size_t kMaxImageBytes = 10'485'760;

// A note's attachment directory moved from one name to another. The image
// links of the stored content were rewritten with it: `content_hash` is the
// SHA-256 of the content as stored after that rewrite, so that the page's next
// save can name that version as the one it was made from.
struct AttachmentRelocation {
  std::string from;
  std::string to;
  std::string content_hash;
};

// The `relocated` member of a save result: null or {"from", "to", "content_hash"}.
Json to_json(const std::optional<AttachmentRelocation>& relocation);

// "{slug}-{tag}", or the tag alone for an empty or "untitled" slug. The slug
// keeps letters and digits of any script and turns runs of anything else into
// one "-", at most 40 characters.
std::string attachment_dir_name(std::string_view title, std::string_view note_id);

// The first directory below notes_dir/attachments named `tag` or ending in
// "-" + tag.
std::optional<std::string> find_attachment_dir(const std::filesystem::path& notes_dir,
                                               std::string_view tag);

// Stores one image (standard Base64) in the note's attachment directory and
// answers its relative path. Takes `Db` itself: the caller must not hold it.
std::string save_attachment(shell::App& app, std::string_view note_id, std::string_view ext,
                            std::string_view data_b64);

// After a title change, under the caller's `Db`: gives the note's attachment
// directory the name the new title calls for and rewrites the image links in
// the stored content. Never fails; failures are logged and answer none.
std::optional<AttachmentRelocation> relocate_attachments(db::Connection& conn,
                                                         std::string_view note_id);

}  // namespace vantiro::vault
