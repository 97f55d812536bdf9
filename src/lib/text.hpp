// Small text helpers shared by every module: UTF-8 repair and Unicode trimming.
#pragma once

#include <string>
#include <string_view>

namespace vantiro {

// Replaces every invalid UTF-8 sequence with U+FFFD, so the text can always be
// written as JSON. Valid text comes back unchanged.
std::string to_valid_utf8(std::string text);

bool is_valid_utf8(std::string_view text);

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode(std::string_view text);

}  // namespace vantiro
