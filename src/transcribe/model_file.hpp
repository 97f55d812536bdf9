// The legacy GGML file format of whisper.cpp speech models, as far as this
// program needs it: the hyperparameters, the tensors they imply, and a check
// of a file's header against its size before the library is let near it.
// whisper.cpp allocates every tensor the header announces before it reads
// one byte of data, and aborts the process on some malformed values, so a
// file is only handed to it once its header is known to be sane.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantiro::transcribe {

inline constexpr uint32_t kGgmlMagic = 0x67676d6c;  // "ggml"
// Frequency bins of the mel filters: 1 + the 400-sample FFT window / 2.
inline constexpr int32_t kMelFftBins = 201;
// The special tokens sit at fixed ids up to 51,863, so a smaller vocabulary
// would send the decoder beyond its logits.
inline constexpr int32_t kMinVocab = 51864;
inline constexpr int32_t kMaxVocab = 1 << 20;

struct ModelHparams {
  int32_t n_vocab = 0;
  int32_t n_audio_ctx = 0;
  int32_t n_audio_state = 0;
  int32_t n_audio_head = 0;
  int32_t n_audio_layer = 0;
  int32_t n_text_ctx = 0;
  int32_t n_text_state = 0;
  int32_t n_text_head = 0;
  int32_t n_text_layer = 0;
  int32_t n_mels = 0;
  int32_t ftype = 0;
};

// What type a tensor is stored in: always f32, the convolution kernels' type
// (f16 unless the whole model is f32), or the model's weight type.
enum class TensorKind { F32, Conv, Weight };

struct TensorLayout {
  std::string name;
  std::vector<int64_t> ne;  // ggml order: ne[0] varies fastest
  TensorKind kind;
};

// Every tensor the loader expects for these hyperparameters.
std::vector<TensorLayout> expected_tensors(const ModelHparams& hparams);

// Reads the model file's header, vocabulary and tensor records (skipping the
// data) and answers why whisper.cpp must not load it, or none when it may.
std::optional<std::string> check_model_file(const std::filesystem::path& path);

// Why the CPU engine cannot run a model of these hyperparameters, whose
// ftype sets its tensors' types at run time; none when it can. The reason
// reads "its weights are stored ...".
std::optional<std::string> runtime_type_problem(const ModelHparams& hparams);

// The same from the header of the model file at `path` alone, cheap enough
// for the start of every take. None as well when the header cannot be read:
// check_model_file tells why.
std::optional<std::string> check_model_runnable(const std::filesystem::path& path);

}  // namespace vantiro::transcribe
