/*
 * Walks a speech-model file from front to back to decide whether whisper.cpp can be allowed to
 * load it. The hyperparameters come first: they give the tensor list with types and shapes, whose
 * total size is held against the file size before the mel filters, the vocabulary and the tensor
 * records are read. All reading goes through one Reader, so each step must leave it exactly where
 * the next section starts. A separate, shorter path stops after the hyperparameters and asks only
 * whether the CPU backend has kernels for the resulting types. Problems come back as text, and
 * none means no objection.
 */
#include "transcribe/model_file.hpp"

#include <fmt/format.h>
#include <ggml-cpu.h>
#include <ggml.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <map>

namespace vantiro::transcribe {
namespace {

constexpr int32_t kQuantVersionFactor = 1000;  // the file's ftype carries a version above this
constexpr int32_t kMaxTensorName = 4096;
constexpr int32_t kMaxDims = 4;

// The whole-model types the library knows; any other value makes it abort.
std::optional<ggml_type> weight_type_of(int32_t ftype) {
  static constexpr ggml_ftype kKnown[] = {
      GGML_FTYPE_ALL_F32,        GGML_FTYPE_MOSTLY_F16,    GGML_FTYPE_MOSTLY_Q4_0,
      GGML_FTYPE_MOSTLY_Q4_1,    GGML_FTYPE_MOSTLY_Q8_0,   GGML_FTYPE_MOSTLY_Q5_0,
      GGML_FTYPE_MOSTLY_Q5_1,    GGML_FTYPE_MOSTLY_Q2_K,   GGML_FTYPE_MOSTLY_Q3_K,
      GGML_FTYPE_MOSTLY_Q4_K,    GGML_FTYPE_MOSTLY_Q5_K,   GGML_FTYPE_MOSTLY_Q6_K,
      GGML_FTYPE_MOSTLY_IQ2_XXS, GGML_FTYPE_MOSTLY_IQ2_XS, GGML_FTYPE_MOSTLY_IQ3_XXS,
      GGML_FTYPE_MOSTLY_IQ1_S,   GGML_FTYPE_MOSTLY_IQ4_NL, GGML_FTYPE_MOSTLY_IQ3_S,
      GGML_FTYPE_MOSTLY_IQ2_S,   GGML_FTYPE_MOSTLY_IQ4_XS, GGML_FTYPE_MOSTLY_IQ1_M,
      GGML_FTYPE_MOSTLY_BF16,    GGML_FTYPE_MOSTLY_MXFP4,  GGML_FTYPE_MOSTLY_NVFP4,
      GGML_FTYPE_MOSTLY_Q1_0,
  };
  // A negative remainder in C++ is zero or negative, so without this test -1000 would give base 0
  // and pass as an all-f32 model.
  if (ftype < 0) return std::nullopt;
  // Drops the version: 2007 % 1000 = 7, which is GGML_FTYPE_MOSTLY_Q8_0.
  auto base = static_cast<ggml_ftype>(ftype % kQuantVersionFactor);
  if (std::find(std::begin(kKnown), std::end(kKnown), base) == std::end(kKnown)) {
    return std::nullopt;
  }
  return ggml_ftype_to_ggml_type(base);
}

// The range test has to come first, because the two ggml lookups are only meaningful for values
// inside the enum. Types without a block or byte size cannot hold data and are refused too.
bool is_usable_type(int32_t type) {
  return type >= 0 && type < GGML_TYPE_COUNT && ggml_blck_size(static_cast<ggml_type>(type)) > 0 &&
         ggml_type_size(static_cast<ggml_type>(type)) > 0;
}

constexpr uint64_t kSizeLimit = uint64_t{1} << 40;

// Elements of a shape, or 0 when a dimension is not positive or the count
// passes 2^40 (a terabyte of weights).
uint64_t element_count(const std::vector<int64_t>& ne) {
  uint64_t elements = 1;
  for (int64_t n : ne) {
    // Dividing the limit instead of multiplying first keeps the product from overflowing. For
    // {384, 1500} the second round compares 1500 with 2^40 / 384 = 2863311530 and goes on to
    // 576000. Refusing zero here also keeps the next round from dividing by zero.
    if (n <= 0 || static_cast<uint64_t>(n) > kSizeLimit / elements) return 0;
    elements *= static_cast<uint64_t>(n);
  }
  return elements;
}

// Bytes of a tensor of that type and shape, or none when the shape is not.
std::optional<uint64_t> tensor_bytes(ggml_type type, const std::vector<int64_t>& ne) {
  uint64_t elements = element_count(ne);
  if (elements == 0) return std::nullopt;
  auto block = static_cast<uint64_t>(ggml_blck_size(type));
  auto size = static_cast<uint64_t>(ggml_type_size(type));
  // Quantized types store whole blocks, so elements become blocks before they become bytes. A
  // {384, 1536} tensor in Q5_0, with 32 elements in 22 bytes, has 589824 / 32 = 18432 blocks and
  // takes 405504 bytes.
  return elements / block * size;
}

// Reads little-endian values and skips data, never past the end of the file.
class Reader {
 public:
  Reader(const std::filesystem::path& path, uint64_t size)
      : in_(path, std::ios::binary), size_(size) {}
  bool is_open() const { return in_.is_open(); }
  // The subtraction cannot wrap, because position_ moves only after a step was found to fit within
  // size_. A failed step may leave the stream and position_ apart, so callers give up on the first
  // false.
  uint64_t remaining() const { return size_ - position_; }

