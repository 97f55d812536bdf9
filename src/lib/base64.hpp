// Strict standard Base64 (RFC 4648 alphabet with "+" and "/", canonical "="
// padding, no white space, zero unused bits in the last symbol).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vantiro {

// Why a text is not strict Base64. The texts are shown to the user:
// "Invalid symbol 10, offset 2.", "Invalid input length: 5",
// "Invalid last symbol 82, offset 1." or "Invalid padding".
class Base64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The decoded bytes; throws Base64Error. The empty text decodes to nothing.
std::string decode_base64_strict(std::string_view text);

}  // namespace vantiro
