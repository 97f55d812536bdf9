#include "app/system_fonts.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <utility>

#include "platform/fonts.hpp"

namespace vantiro {
namespace {

// Full case mapping with the root locale, so "İ" becomes "i̇" and no
// language's special rules apply.
std::string full_lower_case(const std::string& text) {
  std::string lower;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(lower);
  return lower;
}

}  // namespace

std::vector<std::string> sort_font_families(std::vector<std::string> names) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (auto& name : names) {
    auto key = full_lower_case(name);
    keyed.emplace_back(std::move(key), std::move(name));
  }
  // std::string compares its bytes as unsigned values, which orders UTF-8 by
  // code point, a prefix first.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> sorted;
  sorted.reserve(keyed.size());
  for (auto& [key, name] : keyed) {
    if (sorted.empty() || sorted.back() != name) sorted.push_back(std::move(name));
  }
  return sorted;
}

Json list_system_fonts() {
  auto families = platform::font_face_families(platform::font_folders());
  return Json(sort_font_families(std::move(families)));
}

}  // namespace vantiro