  template <class T>
  bool read(T& value) {
    if (remaining() < sizeof(T)) return false;
    unsigned char bytes[sizeof(T)];
    if (!in_.read(reinterpret_cast<char*>(bytes), sizeof(T))) return false;
    // Assembling the value in an unsigned type makes the result independent of the host's byte
    // order and keeps shifts out of the sign bit. The bytes 6c 6d 67 67 become 0x67676d6c, the
    // magic.
    std::make_unsigned_t<T> raw = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      raw |= static_cast<std::make_unsigned_t<T>>(bytes[i]) << (8 * i);
    }
    value = static_cast<T>(raw);
    position_ += sizeof(T);
    return true;
  }

  bool read_text(uint64_t length, std::string& text) {
    // Testing the length before the resize means that a huge announced length cannot allocate more
    // than the file could fill.
    if (remaining() < length) return false;
    text.resize(length);
    if (!in_.read(text.data(), static_cast<std::streamsize>(length))) return false;
    position_ += length;
    return true;
  }

  bool skip(uint64_t length) {
    // Seeking beyond the end of a file does not fail by itself, so this comparison is what detects
    // data that was cut short.
    if (remaining() < length) return false;
    in_.seekg(static_cast<std::streamoff>(length), std::ios::cur);
    if (!in_) return false;
    position_ += length;
    return true;
  }

