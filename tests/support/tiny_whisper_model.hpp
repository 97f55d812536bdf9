// Tiny whisper.cpp models for tests and benchmarks, in the legacy GGML format
// with the real structure: every tensor at its shape, f16 weights (or f32 or
// q8_0), a full vocabulary. The real loader and decoder run on them.
//
// A scripted model's decoder ignores the audio and always produces the given
// segments. Every decoder block has zero weights, so what reaches the output
// at position p is the token embedding of the previous token plus the
// positional embedding of p. Position p's embedding is a large zero-mean
// direction u_p; the (tied) embedding of the token wanted after position p is
// a smaller multiple of u_p, so it wins the argmax there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantiro::test {

// How the matrices are stored. F32 stores every tensor as f32, as a model
// that is all f32 must; the others keep the convolution kernels in f16.
enum class WeightType { F16, F32, Q8_0 };

struct TinyModelSpec {
  int state = 16;  // grown to fit the script, and to whole q8_0 blocks
  WeightType weight_type = WeightType::F16;
  int heads = 2;
  int audio_layers = 1;
  int text_layers = 1;  // 2 would make the library treat it as a distilled model
  int audio_ctx = 1500;
  int text_ctx = 64;
  bool multilingual = false;  // 51,865 tokens instead of 51,864
  // Each segment a list of tokens (raw bytes, may split a character).
  // Empty: random decoder weights, meaningless output.
  std::vector<std::vector<std::string>> segments;
  uint32_t seed = 1234;
};

// A model that transcribes `phrase` as one segment, one token per word, each
// with its leading space: "hello world" gives " hello world".
TinyModelSpec phrase_model(std::string_view phrase);

// The model file's bytes.
std::string tiny_whisper_model(TinyModelSpec spec);
void write_tiny_whisper_model(const std::filesystem::path& path, const TinyModelSpec& spec);

// Samples of a quiet 440 Hz tone at 16 kHz.
std::vector<float> tone_samples(double seconds);

}  // namespace vantiro::test
