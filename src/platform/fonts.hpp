// The installed fonts, read with fontconfig's font-file parser. Nothing here
// uses fontconfig's configuration or cache: each call reads the folders
// afresh, so what it reports is what the folders hold now.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantiro::platform {

// The font folders in scanning order: "fonts" in each folder of
// $XDG_DATA_DIRS (by default /usr/local/share and /usr/share), then the
// per-user $XDG_DATA_HOME/fonts and ~/.fonts.
std::vector<std::filesystem::path> font_folders();

// The first family name of every font face in the files under the folders,
// subfolders included, in loading order (folders as given, entries by name).
// Missing folders and files that are not fonts are skipped; a folder reached
// again through a link is not read twice. Never throws.
std::vector<std::string> font_face_families(const std::vector<std::filesystem::path>& folders);

}  // namespace vantiro::platform
