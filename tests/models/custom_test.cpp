/*
 * Checks how a model file chosen by the user gets into the custom folder through add_custom_model.
 * Tests write a small generated Whisper model, or a broken one, to a Downloads folder in the
 * temporary home, add it, and compare the answer, the custom folder's contents and sometimes the
 * log. A refusal must leave the folder without the model and without a partial copy. The last test
 * calls the copying function directly to stage a name clash that the command's own earlier check
 * would have caught.
 */
#include "models/custom.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <set>

#include "lib/error.hpp"
#include "support/in_process_app.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/tiny_whisper_model.hpp"
#include "transcribe/transcriber.hpp"

namespace vantiro::test {
namespace {

namespace fs = std::filesystem;

// The answer when the name is acceptable but the content is not; kWrongName is for a file refused
// by its extension.
constexpr std::string_view kNotLoadable =
    "Not a compatible Whisper GGML/GGUF model — the file failed to load";
constexpr std::string_view kWrongName =
    "Not a compatible Whisper model — expected a whisper.cpp GGML/GGUF file (.bin or .gguf)";

class CustomModels : public ::testing::Test {
 protected:
  fs::path custom() const { return home.data_dir() / "models" / "custom"; }

  // A missing folder reads as an empty set, so a test for nothing left behind holds whether or not
  // the command got as far as creating the folder. Partial copies appear in the set too, as names
  // are not filtered.
  std::set<std::string> custom_folder() const {
    std::set<std::string> names;
    if (!fs::exists(custom())) return names;
    for (const auto& entry : fs::directory_iterator(custom())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  Answer add(const fs::path& path) {
    return process.invoke("add_custom_model", {{"path", path.string()}});
  }

  TempHome home;
  InProcessApp process;
  // Initialised from home, so it must stay declared after it. The folder itself is not created
  // here; tests that use write_tiny_whisper_model make it first.
  fs::path downloads = home.root() / "Downloads";
};

TEST_F(CustomModels, AnAddedModelIsListedActivatedUsedAndDeleted) {
  auto source = downloads / "my-model.bin";
  fs::create_directories(downloads);
  write_tiny_whisper_model(source, phrase_model("custom words work"));
  // Read before the addition, so that the later comparison would notice if the command changed or
  // moved the source.
  auto original = read_file(source);

  auto added = add(source);
  ASSERT_TRUE(added.ok) << added.error();
  EXPECT_EQ(added.value, "custom:my-model.bin");
  EXPECT_EQ(read_file(source), original) << "the source is never changed";
  EXPECT_EQ(custom_folder(), std::set<std::string>{"my-model.bin"});

  auto listed = process.invoke("list_models").value;
  // The four catalogue models come first, which puts the one custom model at index 4.
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[4], (Json{{"id", "custom:my-model.bin"},
                             {"label", "Custom model — added from a local file"},
                             {"size_mb", original.size() >> 20},
                             {"downloaded", true},
                             {"active", false}}));

  ASSERT_TRUE(process.invoke("set_active_model", {{"modelId", "custom:my-model.bin"}}).ok);
  EXPECT_EQ(process.invoke("list_models").value[4]["active"], true);
  // Runs a real transcription with the copied file, which proves that the copy is usable and not
  // merely listed. The expected text is the phrase built into the generated model.
  EXPECT_EQ(transcribe::transcribe_samples(process.app(), "custom:my-model.bin", tone_samples(1.5),
                                           std::nullopt),
            "custom words work");

  ASSERT_TRUE(process.invoke("delete_model", {{"modelId", "custom:my-model.bin"}}).ok);
  EXPECT_TRUE(custom_folder().empty());
  EXPECT_EQ(process.invoke("list_models").value.size(), 4u);
}

TEST_F(CustomModels, ATextFileNamedLikeAModelIsRefusedAndLeavesNothing) {
  LogCapture log;
  write_file(downloads / "fake.bin", "this is not a speech model\n");
  auto answer = add(downloads / "fake.bin");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), kNotLoadable);
  EXPECT_TRUE(custom_folder().empty());
  // The user gets the general message, while the log names the file and the exact cause, and does
  // so once.
  EXPECT_EQ(
      log.matching("custom model rejected (fake.bin): not a GGML model file (bad magic)").size(),
      1u);
}

TEST_F(CustomModels, AHostileHeaderIsRefusedWithoutLoadingIt) {
  // A real header announcing a model of terabytes in a file of a few.
  std::string bytes = tiny_whisper_model(phrase_model("small"));
  // The fields are four bytes wide and the magic number sits at offset 0, so offsets 12 and 28 are
  // the fourth and eighth fields. The rest of the header stays valid: the file gets past the magic
  // check and has to be refused for its announced sizes, 1,073,741,824 for each width.
  int32_t huge = 1 << 30;
  std::memcpy(bytes.data() + 12, &huge, sizeof huge);  // the encoder's width
  std::memcpy(bytes.data() + 28, &huge, sizeof huge);  // the decoder's width
  write_file(downloads / "hostile.bin", bytes);
  EXPECT_EQ(add(downloads / "hostile.bin").error(), kNotLoadable);
  EXPECT_TRUE(custom_folder().empty());
}

// The library loads an all-f32 model, then aborts the process in its first
// transcription: such a model never gets in.
TEST_F(CustomModels, AModelTheEngineCannotRunIsRefusedWithItsReason) {
  LogCapture log;
  TinyModelSpec spec = phrase_model("never heard");
  spec.weight_type = WeightType::F32;
  fs::create_directories(downloads);
  write_tiny_whisper_model(downloads / "f32.bin", spec);
  // Unlike the other load failures, this one tells the user the reason, since the file is a
  // genuine model and the general message would mislead.
  EXPECT_EQ(add(downloads / "f32.bin").error(),
            "Not a compatible Whisper GGML/GGUF model — its weights are stored as 32-bit floats, "
            "which this speech engine cannot run");
  EXPECT_TRUE(custom_folder().empty());
  EXPECT_EQ(log.matching("custom model rejected (f32.bin): its weights are stored as 32-bit floats")
                .size(),
            1u);
  EXPECT_EQ(process.invoke("list_models").value.size(), 4u);
}

TEST_F(CustomModels, ChecksTheNameAndTheSourceBeforeCopying) {
  fs::create_directories(downloads / "folder.bin");
  write_file(downloads / "notes.txt", "text");
  write_file(downloads / "model.bin.partial", "text");
  struct Case {
    std::string path;
    std::string error;
  };
  // The cases fix the order of the checks. A path with a line break is invalid although no such
  // file exists, and notes.txt is refused by name although it does exist. Only a good name gets as
  // far as the file lookup, where a folder counts as not found. With a trailing slash,
  // std::filesystem sees an empty file name, yet the answer must still be the lookup's, quoting
  // the path as given.
  const Case cases[] = {
      {"", "invalid file path"},
      {"/", "invalid file path"},
      {(downloads / "..").string(), "invalid file path"},
      {(downloads / "a\nb.bin").string(), "invalid file path"},
      {(downloads / "my..model.bin").string(), "invalid file path"},
      {(downloads / "notes.txt").string(), std::string(kWrongName)},
      {(downloads / "model.bin.partial").string(), std::string(kWrongName)},
      {(downloads / "folder.bin").string(),
       "file not found: " + (downloads / "folder.bin").string()},
      {(downloads / "folder.bin/").string(),
       "file not found: " + (downloads / "folder.bin/").string()},
      {(downloads / "missing.gguf").string(),
       "file not found: " + (downloads / "missing.gguf").string()},
  };
  for (const auto& c : cases) {
    auto answer = process.invoke("add_custom_model", {{"path", c.path}});
    EXPECT_FALSE(answer.ok) << c.path;
    EXPECT_EQ(answer.error(), c.error) << c.path;
  }
  EXPECT_TRUE(custom_folder().empty());
}

TEST_F(CustomModels, AcceptsUpperCaseExtensions) {
  fs::create_directories(downloads);
  write_tiny_whisper_model(downloads / "model.BIN", phrase_model("upper"));
  write_tiny_whisper_model(downloads / "model.GGUF", phrase_model("upper"));
  // The id and the stored file keep the extension's case as it was in the source.
  EXPECT_EQ(add(downloads / "model.BIN").value, "custom:model.BIN");
  EXPECT_EQ(add(downloads / "model.GGUF").value, "custom:model.GGUF");
  EXPECT_EQ(custom_folder(), (std::set<std::string>{"model.BIN", "model.GGUF"}));
}

TEST_F(CustomModels, NeverReplacesAModelOfTheSameName) {
  fs::create_directories(downloads / "a");
  fs::create_directories(downloads / "b");
  // The two phrases give the files different contents, so the final comparison can tell which one
  // was kept.
  write_tiny_whisper_model(downloads / "a" / "same.bin", phrase_model("first"));
  write_tiny_whisper_model(downloads / "b" / "same.bin", phrase_model("second"));

  ASSERT_TRUE(add(downloads / "a" / "same.bin").ok);
  EXPECT_EQ(add(downloads / "b" / "same.bin").error(),
            "a custom model named 'same.bin' already exists — remove it first");
  EXPECT_EQ(read_file(custom() / "same.bin"), read_file(downloads / "a" / "same.bin"));
}

TEST_F(CustomModels, TwoAdditionsOfOneNameAtOnceLeaveOneModelAndNoCopies) {
  for (const char* dir : {"a", "b", "c"}) {
    fs::create_directories(downloads / dir);
    write_tiny_whisper_model(downloads / dir / "race.bin", phrase_model(dir));
  }
  // All three calls may pass the check for an existing name before any of them finishes, so the
  // final move has to settle the winner. The losers must answer exactly as if they had been
  // refused by the early check, and must remove their own copies.
  std::vector<std::future<Answer>> answers;
  for (const char* dir : {"a", "b", "c"}) {
    answers.push_back(
        std::async(std::launch::async, [this, dir] { return add(downloads / dir / "race.bin"); }));
  }
  int added = 0;
  for (auto& answer : answers) {
    auto got = answer.get();
    if (got.ok) {
      ++added;
    } else {
      EXPECT_EQ(got.error(), "a custom model named 'race.bin' already exists — remove it first");
    }
  }
  EXPECT_EQ(added, 1);
  EXPECT_EQ(custom_folder(), std::set<std::string>{"race.bin"});
}

TEST_F(CustomModels, RemovesItsCopyWhenTheMoveIntoPlaceFails) {
  fs::create_directories(downloads);
  write_tiny_whisper_model(downloads / "late.bin", phrase_model("late"));
  fs::create_directories(custom());
  // Something takes the name after the check: the copy must not replace it.
  auto temporary = custom() / "late.bin.0123456789ab.partial";
  // The source is a valid model, so validation succeeds and the failure can come only from the
  // occupied target name.
  write_file(custom() / "late.bin", "appeared meanwhile");
  EXPECT_THROW(models::validate_and_copy_custom_model(downloads / "late.bin", temporary,
                                                      custom() / "late.bin", "late.bin"),
               AppError);
  EXPECT_EQ(read_file(custom() / "late.bin"), "appeared meanwhile");
  EXPECT_EQ(custom_folder(), std::set<std::string>{"late.bin"});
}

}  // namespace
}  // namespace vantiro::test
