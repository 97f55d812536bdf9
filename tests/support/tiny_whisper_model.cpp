/*
 * Builds a complete model file in memory from a small spec. A spec with segments is first turned
 * into a script of (position, token) picks, which may enlarge the state and text context, so this
 * has to happen before the header fields are filled. The header, mel filters, vocabulary and
 * tensors then go through one Writer in file order. Weights invents the tensor values, either from
 * the script or from a single seeded generator, so the order in which tensors are visited affects
 * the random values.
 */
#include "support/tiny_whisper_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <stdexcept>

#include "transcribe/model_file.hpp"

namespace vantiro::test {
namespace {

using transcribe::ModelHparams;
using transcribe::TensorKind;

// ggml's numbers for the tensor types and the whole-model types.
constexpr int32_t kTypeF32 = 0;
constexpr int32_t kTypeF16 = 1;
constexpr int32_t kTypeQ8_0 = 8;
constexpr int32_t kFtypeAllF32 = 0;
constexpr int32_t kFtypeMostlyF16 = 1;
constexpr int32_t kFtypeMostlyQ8_0 = 7;
constexpr size_t kQ8Block = 32;  // values per q8_0 block: an f16 scale and 32 signed bytes
constexpr int kSampleRate = 16000;
constexpr int kFftSize = 400;
// Scripted decoding: the position direction dominates the token direction.
constexpr float kPositionScale = 100.0f;
// Two equal directions have a dot product of 2. At position p the wanted token therefore scores
// 100 * 4 * 2 = 800 before normalization, while the token wanted at the previous token's own
// position gets only 4 * 4 * 2 = 32.
constexpr float kTokenScale = 4.0f;
constexpr int kFirstScriptToken = 1000;
constexpr int kSpaceToken = 220;

class Writer {
 public:
  // The argument's type decides how many bytes are written, so callers cast to the width the
  // format needs. An uncast size() would write eight bytes on a 64-bit host.
  template <class T>
  void put(T value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));  // the file is little-endian, as is the host
    out_.write(reinterpret_cast<const char*>(bytes), sizeof(T));
  }
  void put_bytes(std::string_view bytes) {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Moves the buffer out, so this is the last call on a Writer.
  std::string take() { return std::move(out_).str(); }

 private:
  std::ostringstream out_;
};

// IEEE half precision, rounded to nearest even; the values here are small.
uint16_t to_half(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  uint32_t sign = (bits >> 16) & 0x8000u;
  // Changes the exponent bias from 127 to 15: 1.0f has 127 stored, becomes 15 here and ends as
  // 0x3C00.
  int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF) - 127 + 15;
  uint32_t mantissa = bits & 0x7FFFFFu;
  if (exponent <= 0) {
    // Below 2^-25, which is half the smallest half-precision subnormal, everything rounds to a
    // signed zero.
    if (exponent < -10) return static_cast<uint16_t>(sign);
    // Subnormals have no implied leading one, so it is made explicit before shifting. For 2^-24
    // the exponent is -9, the shift 23 and the result 1.
    mantissa |= 0x800000u;
    uint32_t shift = static_cast<uint32_t>(14 - exponent);
    uint32_t half = mantissa >> shift;
    uint32_t rest = mantissa & ((1u << shift) - 1);
    uint32_t midpoint = 1u << (shift - 1);
    if (rest > midpoint || (rest == midpoint && (half & 1))) ++half;
    return static_cast<uint16_t>(sign | half);
  }
  if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
  uint32_t half = (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
  uint32_t rest = mantissa & 0x1FFFu;
  // A carry out of the mantissa runs into the exponent, which is the correct next value: 65520
  // goes from 0x7BFF to 0x7C00, infinity.
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1))) ++half;
  return static_cast<uint16_t>(sign | half);
}