 private:
  std::ifstream in_;
  uint64_t size_;
  uint64_t position_ = 0;
};

// The hyperparameters that follow the magic.
std::optional<ModelHparams> read_hparams(Reader& reader) {
  ModelHparams h;
  // The fields are listed in their order on disk, which differs from no other record of it here:
  // reordering the list would silently assign values to the wrong fields.
  for (int32_t* field :
       {&h.n_vocab, &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head, &h.n_audio_layer,
        &h.n_text_ctx, &h.n_text_state, &h.n_text_head, &h.n_text_layer, &h.n_mels, &h.ftype}) {
    if (!reader.read(*field)) return std::nullopt;
  }
  return h;
}

// Later code relies on what passes here: positive dimensions, one width for both halves, and an
// ftype that weight_type_of knows. The order matters inside as well, since the head counts must be
// known to be positive before they serve as divisors.
std::optional<std::string> check_hparams(const ModelHparams& h) {
  const std::array<int32_t, 10> counts = {
      h.n_vocab,    h.n_audio_ctx,  h.n_audio_state, h.n_audio_head, h.n_audio_layer,
      h.n_text_ctx, h.n_text_state, h.n_text_head,   h.n_text_layer, h.n_mels};
  if (std::any_of(counts.begin(), counts.end(), [](int32_t n) { return n <= 0; })) {
    return "a model dimension is not positive";
  }
  if (h.n_vocab < kMinVocab || h.n_vocab > kMaxVocab) {
    return fmt::format("vocabulary size {} is out of range", h.n_vocab);
  }
  // expected_tensors builds the decoder's shapes from the audio width too, so it would describe
  // the wrong tensors if the widths differed.
  if (h.n_text_state != h.n_audio_state) return "encoder and decoder widths differ";
  if (h.n_audio_state % h.n_audio_head != 0 || h.n_text_state % h.n_text_head != 0) {
    return "the width is not divisible by the attention heads";
  }
  if (!weight_type_of(h.ftype)) return fmt::format("unknown weight type {}", h.ftype);
  return std::nullopt;
}

// The ftype must already have passed weight_type_of, because its result is dereferenced without a
// test. check_hparams ensures this on the loading path, and runtime_type_problem tests it itself.
ggml_type type_of(TensorKind kind, const ModelHparams& hparams) {
  ggml_type weight = *weight_type_of(hparams.ftype);
  switch (kind) {
    case TensorKind::F32:
      return GGML_TYPE_F32;
    case TensorKind::Conv:
      return weight == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
    case TensorKind::Weight:
      break;
  }
  return weight;
}

// The encoder's convolutions (ggml_conv_1d) unfold their input with an
// im2col into f16, whose CPU kernel takes an f16 convolution kernel and
// aborts the process on any other. ggml has no query for this, so it is
// stated here.
constexpr ggml_type kConvTypeTheCpuRuns = GGML_TYPE_F16;

// Whether the CPU backend can multiply by weights of that type and look up
// rows of the token embedding in it: a dot product, a conversion of the
// activations into the dot product's type, and a conversion of rows to f32
// (f32 rows are copied as they are).
bool cpu_runs_weights_of(ggml_type type) {
  const auto* traits = ggml_get_type_traits_cpu(type);
  // The dot product is tested first, as its companion type is only of use when there is such a
  // kernel.
  return traits->vec_dot && ggml_get_type_traits_cpu(traits->vec_dot_type)->from_float &&
         (type == GGML_TYPE_F32 || ggml_get_type_traits(type)->to_float);
}

std::string stored_as(ggml_type type) {
  if (type == GGML_TYPE_F32) return "its weights are stored as 32-bit floats";
  return fmt::format("its weights are stored as {} values", ggml_type_name(type));
}

// The bytes the loader allocates for the weights before it reads any.
std::optional<uint64_t> expected_weight_bytes(const ModelHparams& hparams) {
  uint64_t total = 0;
  // A single impossible shape makes the whole sum none, which check_model_file reports the same
  // way as a total that is too large.
  for (const auto& tensor : expected_tensors(hparams)) {
    auto bytes = tensor_bytes(type_of(tensor.kind, hparams), tensor.ne);
    if (!bytes) return std::nullopt;
    total += *bytes;  // at most a few thousand tensors of at most 2^44 bytes each
  }
  return total;
}

std::optional<std::string> check_filters_and_vocab(Reader& reader, const ModelHparams& hparams) {
  int32_t n_mel = 0, n_fft = 0;
  if (!reader.read(n_mel) || !reader.read(n_fft)) return "the file ends in the mel filters";
  // Comparing with the already checked header also bounds the product below: with 80 mels the
  // filters take 4 * 80 * 201 = 64320 bytes.
  if (n_mel != hparams.n_mels || n_fft != kMelFftBins)
    return "the mel filters do not fit the model";
  if (!reader.skip(uint64_t{4} * static_cast<uint64_t>(n_mel) * static_cast<uint64_t>(n_fft))) {
    return "the file ends in the mel filters";
  }
  int32_t words = 0;
  if (!reader.read(words)) return "the file ends in the vocabulary";
  // A list shorter than n_vocab is accepted; only a longer one is refused.
  if (words > hparams.n_vocab) return "the vocabulary is larger than announced";
  for (int32_t i = 0; i < words; ++i) {
    uint32_t length = 0;
    // Each word takes at least the four bytes of its length, so the file size limits how often
    // this loop can run, whatever count was announced.
    if (!reader.read(length) || !reader.skip(length)) return "the file ends in the vocabulary";
  }
  return std::nullopt;
}

// The loader allocates every tensor before it reads the records, and frees
// none of it when a record then proves wrong; so every record is checked here
// the way the loader checks it, and every tensor must be there exactly once.
std::optional<std::string> check_tensor_records(Reader& reader, const ModelHparams& hparams) {
  // Holds the tensors not yet seen, by name. Each good record erases its entry, so a second record
  // of the same name is no longer found and counts as repeated, and whatever is left at the end is
  // missing.
  std::map<std::string, std::pair<ggml_type, std::vector<int64_t>>> missing;
  for (auto& tensor : expected_tensors(hparams)) {
    // Padding both sides to four dimensions lets shapes be compared directly: {384} becomes {384,
    // 1, 1, 1}, which matches a record that announces one dimension of 384 or two of 384 and 1.
    tensor.ne.resize(kMaxDims, 1);
    missing.emplace(tensor.name, std::pair(type_of(tensor.kind, hparams), tensor.ne));
  }
  // The records are read until the file is used up, so stray bytes after the last tensor are taken
  // for another record and make the check fail.
  while (reader.remaining() > 0) {
    int32_t n_dims = 0, name_length = 0, type = 0;
    if (!reader.read(n_dims) || !reader.read(name_length) || !reader.read(type)) {
      return "the file ends in a tensor record";
    }
    // These limits must hold before the values are used: n_dims bounds the writes into ne, and a
    // negative name_length would turn into a huge unsigned length.
    if (n_dims < 1 || n_dims > kMaxDims || name_length < 1 || name_length > kMaxTensorName ||
        !is_usable_type(type)) {
      return "a tensor record is malformed";
    }
    std::vector<int64_t> ne(kMaxDims, 1);
    for (int32_t i = 0; i < n_dims; ++i) {
      int32_t value = 0;
      if (!reader.read(value)) return "the file ends in a tensor record";
      ne[static_cast<size_t>(i)] = value;
    }
    std::string name;
    if (!reader.read_text(static_cast<uint64_t>(name_length), name)) {
      return "the file ends in a tensor record";
    }
    auto found = missing.find(name);
    if (found == missing.end()) return fmt::format("unknown or repeated tensor '{}'", name);
    const auto& [expected_type, expected_ne] = found->second;
    if (ne != expected_ne) return fmt::format("tensor '{}' has the wrong shape", name);
    // The loader's own test: the stored type must give the tensor's size.
    uint64_t elements = element_count(ne);
    auto bytes = tensor_bytes(expected_type, expected_ne);
    // The stored type supplies the block's bytes and the expected type its elements. For 384 f32
    // values, a record stored as f32 gives 384 * 4 / 1 = 1536 and fits, while one stored as f16
    // gives 768 and is refused.
    if (!bytes || elements * ggml_type_size(static_cast<ggml_type>(type)) /
                          static_cast<uint64_t>(ggml_blck_size(expected_type)) !=
                      *bytes) {
      return fmt::format("tensor '{}' has the wrong type", name);
    }
    // The next record begins right after the data, so the skip must cover exactly the expected
    // bytes.
    if (!reader.skip(*bytes)) return fmt::format("tensor '{}' is cut short", name);
    missing.erase(found);
  }
  if (!missing.empty()) return fmt::format("tensor '{}' is missing", missing.begin()->first);
  return std::nullopt;
}

}  // namespace

