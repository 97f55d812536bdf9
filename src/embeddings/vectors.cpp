/*
 * Turns text into vectors of hashed word counts, compares them and converts them to and from
 * bytes. A text is lowercased and cut into runs of letters and digits; each run's hash picks a
 * bucket and a sign, and the finished counts are scaled to unit length. A batch takes the same
 * path, with threads that share the input and output arrays but work on separate indexes, so no
 * lock is needed.
 */
#include "embeddings/vectors.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

#include "lib/unicode.hpp"

namespace vantiro::embeddings {
namespace {

constexpr uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001B3ULL;
constexpr float kMinNorm = 1e-12f;
// Below this many texts a batch is not worth a second thread.
constexpr size_t kTextsPerThread = 256;
constexpr unsigned kMaxThreads = 4;

uint64_t fnv1a(std::string_view bytes) {
  uint64_t hash = kFnvOffsetBasis;
  for (char byte : bytes) {
    // Without the cast, a byte from 0x80 up would be sign-extended where char is signed, and
    // hashes would differ between platforms.
    hash ^= static_cast<unsigned char>(byte);
    hash *= kFnvPrime;
  }
  return hash;
}

// Repeats of a word add up: three uses with a negative sign contribute -3. Different words can
// share a bucket, where opposite signs cancel instead of piling up.
void add_token(Vector& vector, std::string_view token) {
  if (token.size() < 2) return;  // a lone ASCII letter or digit says nothing
  uint64_t hash = fnv1a(token);
  float sign = (hash >> 32) & 1 ? -1.0f : 1.0f;
  vector[hash % kDimensions] += sign;
}

void normalise(Vector& vector) {
  float sum = 0.0f;
  for (float value : vector) sum += value * value;
  float norm = std::sqrt(sum);
  // A zero vector stays as it is, which avoids dividing by zero; the negated test also catches
  // NaN. Counts of 3 and 4 have norm 5 and become 0.6 and 0.8.
  if (!(norm > kMinNorm)) return;
  for (float& value : vector) value /= norm;
}

bool is_token_byte(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9');
}

}  // namespace

std::string embedded_text(std::string_view title, std::string_view content) {
  std::string text;
  text.reserve(title.size() + 1 + std::min(content.size(), kEmbeddedContentChars * 4));
  text.append(title);
  text.push_back('\n');
  text.append(take_chars(content, kEmbeddedContentChars));
  return text;
}

Vector vectorize_text(std::string_view text) {
  Vector vector(kDimensions, 0.0f);
  std::string lowered = to_lower_full(text);
  std::string_view view = lowered;
  size_t token_start = 0;
  bool in_token = false;
  for (size_t pos = 0; pos < view.size();) {
    size_t start = pos;
    auto byte = static_cast<unsigned char>(view[pos]);
    bool token_char;
    if (byte < 0x80) {
      ++pos;
      token_char = is_token_byte(byte);
    } else {
      token_char = is_alnum(next_code_point(view, pos));
    }
    // A token ends where the first character outside it starts, so "hi, cat" yields "hi" at the
    // comma and "cat" after the loop.
    if (token_char && !in_token) token_start = start;
    if (!token_char && in_token) add_token(vector, view.substr(token_start, start - token_start));
    in_token = token_char;
  }
  if (in_token) add_token(vector, view.substr(token_start));
  normalise(vector);
  return vector;
}

std::vector<Vector> vectorize_texts(std::vector<std::string> texts) {
  std::vector<Vector> vectors(texts.size());
  // 600 texts allow two threads; 255 give 0 and stay on the calling thread.
  unsigned threads =
      std::min<unsigned>({std::max(1u, std::thread::hardware_concurrency()), kMaxThreads,
                          static_cast<unsigned>(texts.size() / kTextsPerThread)});
  // With three threads, thread 1 takes indexes 1, 4, 7 and so on. The output already has its full
  // size, so no element moves while others write.
  auto work = [&](size_t first, size_t step) {
    for (size_t i = first; i < texts.size(); i += step) {
      vectors[i] = vectorize_text(texts[i]);
      std::string().swap(texts[i]);
    }
  };
  if (threads <= 1) {
    work(0, 1);
    return vectors;
  }
  std::vector<std::jthread> workers;
  for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work, t, threads);
  work(0, threads);
  workers.clear();  // joins
  return vectors;
}

std::vector<uint8_t> to_blob(std::span<const float> vector) {
  std::vector<uint8_t> blob(vector.size() * 4);
  for (size_t i = 0; i < vector.size(); ++i) {
    auto bits = std::bit_cast<uint32_t>(vector[i]);
    for (int b = 0; b < 4; ++b) blob[i * 4 + b] = static_cast<uint8_t>(bits >> (8 * b));
  }
  return blob;
}

float vector_norm(std::span<const float> vector) {
  float sum = 0.0f;
  for (float value : vector) sum += value * value;
  return std::sqrt(sum);
}

float cosine_with_norms(std::span<const float> query, float query_norm,
                        std::span<const float> candidate, float candidate_norm) {
  constexpr float kMinNorm = 1e-12f;
  if (query.empty() || candidate.size() != query.size()) return 0.0f;
  if (query_norm < kMinNorm || candidate_norm < kMinNorm) return 0.0f;
  float dot = 0.0f;
  for (size_t i = 0; i < query.size(); ++i) dot += query[i] * candidate[i];
  return dot / (query_norm * candidate_norm);
}

Vector from_blob(std::span<const uint8_t> blob) {
  Vector vector(blob.size() / 4);
  for (size_t i = 0; i < vector.size(); ++i) {
    uint32_t bits = 0;
    // The cast comes before the shift because a byte promotes to int, and a top byte of 0x80 or
    // more would reach the sign bit.
    for (int b = 0; b < 4; ++b) bits |= static_cast<uint32_t>(blob[i * 4 + b]) << (8 * b);
    vector[i] = std::bit_cast<float>(bits);
  }
  return vector;
}

}  // namespace vantiro::embeddings
