// The real executable quitting, or killed, while it works: a quit ends a
// running take and every download at once and keeps nothing of them; a take
// killed between its file and its row leaves a file that the next start
// removes.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "audio/wav.hpp"
#include "support/http_client.hpp"
#include "support/model_hub.hpp"
#include "support/temp_home.hpp"
#include "support/tiny_whisper_model.hpp"

namespace vantiro::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kKilled = 128 + 9;  // the exit code RunningApp gives SIGKILL

class DictatingApp : public ::testing::Test {
 protected:
  DictatingApp() {
    audio::write_wav_16k(clip(), tone_samples(1.0));
    write_tiny_whisper_model(home.root() / "phrase.bin", phrase_model("hello world"));
  }

  fs::path clip() const { return home.root() / "clip.wav"; }
  fs::path recordings() const { return home.data_dir() / "recordings"; }

  std::unique_ptr<RunningApp> start(const RunningApp::Environment& extra = {}) {
    RunningApp::Environment environment = {{"TARNWICK_FAKE_MIC", clip().string()}};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return std::make_unique<RunningApp>(home.root().string(), std::vector<std::string>{},
                                        environment);
  }

  // A note with keep_audio on and the model active; answers the note's id.
  std::string prepare(RunningApp& app) {
    app.ok("add_custom_model", {{"path", (home.root() / "phrase.bin").string()}});
    app.ok("set_active_model", {{"modelId", "custom:phrase.bin"}});
    app.ok("set_setting", {{"key", "keep_audio"}, {"value", true}});
    app.ok("set_setting", {{"key", "vad_silence_ms"}, {"value", 0}});
    return app.ok("create_note", {{"title", "Lecture"}, {"content", ""}})["id"];
  }

  TempHome home;
};

TEST_F(DictatingApp, AQuitEndsARecordingTakeAtOnceAndKeepsNothingOfIt) {
  std::string id;
  {
    auto app = start();
    id = prepare(*app);
    app->ok("start_dictation", {{"noteId", id}, {"autoStop", false}});
    ASSERT_TRUE(app->wait_for_output("fake mic: start")) << app->stdout_text();

    kill(app->pid(), SIGTERM);
    // Without the cancel the take would go on to its 300-second cap.
    EXPECT_EQ(app->wait_exit(60s), 0) << app->stdout_text();
    EXPECT_NE(app->stdout_text().find("cancelled=true"), std::string::npos) << app->stdout_text();
  }
  auto again = start();
  EXPECT_EQ(again->ok("list_recordings", {{"noteId", id}}), Json::array());
  EXPECT_TRUE(files_below(recordings()).empty());
}

TEST_F(DictatingApp, AFileLeftByATakeKilledBeforeItsRowIsRemovedAtTheNextStart) {
  std::string id;
  {
    auto app = start({{"VANTIRO_CRASH_AT", "dictation.recording-written"}});
    id = prepare(*app);
    app->ok("start_dictation", {{"noteId", id}, {"autoStop", true}});
    ASSERT_EQ(app->wait_exit(60s), kKilled) << "the point was never reached\n"
                                            << app->stdout_text();
  }
  ASSERT_EQ(files_below(recordings()).size(), 1u);

  auto again = start();
  EXPECT_TRUE(again->wait_for_output("removed a recording file without its row"))
      << again->stdout_text();
  EXPECT_TRUE(files_below(recordings()).empty());
  EXPECT_EQ(again->ok("list_recordings", {{"noteId", id}}), Json::array());
}

// A stalled download would wait 30 s and try twice more; a slow one would run
// to its end.
TEST(QuittingApp, AQuitEndsEveryDownloadAtOnceAndLeavesNoPartialFile) {
  constexpr const char* kRepo = "quit/whisper";
  TempHome home;
  ModelHub hub;
  const std::string bytes(8 * 1024 * 1024, 'w');
  ModelHub::Reply stalled = ModelHub::ok(bytes);
  stalled.stall_after = bytes.size() / 4;
  ModelHub::Reply slow = ModelHub::ok(bytes);
  slow.piece_size = 16 * 1024;
  slow.piece_delay = 100ms;  // about 50 s for the whole file
  hub.serve_file(kRepo, "ggml-tiny.en.bin", {stalled});
  hub.serve_file(kRepo, "ggml-base.en.bin", {slow});
  const fs::path models = home.data_dir() / "models";
  {
    RunningApp app(home.root().string(), {},
                   {{"TARNWICK_MODEL_HUB", hub.base()}, {"TARNWICK_MODEL_REPO", kRepo}});
    auto download = [&](const std::string& id) {
      return std::async(std::launch::async, [&app, id] {
        try {
          app.invoke("download_model", {{"modelId", id}});
        } catch (const std::exception&) {
          // The quit may close the connection before the answer.
        }
      });
    };
    auto tiny = download("tiny.en");
    auto base = download("base.en");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (files_below(models).size() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(files_below(models),
              (std::vector<std::string>{"ggml-base.en.bin.partial", "ggml-tiny.en.bin.partial"}));
    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait_exit(60s), 0) << app.stdout_text();
  }
  EXPECT_TRUE(files_below(models).empty());
  EXPECT_EQ(hub.requests_to("ggml-tiny.en.bin").size(), 1u);
  EXPECT_EQ(hub.requests_to("ggml-base.en.bin").size(), 1u);
}

}  // namespace
}  // namespace vantiro::test
