/*
 * Checks that a package was signed with the private half of a configured key. The key and the
 * signature file arrive as text, are split into lines and decoded from Base64; the key and the
 * first signature share one layout of two letters, a key id and the raw bytes. That first
 * signature covers the data or its hash, and a second one covers the first plus the trusted
 * comment. Both must verify under the same key, and returning without an exception is the only
 * sign of success.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "lib/base64.hpp"
#include "lib/error.hpp"

namespace vantiro::updater {
namespace {

constexpr size_t kKeyIdSize = 8;
constexpr size_t kPublicKeySize = 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES;
constexpr size_t kSignatureSize = 2 + kKeyIdSize + crypto_sign_BYTES;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Empty lines are dropped and a trailing carriage return is cut, so indexes into the result count
// only lines with text, and "\r\n" files parse like "\n" files.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string decode(std::string_view text, size_t expected_size, const char* what) {
  std::string bytes;
  try {
    bytes = decode_base64_strict(text);
  } catch (const Base64Error&) {
    throw AppError::msg(std::string("the update's ") + what + " is not valid Base64");
  }
  // Callers cut these bytes at fixed offsets and pass libsodium raw pointers without a length, so
  // a shorter value would be read past its end.
  if (bytes.size() != expected_size) {
    throw AppError::msg(std::string("the update's ") + what + " has the wrong length");
  }
  return bytes;
}

// The first line that is not a comment decides and later ones are not read, so a bare key line and
// a whole key file both work.
std::string public_key_bytes(std::string_view public_key) {
  for (const auto& line : lines_of(public_key)) {
    if (line.starts_with("untrusted comment:")) continue;
    auto bytes = decode(line, kPublicKeySize, "public key");
    if (bytes.compare(0, 2, "Ed") != 0) {
      throw AppError::msg("the update's public key is not an Ed25519 key");
    }
    return bytes;
  }
  throw AppError::msg("no public key to verify updates is configured");
}

bool ed25519_verifies(std::string_view signature, std::string_view message, std::string_view key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

std::string blake2b_512(std::string_view data) {
  std::string hash(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  return hash;
}

}  // namespace

void verify_minisign(std::string_view data, std::string_view signature,
                     std::string_view public_key) {
  // libsodium must be initialised before its other functions are used; a repeated call returns 1,
  // which passes.
  if (sodium_init() < 0) throw AppError::msg("the signature library cannot start");
  std::string key = public_key_bytes(public_key);

  auto lines = lines_of(signature);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(kTrustedPrefix)) {
    throw AppError::msg("the update's signature is not a minisign signature");
  }
  std::string signed_part = decode(lines[1], kSignatureSize, "signature");
  std::string global = decode(lines[3], crypto_sign_BYTES, "signature");

  // The 74 bytes split as 2 + 8 + 64. These views point into `signed_part` and `key`, which must
  // outlive them.
  std::string_view algorithm = std::string_view(signed_part).substr(0, 2);
  std::string_view key_id = std::string_view(signed_part).substr(2, kKeyIdSize);
  std::string_view ed_signature = std::string_view(signed_part).substr(2 + kKeyIdSize);
  std::string_view ed_key = std::string_view(key).substr(2 + kKeyIdSize);
  // A matching id proves nothing by itself; a differing one gives a clearer error than a failed
  // verification would.
  if (key_id != std::string_view(key).substr(2, kKeyIdSize)) {
    throw AppError::msg("the update is signed with another key than this version trusts");
  }
  bool verified = false;
  if (algorithm == "Ed") {
    verified = ed25519_verifies(ed_signature, data, ed_key);
  } else if (algorithm == "ED") {
    verified = ed25519_verifies(ed_signature, blake2b_512(data), ed_key);
  } else {
    throw AppError::msg("the update's signature uses an unknown algorithm");
  }
  if (!verified) throw AppError::msg("the update's signature does not verify — it was refused");

  // The signed message is the 64 raw signature bytes followed by the comment without its prefix,
  // which ties the comment to this one signature.
  std::string trusted = std::string(ed_signature) + lines[2].substr(kTrustedPrefix.size());
  if (!ed25519_verifies(global, trusted, ed_key)) {
    throw AppError::msg("the update's trusted comment does not verify — it was refused");
  }
}

}  // namespace vantiro::updater
