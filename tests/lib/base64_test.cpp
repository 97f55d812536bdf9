#include "lib/base64.hpp"

#include <gtest/gtest.h>

#include "lib/hash.hpp"

namespace vantiro {
namespace {

TEST(DecodeBase64Strict, DecodesCanonicalText) {
  struct Case {
    std::string text, bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDRA==", "ABCD"},
      {"+/8=", std::string("\xfb\xff", 2)},
      {"AAEC", std::string("\x00\x01\x02", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64_strict(c.text), c.bytes) << c.text;
}

TEST(DecodeBase64Strict, RejectsWithTheDecodersText) {
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"QQ", "Invalid padding"},                      // missing "="
      {"QQ=", "Invalid padding"},                     // one "=" short
      {"QUJDR", "Invalid input length: 5"},           // a final group of one symbol
      {"QR==", "Invalid last symbol 82, offset 1."},  // unused bits set
      {"QUK=", "Invalid last symbol 75, offset 2."},  // same, two bytes
      {"QU\nJ", "Invalid symbol 10, offset 2."},      // a line break inside
      {"QUJD\n", "Invalid symbol 10, offset 4."},     // a trailing line break
      {"Q===", "Invalid symbol 61, offset 1."},       // padding too early
      {"QQ=A", "Invalid symbol 61, offset 2."},       // data after padding
      {"QQ==QUJD", "Invalid symbol 61, offset 2."},   // padding in the middle
      {"QUJD=", "Invalid symbol 61, offset 4."},      // stray padding group
      {"QU-D", "Invalid symbol 45, offset 2."},       // URL-safe alphabet is not standard
      {"QUJ D", "Invalid symbol 32, offset 3."},      // white space
  };
  for (const auto& c : cases) {
    try {
      decode_base64_strict(c.text);
      ADD_FAILURE() << c.text << " decoded";
    } catch (const Base64Error& error) {
      EXPECT_EQ(error.what(), c.error) << c.text;
    }
  }
}

TEST(Sha256Hex, MatchesKnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vantiro
