/*
 * Gives each window label a random token and maps a presented token back to its label, going
 * through the whole table each time.
 */
#include "shell/tokens.hpp"

#include <openssl/crypto.h>

#include "lib/ids.hpp"

namespace vantiro::shell {

std::string random_token() {
  return random_hex(32);
}

Tokens::Tokens(const std::vector<std::string>& labels) {
  for (const auto& label : labels) by_label_[label] = random_token();
}

std::string Tokens::token(const std::string& label) const {
  auto it = by_label_.find(label);
  return it == by_label_.end() ? std::string() : it->second;
}

std::optional<std::string> Tokens::label_for(std::string_view token) const {
  std::optional<std::string> found;
  // Every token is compared, whatever matched, so timing tells nothing.
  for (const auto& [label, candidate] : by_label_) {
    // The lengths must match first, since CRYPTO_memcmp reads token.size() bytes from both sides;
    // an empty or shortened token thus matches nothing.
    if (candidate.size() == token.size() &&
        CRYPTO_memcmp(candidate.data(), token.data(), token.size()) == 0) {
      found = label;
    }
  }
  return found;
}

}  // namespace vantiro::shell
