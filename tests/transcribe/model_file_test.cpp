/*
 * Checks that a damaged speech model is refused with a reason before the whisper library gets to
 * read it. A small valid model is generated in memory, a copy has one thing changed, and the copy
 * is written to disk and passed to the checks and the loader. One check judges whether the file is
 * sound, the other whether the CPU engine can run its weight type. The loader must agree with
 * both, and its cannot_run flag tells the second kind of refusal from the first.
 */
#include "transcribe/model_file.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "support/temp_home.hpp"
#include "support/tiny_whisper_model.hpp"
#include "transcribe/engine.hpp"

namespace vantiro::test {
namespace {

namespace fs = std::filesystem;

// Offsets of the header's fields in the file.
constexpr size_t kVocab = 4, kAudioState = 12, kAudioHead = 16, kAudioCtx = 8, kAudioLayers = 20,
                 kTextState = 28, kMels = 40, kFtype = 44, kFilterBins = 52;

// Overwrites four bytes in place, in the byte order of the machine. The string does not grow, so
// offset + 4 must lie within it.
void put_i32(std::string& bytes, size_t offset, int32_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Where the record of the named tensor starts: its name follows three
// integers and its dimensions.
size_t record_of(const std::string& bytes, const std::string& name, int dims) {
  // The 12 bytes are the number of dimensions at +0, the length of the name at +4 and the tensor
  // type at +8; the dimensions follow from +12, four bytes each. With 2 dimensions the record
  // starts 20 bytes before the name. The name has to occur in the bytes, and its first occurrence
  // is taken, so it must not be part of an earlier name.
  return bytes.find(name) - 12 - 4 * static_cast<size_t>(dims);
}

class ModelFileCheck : public ::testing::Test {
 protected:
  // Each call uses the same path, so a test that writes twice cannot go on using the first
  // content.
  fs::path write(const std::string& bytes) {
    auto path = home.root() / "model.bin";
    write_file(path, bytes);
    return path;
  }

  TempHome home;
  // Constant, so that each case has to damage a copy and no case can affect the next.
  const std::string valid = tiny_whisper_model(phrase_model("fine"));
};

TEST_F(ModelFileCheck, AcceptsAWellFormedModel) {
  auto path = write(valid);
  EXPECT_EQ(transcribe::check_model_file(path), std::nullopt);
  EXPECT_EQ(transcribe::check_model_runnable(path), std::nullopt);
  auto loaded = transcribe::load_model_file(path);
  EXPECT_TRUE(loaded.context) << loaded.error;
  EXPECT_FALSE(loaded.cannot_run);
}

// The CPU engine's convolutions need f16 kernels, which only an all-f32
// model lacks; every whole-model type the library knows has CPU kernels for
// its matrices.
TEST(RuntimeTypes, FollowTheWholeModelType) {
  struct Case {
    int32_t ftype;
    std::optional<std::string> problem;
  };
  // The thousands hold the quantization version and the rest is the type: 1007 is type 7 with
  // version 1, and 1000 is type 0, which is refused just like a plain 0.
  const Case cases[] = {
      {0, "its weights are stored as 32-bit floats"},
      {1, std::nullopt},     // f16
      {2, std::nullopt},     // q4_0
      {7, std::nullopt},     // q8_0
      {12, std::nullopt},    // q4_k
      {15, std::nullopt},    // iq2_xxs
      {24, std::nullopt},    // bf16
      {1007, std::nullopt},  // q8_0 with a quantization version
      {1000, "its weights are stored as 32-bit floats"},
      {5, "its weights are stored in an unknown type 5"},
      {-1, "its weights are stored in an unknown type -1"},
  };
  for (const auto& c : cases) {
    // Nothing but ftype is set, so the answer cannot depend on the sizes in the header.
    transcribe::ModelHparams hparams;
    hparams.ftype = c.ftype;
    EXPECT_EQ(transcribe::runtime_type_problem(hparams), c.problem) << "ftype " << c.ftype;
  }
}

// The file is well formed, so the full check has no objection and the refusal comes from the
// weight type. The loader repeats the text of the runnable check and sets cannot_run, which stays
// false for a broken file.
TEST_F(ModelFileCheck, AnAllF32ModelIsSoundButRefusedBeforeTheLibraryLoadsIt) {
  TinyModelSpec spec = phrase_model("never heard");
  spec.weight_type = WeightType::F32;
  auto path = write(tiny_whisper_model(spec));
  EXPECT_EQ(transcribe::check_model_file(path), std::nullopt);
  EXPECT_EQ(transcribe::check_model_runnable(path), "its weights are stored as 32-bit floats");
  auto loaded = transcribe::load_model_file(path);
  EXPECT_FALSE(loaded.context);
  EXPECT_TRUE(loaded.cannot_run);
  EXPECT_EQ(loaded.error, "its weights are stored as 32-bit floats");
}

TEST_F(ModelFileCheck, AQuantizedModelLoads) {
  TinyModelSpec spec = phrase_model("fine");
  spec.weight_type = WeightType::Q8_0;
  auto path = write(tiny_whisper_model(spec));
  EXPECT_EQ(transcribe::check_model_file(path), std::nullopt);
  EXPECT_EQ(transcribe::check_model_runnable(path), std::nullopt);
  auto loaded = transcribe::load_model_file(path);
  EXPECT_TRUE(loaded.context) << loaded.error;
}

// The header alone decides; what it cannot read is left to the full check.
TEST_F(ModelFileCheck, TheRunnableCheckPassesWhatItCannotRead) {
  // Here nullopt means no objection, not that the model runs. A cut after 20 bytes ends before the
  // weight type, which sits at bytes 44 to 47.
  EXPECT_EQ(transcribe::check_model_runnable(home.root() / "absent.bin"), std::nullopt);
  EXPECT_EQ(transcribe::check_model_runnable(write("just some text")), std::nullopt);
  EXPECT_EQ(transcribe::check_model_runnable(write(valid.substr(0, 20))), std::nullopt);
}

TEST_F(ModelFileCheck, RefusesHostileHeadersBeforeTheLibrarySeesThem) {
  struct Case {
    std::string what;
    std::function<void(std::string&)> mutate;
    // Part of the expected message, since the full text can also carry numbers that depend on the
    // generated model.
    std::string reason;
  };
  // Offsets added to record_of pick a field of that tensor's record: +4 the name length, +8 the
  // type, +12 the first dimension. Cutting at 48 bytes ends the file right after the weight type.
  // The two cases on the mlp.2.bias tensor rely on its record being the last in the file: one cuts
  // the file exactly where it starts, the other appends it a second time.
  const Case cases[] = {
      {"text", [](std::string& b) { b = "just some text"; }, "bad magic"},
      {"GGUF", [](std::string& b) { std::memcpy(b.data(), "GGUF", 4); }, "bad magic"},
      {"empty", [](std::string& b) { b.clear(); }, "bad magic"},
      {"unknown weight type (the library would abort)",
       [](std::string& b) { put_i32(b, kFtype, 5); }, "unknown weight type 5"},
      {"negative weight type", [](std::string& b) { put_i32(b, kFtype, -1); },
       "unknown weight type -1"},
      {"huge width in a small file",
       [](std::string& b) {
         // Both widths are raised together, so they still agree and the size of the announced
         // weights is what remains to be refused.
         put_i32(b, kAudioState, 1 << 20);
         put_i32(b, kTextState, 1 << 20);
       },
       "announces more weights than the file's"},
      {"huge audio context", [](std::string& b) { put_i32(b, kAudioCtx, 1 << 30); },
       "announces more weights"},
      {"widths differ", [](std::string& b) { put_i32(b, kTextState, 32); }, "widths differ"},
      {"vocabulary below the special tokens", [](std::string& b) { put_i32(b, kVocab, 100); },
       "vocabulary size 100 is out of range"},
      {"no mels", [](std::string& b) { put_i32(b, kMels, 0); }, "not positive"},
      {"heads do not divide", [](std::string& b) { put_i32(b, kAudioHead, 3); }, "divisible"},
      {"odd filter bins", [](std::string& b) { put_i32(b, kFilterBins, 202); },
       "mel filters do not fit"},
      {"header only", [](std::string& b) { b.resize(48); }, "announces more weights"},
      {"a billion layers", [](std::string& b) { put_i32(b, kAudioLayers, 1 << 30); },
       "announces more weights"},
      {"cut in the middle", [](std::string& b) { b.resize(b.size() / 2); }, ""},
      {"five dimensions",
       [](std::string& b) { put_i32(b, record_of(b, "encoder.positional_embedding", 2), 5); },
       "malformed"},
      {"unknown tensor type",
       [](std::string& b) { put_i32(b, record_of(b, "encoder.positional_embedding", 2) + 8, 99); },
       "malformed"},
      {"wrong shape",
       [](std::string& b) { put_i32(b, record_of(b, "encoder.positional_embedding", 2) + 12, 8); },
       "tensor 'encoder.positional_embedding' has the wrong shape"},
      {"wrong type",
       [](std::string& b) { put_i32(b, record_of(b, "encoder.conv1.weight", 3) + 8, 0); },
       "tensor 'encoder.conv1.weight' has the wrong type"},
      {"last tensor missing",
       [](std::string& b) { b.resize(record_of(b, "decoder.blocks.0.mlp.2.bias", 1)); },
       "tensor 'decoder.blocks.0.mlp.2.bias' is missing"},
      {"no tensors at all",
       [](std::string& b) { b.resize(record_of(b, "encoder.positional_embedding", 2)); },
       "announces more weights"},
      {"a tensor twice",
       [](std::string& b) { b += b.substr(record_of(b, "decoder.blocks.0.mlp.2.bias", 1)); },
       "unknown or repeated tensor 'decoder.blocks.0.mlp.2.bias'"},
      {"negative name length",
       [](std::string& b) { put_i32(b, record_of(b, "encoder.positional_embedding", 2) + 4, -1); },
       "malformed"},
  };
  for (const auto& c : cases) {
    std::string bytes = valid;
    c.mutate(bytes);
    auto path = write(bytes);
    auto reason = transcribe::check_model_file(path);
    // Must be an ASSERT, because the reason is dereferenced below.
    ASSERT_TRUE(reason) << c.what;
    EXPECT_NE(reason->find(c.reason), std::string::npos) << c.what << ": " << *reason;
    // Loading goes through the same check: the process survives every one.
    auto loaded = transcribe::load_model_file(path);
    EXPECT_FALSE(loaded.context) << c.what;
    EXPECT_EQ(loaded.error, *reason) << c.what;
    // A damaged file counts as failed to load, not as a model this engine cannot run, so the two
    // can be reported differently.
    EXPECT_FALSE(loaded.cannot_run) << c.what;
  }
}

}  // namespace
}  // namespace vantiro::test
