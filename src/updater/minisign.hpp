// Minisign signatures (Ed25519), as the update server signs its packages:
// a public key of 42 bytes ("Ed", 8-byte key id, 32-byte key) in Base64, and
// a signature file of four lines: an untrusted comment, the signature ("Ed"
// over the data or "ED" over its BLAKE2b-512 hash, key id, 64 bytes), the
// trusted comment, and the global signature over signature + comment.
#pragma once

#include <string_view>

namespace vantiro::updater {

// Throws AppError with the reason when `signature` (the text of a .minisig
// file) is not a valid signature of `data` by `public_key` (the Base64 key
// line, or the whole .pub file).
void verify_minisign(std::string_view data, std::string_view signature,
                     std::string_view public_key);

}  // namespace vantiro::updater