// A Slaney-style mel filterbank, as the real models carry.
std::vector<float> mel_filters(int n_mels) {
  constexpr double f_sp = 200.0 / 3;
  constexpr double min_log_hz = 1000.0;
  constexpr double min_log_mel = min_log_hz / f_sp;
  const double logstep = std::log(6.4) / 27.0;
  auto hz_to_mel = [&](double f) {
    return f >= min_log_hz ? min_log_mel + std::log(f / min_log_hz) / logstep : f / f_sp;
  };
  auto mel_to_hz = [&](double m) {
    return m >= min_log_mel ? min_log_hz * std::exp(logstep * (m - min_log_mel)) : f_sp * m;
  };
  const int bins = transcribe::kMelFftBins;
  double low = hz_to_mel(0.0), high = hz_to_mel(kSampleRate / 2.0);
  std::vector<double> edges(static_cast<size_t>(n_mels + 2));
  // Filter i rises from edge i to edge i + 1 and falls to edge i + 2, so 80 filters need 82 edges.
  // They are evenly spaced in mels, not in hertz.
  for (int i = 0; i < n_mels + 2; ++i) edges[i] = mel_to_hz(low + (high - low) * i / (n_mels + 1));
  std::vector<float> filters;
  filters.reserve(static_cast<size_t>(n_mels * bins));
  for (int i = 0; i < n_mels; ++i) {
    double rise = edges[i + 1] - edges[i], fall = edges[i + 2] - edges[i + 1];
    // Makes each triangle's area 1 in hertz, so the wide upper filters do not outweigh the narrow
    // lower ones.
    double norm = 2.0 / (edges[i + 2] - edges[i]);
    for (int k = 0; k < bins; ++k) {
      double frequency = static_cast<double>(k) * kSampleRate / kFftSize;
      // The lower of the two slopes forms the triangle. Outside it one slope is negative, which
      // the clamp below turns into 0. Bins are 16000 / 400 = 40 Hz apart, so k = 25 is 1000 Hz.
      double weight = std::min((frequency - edges[i]) / rise, (edges[i + 2] - frequency) / fall);
      filters.push_back(static_cast<float>(std::max(0.0, weight) * norm));
    }
  }
  return filters;
}

struct SpecialTokens {
  int eot, sot, beg;
  int first_position;  // where the first transcribed token is predicted
};

SpecialTokens special_tokens(bool multilingual) {
  // After [sot] for English-only models, after [sot, language, transcribe]
  // for multilingual ones.
  if (multilingual) return {50257, 50258, 50364, 2};
  return {50256, 50257, 50363, 0};
}

// The decoding script: which token each position's logits must pick.
struct Script {
  std::vector<std::pair<int, int>> picks;  // (position, token), strength 1
  std::map<std::string, int> token_ids;    // scripted text tokens
  int closing_position = 0;                // where the last timestamp is picked
  int positions = 0;                       // positions with a direction of their own
};

// For an English-only model with segments {" a"} and {" b"}, the picks are 50363 at position 0,
// 1000 at 1, 50413 at 2 and 3, 1001 at 4, 51863 at 5 (the closing position) and 50256 at 6, which
// makes 7 positions.
Script make_script(const TinyModelSpec& spec) {
  auto special = special_tokens(spec.multilingual);
  Script script;
  int position = special.first_position;
  auto pick = [&](int token) { script.picks.emplace_back(position++, token); };
  if (spec.multilingual) script.picks.emplace_back(0, special.sot + 1);  // detection picks "en"
  pick(special.beg);                                                     // <|0.00|>
  for (size_t i = 0; i < spec.segments.size(); ++i) {
    for (const auto& text : spec.segments[i]) {
      // A repeated text keeps its first id, so one token can be picked at several positions.
      auto [found, added] = script.token_ids.emplace(
          text, kFirstScriptToken + static_cast<int>(script.token_ids.size()));
      pick(found->second);
    }
    // The boundary is picked twice, once to end this segment and once to start the next. The last
    // segment is ended by the closing timestamp instead.
    if (i + 1 < spec.segments.size()) {
      int boundary = special.beg + 50 * static_cast<int>(i + 1);  // whole seconds
      pick(boundary);
      pick(boundary);
    }
  }
  script.closing_position = position;
  pick(special.beg + 1500);  // <|30.00|>: the window is done
  pick(special.eot);
  script.positions = position;
  return script;
}

