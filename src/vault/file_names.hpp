// Names that the notes folder uses for notes, folders and attachments.
#pragma once

#include <string>
#include <string_view>

namespace vantiro::vault {

// A title or folder name as a file-system name: control characters and
// <>:"/\|?* become "_", white space and trailing full stops are trimmed, a
// leading "." becomes "_" (so the file is never hidden), the name is cut to
// kMaxNameBytes on a character boundary; never empty ("Untitled").
std::string sanitize_file_name(std::string_view name);

inline constexpr size_t kMaxNameBytes = 200;

// The name before its last ".", or the whole name when it has no "." or only
// a leading one.
std::string_view file_stem(std::string_view file_name);

// The first 8 ASCII letters or digits of a note id, lower-cased: the part of
// a note's attachment folder name that finds it again after renames.
std::string note_id_tag(std::string_view note_id);

}  // namespace vantiro::vault