// Names, shapes and kinds must agree with what whisper.cpp creates, since both the size estimate
// and the record check rest on this list. Its order does not matter to either. An encoder layer
// adds 9 + 6 = 15 tensors and a decoder layer 9 + 9 + 6 = 24, so four layers of each give 7 + 60 +
// 4 + 96 = 167.
std::vector<TensorLayout> expected_tensors(const ModelHparams& h) {
  std::vector<TensorLayout> tensors;
  // The width is widened to 64 bits so that 4 * s below cannot overflow.
  const int64_t s = h.n_audio_state;
  auto add = [&](std::string name, std::vector<int64_t> ne, TensorKind kind) {
    tensors.push_back({std::move(name), std::move(ne), kind});
  };
  // Adds one attention block with its layer norm. The key projection has no bias, so listing one
  // would make every valid file fail as incomplete.
  auto attention = [&](const std::string& prefix, const std::string& attn) {
    std::string ln = attn == "attn" ? "attn_ln" : "cross_attn_ln";
    add(prefix + "." + ln + ".weight", {s}, TensorKind::F32);
    add(prefix + "." + ln + ".bias", {s}, TensorKind::F32);
    add(prefix + "." + attn + ".query.weight", {s, s}, TensorKind::Weight);
    add(prefix + "." + attn + ".query.bias", {s}, TensorKind::F32);
    add(prefix + "." + attn + ".key.weight", {s, s}, TensorKind::Weight);
    add(prefix + "." + attn + ".value.weight", {s, s}, TensorKind::Weight);
    add(prefix + "." + attn + ".value.bias", {s}, TensorKind::F32);
    add(prefix + "." + attn + ".out.weight", {s, s}, TensorKind::Weight);
    add(prefix + "." + attn + ".out.bias", {s}, TensorKind::F32);
  };
  auto mlp = [&](const std::string& prefix) {
    add(prefix + ".mlp_ln.weight", {s}, TensorKind::F32);
    add(prefix + ".mlp_ln.bias", {s}, TensorKind::F32);
    add(prefix + ".mlp.0.weight", {s, 4 * s}, TensorKind::Weight);
    add(prefix + ".mlp.0.bias", {4 * s}, TensorKind::F32);
    add(prefix + ".mlp.2.weight", {4 * s, s}, TensorKind::Weight);
    add(prefix + ".mlp.2.bias", {s}, TensorKind::F32);
  };

  add("encoder.positional_embedding", {s, h.n_audio_ctx}, TensorKind::F32);
  add("encoder.conv1.weight", {3, h.n_mels, s}, TensorKind::Conv);
  // The convolution biases are two-dimensional, {1, s}; written as {s} they would pad to {s, 1, 1,
  // 1} and not match.
  add("encoder.conv1.bias", {1, s}, TensorKind::F32);
  add("encoder.conv2.weight", {3, s, s}, TensorKind::Conv);
  add("encoder.conv2.bias", {1, s}, TensorKind::F32);
  add("encoder.ln_post.weight", {s}, TensorKind::F32);
  add("encoder.ln_post.bias", {s}, TensorKind::F32);
  for (int i = 0; i < h.n_audio_layer; ++i) {
    std::string prefix = "encoder.blocks." + std::to_string(i);
    attention(prefix, "attn");
    mlp(prefix);
  }
  add("decoder.positional_embedding", {s, h.n_text_ctx}, TensorKind::F32);
  // The embedding has the model's weight type, which is why cpu_runs_weights_of also asks for a
  // conversion of rows to f32.
  add("decoder.token_embedding.weight", {s, h.n_vocab}, TensorKind::Weight);
  add("decoder.ln.weight", {s}, TensorKind::F32);
  add("decoder.ln.bias", {s}, TensorKind::F32);
  for (int i = 0; i < h.n_text_layer; ++i) {
    std::string prefix = "decoder.blocks." + std::to_string(i);
    attention(prefix, "attn");
    attention(prefix, "cross_attn");
    mlp(prefix);
  }
  return tensors;
}