std::vector<std::string> vocabulary(int words, const Script& script) {
  std::vector<std::string> vocab;
  vocab.reserve(static_cast<size_t>(words));
  for (int i = 0; i < words; ++i) {
    // Has to be tested first, because 220 is also below 256 and would get a placeholder name.
    if (i == kSpaceToken) {
      vocab.emplace_back(" ");
    } else if (i < 256) {
      vocab.push_back(i >= 33 && i <= 126 ? std::string(1, static_cast<char>(i))
                                          : "<0x" + std::to_string(i) + ">");
    } else {
      vocab.push_back(" t" + std::to_string(i));
    }
  }
  // Scripted texts replace the filler at their ids, so " t1000" gives way to the first one. Every
  // scripted id must be below `words`, since the index is not checked.
  for (const auto& [text, id] : script.token_ids) vocab[static_cast<size_t>(id)] = text;
  return vocab;
}

// Keeps references to the spec and hparams, so both must outlive it.
class Weights {
 public:
  Weights(const TinyModelSpec& spec, const ModelHparams& hparams)
      : spec_(spec), hparams_(hparams), rng_(spec.seed) {}

  std::vector<float> values(const transcribe::TensorLayout& tensor, const Script* script) {
    size_t count = 1;
    for (int64_t n : tensor.ne) count *= static_cast<size_t>(n);
    const std::string& name = tensor.name;
    // The two scripted embeddings take their sizes from hparams and not from tensor.ne, so the two
    // must agree.
    if (script && name == "decoder.token_embedding.weight") return token_embedding(*script);
    if (script && name == "decoder.positional_embedding") return positional_embedding(*script);
    // Comes before the zeroing of decoder blocks. The decoder's final norm needs a weight of 1
    // too: with 0 it would wipe out the scripted directions.
    if (name.ends_with("ln.weight") || name.ends_with("ln_post.weight")) {
      return std::vector<float>(count, 1.0f);
    }
    bool decoder_block = name.starts_with("decoder.blocks.");
    if (name.ends_with(".bias") || (script && decoder_block))
      return std::vector<float>(count, 0.0f);
    // Random weights scaled by the fan-in, so activations stay finite.
    int64_t fan_in =
        tensor.ne.size() > 1 ? tensor.ne[0] * (tensor.ne.size() > 2 ? tensor.ne[1] : 1) : 1;
    // A matrix with 16 inputs draws from -0.25 to 0.25, and a one-dimensional tensor from -1 to 1.
    float range = 1.0f / std::sqrt(static_cast<float>(fan_in));
    std::uniform_real_distribution<float> uniform(-range, range);
    std::vector<float> data(count);
    for (auto& v : data) v = uniform(rng_);
    return data;
  }

 private:
  // Direction of position p: +1 and -1 at 2p and 2p+1, zero mean so that the
  // layer norm keeps it.
  void add_direction(std::vector<float>& row, int position, float scale) const {
    // The row needs at least 2p + 2 entries: position 3 uses 6 and 7. tiny_whisper_model grows the
    // state to ensure this.
    row[static_cast<size_t>(2 * position)] += scale;
    row[static_cast<size_t>(2 * position + 1)] -= scale;
  }

