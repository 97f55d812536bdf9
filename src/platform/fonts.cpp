#include "platform/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

#include "lib/error.hpp"
#include "platform/paths.hpp"

namespace vantiro::platform {
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> system_data_dirs() {
  const char* value = std::getenv("XDG_DATA_DIRS");
  std::string text = value && *value ? value : "/usr/local/share/:/usr/share/";
  std::vector<fs::path> dirs;
  std::istringstream parts(text);
  for (std::string part; std::getline(parts, part, ':');) {
    if (!part.empty() && part[0] == '/') dirs.emplace_back(part);  // relative entries are invalid
  }
  return dirs;
}

struct FontSetDeleter {
  void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};

class FaceLoader {
 public:
  FaceLoader() : set_(FcFontSetCreate()) {}

  void load_folder(const fs::path& dir) {
    struct stat info {};
    if (!set_ || ::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    // Links can lead back into a folder already read, even into its own
    // parent; reading each folder once ends such loops.
    if (!visited_.emplace(info.st_dev, info.st_ino).second) return;
    for (const auto& entry : sorted_entries(dir)) {
      if (::stat(entry.c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        load_folder(entry);
      } else if (S_ISREG(info.st_mode)) {
        load_file(entry);
      }
    }
  }

  const std::vector<std::string>& families() const { return families_; }

 private:
  static std::vector<fs::path> sorted_entries(const fs::path& dir) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  // Adds the first family name of every face of the file; a file FreeType
  // cannot parse adds none.
  void load_file(const fs::path& file) {
    int first = set_->nfont;
    int faces = 0;
    FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(file.c_str()),
                       static_cast<unsigned int>(-1), nullptr, &faces, set_.get());
    // A variable font gives a pattern for each of its named styles too; the
    // face number is the low 16 bits of the index, and a face counts once.
    std::set<int> seen_faces;
    for (int i = first; i < set_->nfont; ++i) {
      int index = 0;
      FcPatternGetInteger(set_->fonts[i], FC_INDEX, 0, &index);
      if (!seen_faces.insert(index & 0xFFFF).second) continue;
      FcChar8* family = nullptr;
      if (FcPatternGetString(set_->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch) {
        families_.emplace_back(reinterpret_cast<const char*>(family));
      }
    }
  }

  std::unique_ptr<FcFontSet, FontSetDeleter> set_;
  std::set<std::pair<dev_t, ino_t>> visited_;
  std::vector<std::string> families_;
};

}  // namespace

std::vector<fs::path> font_folders() {
  std::vector<fs::path> folders;
  for (const auto& dir : system_data_dirs()) folders.push_back(dir / "fonts");
  try {
    folders.push_back(user_data_dir() / "fonts");
    folders.push_back(home_dir() / ".fonts");
  } catch (const AppError&) {
    // No home folder: the system fonts alone.
  }
  return folders;
}

std::vector<std::string> font_face_families(const std::vector<fs::path>& folders) {
  FaceLoader loader;
  for (const auto& folder : folders) loader.load_folder(folder);
  return loader.families();
}

}  // namespace vantiro::platform
