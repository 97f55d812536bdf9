// What the product calls itself: its name, version and identifier, used in
// window titles, the HTTP User-Agent and the per-user folders.
#pragma once

#include <string_view>

namespace vantiro::product {

inline constexpr std::string_view kName = "Vantiro";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = "com.morvale.vantiro";
inline constexpr std::string_view kDescription =
    "Offline-first AI note-taking: local speech-to-text and semantic note linking";
inline constexpr std::string_view kUserAgent = "Vantiro/0.1.0";

}  // namespace vantiro::product
