/*
 * Decodes padded standard Base64 and rejects whatever departs from its one canonical form. The
 * text is split into full groups of four symbols and a last group, which alone may hold "=". Both
 * parts append to the same output, and errors name the offending byte and its offset in the whole
 * text.
 */
#include "lib/base64.hpp"

#include <array>
#include <cstdint>

namespace vantiro {
namespace {

// Lies outside the symbol values 0 to 63. "=" maps to it too, so padding before the last group is
// rejected as an invalid symbol.
constexpr uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<uint8_t, 256> make_table() {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  }
  return table;
}
constexpr auto kTable = make_table();

uint8_t symbol_value(char c) {
  return kTable[static_cast<unsigned char>(c)];
}

[[noreturn]] void invalid_symbol(size_t offset, char c) {
  throw Base64Error("Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) +
                    ", offset " + std::to_string(offset) + ".");
}

// Every group but the last holds four data symbols.
void decode_full_groups(std::string_view text, size_t end, std::string& out) {
  for (size_t group = 0; group < end; group += 4) {
    uint32_t bits = 0;
    for (size_t i = group; i < group + 4; ++i) {
      uint8_t value = symbol_value(text[i]);
      if (value == kInvalid) invalid_symbol(i, text[i]);
      bits = (bits << 6) | value;
    }
    // Four symbols of six bits make three bytes: "TWFu" gives 0x4D616E, which is "Man".
    out += static_cast<char>(bits >> 16);
    out += static_cast<char>((bits >> 8) & 0xFF);
    out += static_cast<char>(bits & 0xFF);
  }
}

// The last group: two to four data symbols, then "=" up to a multiple of four.
void decode_last_group(std::string_view text, size_t start, std::string& out) {
  uint8_t values[4] = {0, 0, 0, 0};
  size_t symbols = 0, padding = 0, first_pad = 0;
  char last_symbol = 0;
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    size_t index = i - start;
    if (c == kPad) {
      // One symbol carries six bits, less than a byte, so padding cannot start before the third
      // place.
      if (index < 2) invalid_symbol(i, c);
      if (padding == 0) first_pad = i;
      ++padding;
      continue;
    }
    // Data after padding is blamed on the first "=", not on the symbol that follows it.
    if (padding > 0) invalid_symbol(first_pad, kPad);
    uint8_t value = symbol_value(c);
    if (value == kInvalid) invalid_symbol(i, c);
    values[symbols++] = value;
    last_symbol = c;
  }
  // Empty text passes here and decodes to nothing.
  if (!text.empty() && symbols < 2) {
    throw Base64Error("Invalid input length: " + std::to_string(start + symbols));
  }
  // Padding is required: "TQ" has two symbols and fails, "TQ==" passes.
  if ((symbols + padding) % 4 != 0) throw Base64Error("Invalid padding");
  // The symbols are aligned to the top of the word, so the output bytes start at bit 31.
  uint32_t bits = (uint32_t{values[0]} << 26) | (uint32_t{values[1]} << 20) |
                  (uint32_t{values[2]} << 14) | (uint32_t{values[3]} << 8);
  size_t bytes = symbols * 6 / 8;
  // Covers the bits below the last whole byte, which must be zero. "TQ==" yields "M", while "TR=="
  // leaves a one bit over and is rejected, so two texts cannot mean the same bytes.
  uint32_t unused = ~uint32_t{0} >> (bytes * 8);
  if ((bits & unused) != 0) {
    throw Base64Error("Invalid last symbol " +
                      std::to_string(static_cast<unsigned char>(last_symbol)) + ", offset " +
                      std::to_string(start + symbols - 1) + ".");
  }
  for (size_t i = 0; i < bytes; ++i) out += static_cast<char>((bits >> (24 - 8 * i)) & 0xFF);
}

}  // namespace

std::string decode_base64_strict(std::string_view text) {
  size_t remainder = text.size() % 4;
  // A lone trailing symbol that is no symbol at all (a line end, say) is
  // reported as such rather than as a length problem.
  if (remainder == 1 && text.back() != kPad && symbol_value(text.back()) == kInvalid) {
    invalid_symbol(text.size() - 1, text.back());
  }
  // The last group, even when complete, may carry padding.
  size_t full_end = text.size() - remainder - (remainder == 0 && !text.empty() ? 4 : 0);
  std::string out;
  // Enough for the longest result, since the last group adds at most three bytes.
  out.reserve(text.size() / 4 * 3 + 3);
  decode_full_groups(text, full_end, out);
  decode_last_group(text, full_end, out);
  return out;
}

}  // namespace vantiro