  std::vector<float> token_embedding(const Script& script) const {
    const size_t s = static_cast<size_t>(hparams_.n_text_state);
    std::vector<float> data(s * static_cast<size_t>(hparams_.n_vocab), 0.0f);
    auto add = [&](int token, int position, float strength) {
      std::vector<float> row(s, 0.0f);
      add_direction(row, position, kTokenScale * strength);
      // Adds instead of assigning, so a token picked at several positions carries all their
      // directions.
      for (size_t i = 0; i < s; ++i) data[static_cast<size_t>(token) * s + i] += row[i];
    };
    // At the closing position the timestamp has strength 1 and the end token only 0.8, so the end
    // token wins there only when timestamps are ruled out.
    for (const auto& [position, token] : script.picks) add(token, position, 1.0f);
    // Without timestamps the closing position ends the text instead.
    add(special_tokens(spec_.multilingual).eot, script.closing_position, 0.8f);
    return data;
  }

  std::vector<float> positional_embedding(const Script& script) const {
    const size_t s = static_cast<size_t>(hparams_.n_text_state);
    std::vector<float> data(s * static_cast<size_t>(hparams_.n_text_ctx), 0.0f);
    // Positions after the script keep a zero row.
    for (int p = 0; p < script.positions && 2 * p + 1 < static_cast<int>(s); ++p) {
      std::vector<float> row(s, 0.0f);
      add_direction(row, p, kPositionScale);
      std::copy(row.begin(), row.end(), data.begin() + static_cast<std::ptrdiff_t>(p * s));
    }
    return data;
  }

  const TinyModelSpec& spec_;
  const ModelHparams& hparams_;
  std::mt19937 rng_;
};

int32_t ftype_of(WeightType weight_type) {
  switch (weight_type) {
    case WeightType::F32:
      return kFtypeAllF32;
    case WeightType::Q8_0:
      return kFtypeMostlyQ8_0;
    case WeightType::F16:
      break;
  }
  // F16 leaves the switch to return here. Without a default case, a compiler can still warn about
  // an enumerator that is not handled.
  return kFtypeMostlyF16;
}

// Order matters: F32 tensors stay f32 in every model, and only Weight tensors are quantized. Any
// other kind falls through to f16, even in a Q8_0 model.
int32_t stored_type(TensorKind kind, WeightType weight_type) {
  if (kind == TensorKind::F32 || weight_type == WeightType::F32) return kTypeF32;
  if (kind == TensorKind::Weight && weight_type == WeightType::Q8_0) return kTypeQ8_0;
  return kTypeF16;
}

// Each block of 32 values as its scale (the largest magnitude / 127) and the
// values divided by it, rounded.
void put_q8_0(Writer& out, const std::vector<float>& values) {
  // Reads whole blocks, so the number of values must be a multiple of 32. tiny_whisper_model
  // rounds the state up for this.
  for (size_t block = 0; block < values.size(); block += kQ8Block) {
    float largest = 0.0f;
    for (size_t i = 0; i < kQ8Block; ++i) largest = std::max(largest, std::fabs(values[block + i]));
    const float scale = largest / 127.0f;
    out.put(to_half(scale));
    for (size_t i = 0; i < kQ8Block; ++i) {
      // A block of zeros, as in scripted decoder matrices, has scale 0. Dividing would give NaN,
      // whose conversion to int8_t is undefined. Otherwise the result lies within -127 to 127:
      // with a largest value of 127 the scale is 1 and -40.4 becomes -40.
      const float quantized = scale == 0.0f ? 0.0f : std::round(values[block + i] / scale);
      out.put(static_cast<int8_t>(quantized));
    }
  }
}

void put_values(Writer& out, int32_t type, const std::vector<float>& values) {
  if (type == kTypeQ8_0) return put_q8_0(out, values);
  for (float value : values) {
    if (type == kTypeF16) {
      out.put(to_half(value));
    } else {
      out.put(value);
    }
  }
}

}  // namespace

TinyModelSpec phrase_model(std::string_view phrase) {
  TinyModelSpec spec;
  std::vector<std::string> tokens;
  std::istringstream words{std::string(phrase)};
  for (std::string word; words >> word;) tokens.push_back(" " + word);
  // An empty phrase still adds one segment without tokens, so the model remains scripted and goes
  // straight to its closing timestamp.
  spec.segments.push_back(std::move(tokens));
  return spec;
}

