// Note vectors, "hash-bow-v1": a hashed bag of words folded into 384 signed
// buckets and scaled to unit length. The method is fixed, so stored vectors
// stay comparable across versions and machines: the same text always gives
// the same vector, bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantiro::embeddings {

inline constexpr std::string_view kModelTag = "hash-bow-v1";
inline constexpr size_t kDimensions = 384;
// How much of a note's content goes into its vector, in characters.
inline constexpr size_t kEmbeddedContentChars = 4000;

using Vector = std::vector<float>;

// The text a note's vector describes: the title, a line feed, and the first
// 4,000 characters of the content as stored (Markdown and header included).
std::string embedded_text(std::string_view title, std::string_view content);

// The vector of one text: 384 floats of unit length, or all zeros when the
// text has no token of two or more bytes.
Vector vectorize_text(std::string_view text);

// One vector per text, in the same order. Large batches are spread over
// several threads; the result does not depend on how.
std::vector<Vector> vectorize_texts(std::vector<std::string> texts);

// The length of a vector, summed in element order, so the same vector always
// gives the same float.
float vector_norm(std::span<const float> vector);

// Cosine similarity in 32-bit floats with both lengths known: 0 for an empty
// query, vectors of different lengths, or a length below 1e-12.
float cosine_with_norms(std::span<const float> query, float query_norm,
                        std::span<const float> candidate, float candidate_norm);

// The stored form: each float as 4 bytes little-endian, in bucket order.
std::vector<uint8_t> to_blob(std::span<const float> vector);
// Back from the stored form; 1 to 3 trailing bytes are ignored.
Vector from_blob(std::span<const uint8_t> blob);

}  // namespace vantiro::embeddings
