// Per-window secrets for the page transport. A fresh 256-bit token per window
// label and per run; the token a caller presents decides which window it is.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantiro::shell {

class Tokens {
 public:
  explicit Tokens(const std::vector<std::string>& labels);
  // The token of a label; empty when the label has none.
  std::string token(const std::string& label) const;
  // The label whose token this is, compared in constant time.
  std::optional<std::string> label_for(std::string_view token) const;

 private:
  std::map<std::string, std::string> by_label_;
};

// 32 random bytes as 64 lower-case hex digits.
std::string random_token();

}  // namespace vantiro::shell
