/*
 * Checks how text becomes a vector and how vectors are stored, compared and written as JSON.
 * Lower-cased tokens each add +1 or -1 to one of 384 buckets, and the sum is scaled to unit
 * length. The expected buckets, signs and bytes are exact, so a change to tokenizing, hashing or
 * byte order fails here and would also make vectors already stored incomparable with new ones.
 */
#include "embeddings/vectors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "embeddings/related.hpp"
#include "lib/unicode.hpp"

namespace vantiro::embeddings {
namespace {

// The buckets that are not zero.
std::map<size_t, float> non_zero(const Vector& vector) {
  std::map<size_t, float> buckets;
  for (size_t i = 0; i < vector.size(); ++i) {
    if (vector[i] != 0.0f) buckets[i] = vector[i];
  }
  return buckets;
}

TEST(NoteVectors, KnownTextsFallIntoTheirBuckets) {
  struct Case {
    const char* text;
    std::map<size_t, float> buckets;
  };
  // Two tokens in separate buckets give 1/√2 each, about 0.7071, and a token repeated three times
  // scales from -3 back to -1. When nothing remains to scale, the vector stays all zeros instead
  // of becoming NaN.
  const Case cases[] = {
      {"Hello, World!", {{267, 0.70710677f}, {371, 0.70710677f}}},
      {"ab ab ab", {{234, -1.0f}}},
      {"\xC3\xA9", {{1, -1.0f}}},  // é: one character, two bytes, a token
      {"e", {}},                   // one byte: skipped
      {"", {}},
      {"a 1 b 2 ; - !", {}},
      {"and eum", {}},  // +1 and -1 in bucket 6 cancel
      // Whole-text lower-casing gives the final sigma: "οδος" (bucket 177
      // would be "οδοσ").
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", {{254, 1.0f}}},
  };
  for (const auto& c : cases) {
    Vector vector = vectorize_text(c.text);
    EXPECT_EQ(vector.size(), kDimensions) << c.text;
    EXPECT_EQ(non_zero(vector), c.buckets) << c.text;
  }
}

TEST(NoteVectors, TokensFollowLettersAndDigitsOfAnyScript) {
  EXPECT_EQ(vectorize_text("HELLO world"), vectorize_text("hello WORLD"));
  EXPECT_EQ(vectorize_text("co-op"), vectorize_text("co op"));
  EXPECT_EQ(vectorize_text("it's_done"), vectorize_text("it s done"));
  EXPECT_EQ(non_zero(vectorize_text("na\xC3\xAFve")).size(), 1u) << "naïve is one token";
  EXPECT_NE(vectorize_text("na\xC3\xAFve"), vectorize_text("na ve"));
  Vector sum = vectorize_text("alpha beta gamma delta");
  float norm = 0.0f;
  for (float value : sum) norm += value * value;
  EXPECT_NEAR(norm, 1.0f, 1e-6f);
}

TEST(NoteVectors, EmbeddedTextCutsContentByCharactersNotBytes) {
  std::string content;
  // Each round adds two characters in three bytes, 10000 characters in all, so cutting at 4000
  // bytes would give a different text.
  for (int i = 0; i < 5000; ++i) content += (i % 7 == 0) ? "\xCF\x83 " : "w\xC3\xA9";
  std::string text = embedded_text("Title", content);
  EXPECT_EQ(text, "Title\n" + take_chars(content, 4000));
  // Five for the title, one for the newline and 4000 of content; the title does not count towards
  // the limit.
  EXPECT_EQ(count_chars(text), 4006u);
  EXPECT_EQ(vectorize_text(embedded_text("T", content)),
            vectorize_text(embedded_text("T", take_chars(content, 4000))));
  EXPECT_EQ(embedded_text("", ""), "\n");
}

TEST(NoteVectors, BatchesGiveTheSameVectorsInOrder) {
  std::vector<std::string> texts;
  for (int i = 0; i < 2000; ++i) texts.push_back("note " + std::to_string(i) + " words here");
  auto batch = vectorize_texts(texts);
  ASSERT_EQ(batch.size(), texts.size());
  for (size_t i = 0; i < texts.size(); i += 97) EXPECT_EQ(batch[i], vectorize_text(texts[i]));
  EXPECT_TRUE(vectorize_texts({}).empty());
}

TEST(NoteVectors, StoredFormIsLittleEndianAndIgnoresTrailingBytes) {
  Vector vector = {1.0f, -2.5f};
  auto blob = to_blob(vector);
  // 1.0f is 0x3F800000 and -2.5f is 0xC0200000, each written lowest byte first.
  EXPECT_EQ(blob, (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0}));
  blob.push_back(0x7F);
  blob.push_back(0x7F);
  EXPECT_EQ(from_blob(blob), vector);
  EXPECT_EQ(to_blob(vectorize_text("")).size(), 1536u);
}

TEST(CosineSimilarity, EdgeCasesScoreZero) {
  Vector unit = vectorize_text("garden tomatoes");
  EXPECT_NEAR(cosine_similarity(unit, unit), 1.0f, 1e-6f);
  EXPECT_EQ(cosine_similarity({}, {}), 0.0f);
  // Different lengths score zero, and so does a zero vector on either side, where dividing by its
  // length would give NaN.
  EXPECT_EQ(cosine_similarity(unit, Vector(10, 1.0f)), 0.0f);
  EXPECT_EQ(cosine_similarity(unit, Vector(kDimensions, 0.0f)), 0.0f);
  EXPECT_EQ(cosine_similarity(Vector(kDimensions, 0.0f), unit), 0.0f);
}

TEST(RelatedNoteJson, ScoresAreWrittenAsShortestFloats) {
  // Widened to double, this score would print extra digits; the shortest text that reads back as
  // the same float is expected.
  RelatedNote note{"id", "T", 0.40824834f, "p"};
  EXPECT_EQ(dump_json(to_json(note)),
            R"({"id":"id","title":"T","score":0.40824834,"preview":"p"})");
  note.score = 0.5773503f;
  EXPECT_EQ(to_json(note)["score"].dump(), "0.5773503");
}

}  // namespace
}  // namespace vantiro::embeddings