std::string tiny_whisper_model(TinyModelSpec spec) {
  if (spec.text_layers == 2)
    throw std::invalid_argument("two decoder layers mean a distilled model");
  std::optional<Script> script;
  if (!spec.segments.empty()) {
    script = make_script(spec);
    // Two entries per position plus one spare pair, rounded up to a multiple of 8: 7 positions
    // need 16, and 8 need 18, which becomes 24.
    int needed = ((2 * (script->positions + 1) + 7) / 8) * 8;
    spec.state = std::max(spec.state, needed);
    spec.text_ctx = std::max(spec.text_ctx, script->positions + 4);
  }
  if (spec.weight_type == WeightType::Q8_0) {
    const int block = static_cast<int>(kQ8Block);
    // Runs after the script's growth, which may leave a partial block: 24 becomes 32.
    spec.state = (spec.state + block - 1) / block * block;
  }
  // Checked last, because both steps above can change the state.
  if (spec.state % spec.heads != 0) throw std::invalid_argument("state must divide by heads");

  ModelHparams hparams;
  hparams.n_vocab = spec.multilingual ? 51865 : 51864;
  hparams.n_audio_ctx = spec.audio_ctx;
  hparams.n_audio_state = hparams.n_text_state = spec.state;
  hparams.n_audio_head = hparams.n_text_head = spec.heads;
  hparams.n_audio_layer = spec.audio_layers;
  hparams.n_text_ctx = spec.text_ctx;
  hparams.n_text_layer = spec.text_layers;
  hparams.n_mels = 80;
  hparams.ftype = ftype_of(spec.weight_type);

  Writer out;
  out.put(transcribe::kGgmlMagic);
  // The format has no field names, so the order of this list is the file layout.
  for (int32_t value :
       {hparams.n_vocab, hparams.n_audio_ctx, hparams.n_audio_state, hparams.n_audio_head,
        hparams.n_audio_layer, hparams.n_text_ctx, hparams.n_text_state, hparams.n_text_head,
        hparams.n_text_layer, hparams.n_mels, hparams.ftype}) {
    out.put(value);
  }
  out.put(hparams.n_mels);
  out.put(transcribe::kMelFftBins);
  for (float value : mel_filters(hparams.n_mels)) out.put(value);

  // Only the ordinary tokens are written; the loader names the specials.
  const int words = special_tokens(spec.multilingual).eot;
  // The end token is the first special id, so it is also the number of ordinary tokens.
  out.put(static_cast<int32_t>(words));
  for (const auto& word : vocabulary(words, script ? *script : Script{})) {
    out.put(static_cast<uint32_t>(word.size()));
    out.put_bytes(word);
  }

  Weights weights(spec, hparams);
  // Each tensor is written as dimension count, name length, type, dimensions, name and then data,
  // with no padding between them.
  for (const auto& tensor : transcribe::expected_tensors(hparams)) {
    const int32_t type = stored_type(tensor.kind, spec.weight_type);
    out.put(static_cast<int32_t>(tensor.ne.size()));
    out.put(static_cast<int32_t>(tensor.name.size()));
    out.put(type);
    for (int64_t n : tensor.ne) out.put(static_cast<int32_t>(n));
    out.put_bytes(tensor.name);
    put_values(out, type, weights.values(tensor, script ? &*script : nullptr));
  }
  return out.take();
}

void write_tiny_whisper_model(const std::filesystem::path& path, const TinyModelSpec& spec) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  std::string bytes = tiny_whisper_model(spec);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Also catches a failed open, since the stream keeps its error state through the write.
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::vector<float> tone_samples(double seconds) {
  // Part samples are cut off: 0.5 seconds gives 8000.
  std::vector<float> samples(static_cast<size_t>(seconds * kSampleRate));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.1f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 *
                                                    static_cast<double>(i) / kSampleRate));
  }
  return samples;
}

}  // namespace vantiro::test