std::optional<std::string> runtime_type_problem(const ModelHparams& hparams) {
  if (!weight_type_of(hparams.ftype)) {
    return fmt::format("its weights are stored in an unknown type {}", hparams.ftype);
  }
  ggml_type weight = type_of(TensorKind::Weight, hparams);
  // An all-f32 model fails on the first test, because its convolution kernels are f32 as well. A
  // Q5_0 model has f16 kernels and depends on the second test alone.
  if (type_of(TensorKind::Conv, hparams) != kConvTypeTheCpuRuns || !cpu_runs_weights_of(weight)) {
    return stored_as(weight);
  }
  return std::nullopt;
}

// Reads just 48 bytes: the magic and eleven 32-bit fields. None therefore does not prove that the
// file is complete or even a model.
std::optional<std::string> check_model_runnable(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  Reader reader(path, size);
  uint32_t magic = 0;
  if (!reader.is_open() || !reader.read(magic) || magic != kGgmlMagic) return std::nullopt;
  auto hparams = read_hparams(reader);
  if (!hparams) return std::nullopt;
  return runtime_type_problem(*hparams);
}

// The checks run from cheap to costly, and each relies on the ones before it. The tensor list in
// particular is built only once the dimensions and the layer count are plausible.
std::optional<std::string> check_model_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return "cannot read the file: " + ec.message();
  Reader reader(path, size);
  if (!reader.is_open()) return "cannot open the file";

  uint32_t magic = 0;
  if (!reader.read(magic) || magic != kGgmlMagic) return "not a GGML model file (bad magic)";
  auto header = read_hparams(reader);
  if (!header) return "the file ends in its header";
  const ModelHparams& h = *header;
  if (auto problem = check_hparams(h)) return problem;
  // Every block holds at least two f32 vectors of the width: a bound on the
  // layers before their tensors are even listed.
  uint64_t layer_floor = 8 * static_cast<uint64_t>(h.n_audio_state);
  bool too_many_layers =
      (static_cast<uint64_t>(h.n_audio_layer) + static_cast<uint64_t>(h.n_text_layer)) *
          layer_floor >
      size;
  auto weights = too_many_layers ? std::nullopt : expected_weight_bytes(h);
  // This compares the weights alone with the whole file; the filters, vocabulary and record
  // headers need room as well, and a shortage there shows up in the checks below.
  if (!weights || *weights > size) {
    return fmt::format("the header announces more weights than the file's {} bytes hold", size);
  }
  if (auto problem = check_filters_and_vocab(reader, h)) return problem;
  return check_tensor_records(reader, h);
}

}  // namespace vantiro::transcribe
