// The speech-model commands through the real executable, as the page uses
// them: HTTP calls and the page's WebSocket for the progress events.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "lib/hash.hpp"
#include "support/http_client.hpp"
#include "support/model_hub.hpp"
#include "support/temp_home.hpp"
#include "support/tiny_whisper_model.hpp"

namespace vantiro::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Passed to the app through its environment and to the hub in each `serve_file`, so both sides
// must use the same name.
constexpr const char* kRepo = "e2e/whisper";
constexpr const char* kFile = "ggml-base.en.bin";

// The members build on one another in declaration order: the app needs the home's folder and the
// hub's address, the page needs the app's port and token. Reordering them would hand a constructor
// an object that does not exist yet.
class SpeechModelsApp : public ::testing::Test {
 protected:
  SpeechModelsApp()
      : app(home.root().string(), {},
            {{"TARNWICK_MODEL_HUB", hub.base()}, {"TARNWICK_MODEL_REPO", kRepo}}),
        page(app.port(), app.token()) {}

  fs::path models() const { return home.data_dir() / "models"; }

  // The payloads of "model:download-progress" up to and including the final one.
  std::vector<Json> progress_until_the_end() {
    std::vector<Json> events;
    while (true) {
      // The 20 s limit holds for each message, not for the whole download.
      Json message = page.receive(20s);
      if (message.is_discarded()) {
        ADD_FAILURE() << "no final progress event";
        return events;
      }
      // Other events share the socket and are skipped; the default "" also covers messages without
      // an "event" key.
      if (message.value("event", "") != "model:download-progress") continue;
      events.push_back(message["payload"]);
      auto status = events.back()["status"];
      // A cancelled download ends with "error" too, so both outcomes stop the loop.
      if (status == "done" || status == "error") return events;
    }
  }

  Json body_of(const HttpReply& reply) { return Json::parse(reply.body); }

  TempHome home;
  ModelHub hub;
  RunningApp app;
  PageSocket page;
};

TEST_F(SpeechModelsApp, DownloadsWithProgressAndCanBeCancelled) {
  std::string bytes(2 * 1024 * 1024, 'w');
  ModelHub::Reply slow = ModelHub::ok(bytes);
  // 2 MiB in 64 KiB pieces makes 32 pieces; at 25 ms each the transfer lasts about 0.8 s, long
  // enough for progress to be reported on the way.
  slow.piece_size = 64 * 1024;
  slow.piece_delay = 25ms;
  hub.serve_file(kRepo, kFile, {slow});
  hub.serve_checksum(kRepo, ModelHub::checksum_of(kFile, sha256_hex(bytes)));

  auto reply = app.invoke("download_model", {{"modelId", "base.en"}});
  EXPECT_EQ(reply.status, 200u) << reply.body;
  auto events = progress_until_the_end();
  // Fatal, because `events.size() - 2` below would wrap around with fewer than two events.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["status"], "downloading");
  EXPECT_EQ(events.front()["total"], bytes.size());
  EXPECT_EQ(events[events.size() - 2], (Json{{"model_id", "base.en"},
                                             {"downloaded", bytes.size()},
                                             {"total", bytes.size()},
                                             {"status", "verifying"}}));
  // The final event carries zeros, not the byte counts; the full size is last seen in "verifying".
  EXPECT_EQ(events.back(),
            (Json{{"model_id", "base.en"}, {"downloaded", 0}, {"total", 0}, {"status", "done"}}));
  EXPECT_EQ(read_file(models() / kFile), bytes);
  EXPECT_EQ(body_of(app.invoke("list_models"))[1]["downloaded"], true);

  // Again, stalled halfway, and cancelled from the page.
  fs::remove(models() / kFile);
  ModelHub::Reply stalled = ModelHub::ok(bytes);
  // The hub stops after 1 MiB, so the download cannot complete before the cancel arrives.
  stalled.stall_after = bytes.size() / 2;
  hub.serve_file(kRepo, kFile, {stalled});
  // The command answers only when the download ends, so it needs its own thread while this one
  // cancels.
  auto running = std::async(std::launch::async, [&] {
    return app.invoke("download_model", {{"modelId", "base.en"}});
  });
  // The partial file shows that the download is under way; a cancel sent earlier could find
  // nothing to stop.
  while (!fs::exists(models() / (std::string(kFile) + ".partial")))
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(app.invoke("cancel_download", {{"modelId", "base.en"}}).status, 200u);
  auto cancelled = running.get();
  EXPECT_EQ(cancelled.status, 422u);
  EXPECT_EQ(body_of(cancelled), "download cancelled");
  // The first call read up to "done", so this one sees only the second download's events.
  EXPECT_EQ(progress_until_the_end().back()["error"], "download cancelled");
  EXPECT_FALSE(fs::exists(models() / (std::string(kFile) + ".partial")));
  EXPECT_FALSE(fs::exists(models() / kFile));
}

TEST_F(SpeechModelsApp, AddsActivatesAndDeletesACustomModel) {
  auto source = home.root() / "mine.bin";
  // The file has to be a loadable model, since adding one that fails to load is refused, as shown
  // below.
  write_tiny_whisper_model(source, phrase_model("from the app"));
  auto added = app.invoke("add_custom_model", {{"path", source.string()}});
  ASSERT_EQ(added.status, 200u) << added.body;
  EXPECT_EQ(body_of(added), "custom:mine.bin");

  auto listed = body_of(app.invoke("list_models"));
  // Four catalogue entries plus the custom one, which comes last at index 4.
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[4]["id"], "custom:mine.bin");
  EXPECT_EQ(app.invoke("set_active_model", {{"modelId", "custom:mine.bin"}}).status, 200u);
  EXPECT_EQ(body_of(app.invoke("list_models"))[4]["active"], true);
  // The model deleted here is the active one, and the command still succeeds.
  EXPECT_EQ(app.invoke("delete_model", {{"modelId", "custom:mine.bin"}}).status, 200u);
  EXPECT_EQ(body_of(app.invoke("list_models")).size(), 4u);

  write_file(home.root() / "fake.bin", "plain text, not a model");
  auto refused = app.invoke("add_custom_model", {{"path", (home.root() / "fake.bin").string()}});
  EXPECT_EQ(refused.status, 422u);
  EXPECT_EQ(body_of(refused), "Not a compatible Whisper GGML/GGUF model — the file failed to load");
  // Covers both the deleted model and the refused file; `is_empty` throws on a missing path, so
  // the folder itself must remain.
  EXPECT_TRUE(fs::is_empty(models() / "custom"));
}

// Does not use the fixture, which would start the app before the leftovers are in place.
TEST(SpeechModelsStart, RemovesThePartialFilesAnEarlierRunLeft) {
  TempHome home;
  fs::path models = home.data_dir() / "models";
  fs::path download = models / "ggml-tiny.en.bin.partial";
  fs::path copy = models / "custom" / "mine.bin.00ff00ff00ff.partial";
  fs::path model = models / "ggml-base.en.bin";
  for (const auto& file : {download, copy, model}) {
    fs::create_directories(file.parent_path());
    write_file(file, std::string(983'040, 'p'));
    // Backdated so that the files are clearly older than the app's start.
    fs::last_write_time(file, fs::file_time_type::clock::now() - 1h);
  }

  RunningApp app(home.root().string());
  // The files may go at any time after the start, so the test polls for up to 20 s.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  auto removed = [&] { return !fs::exists(download) && !fs::exists(copy); };
  while (!removed() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(removed());
  // Just as old as the other two, but without the ".partial" ending it must stay.
  EXPECT_TRUE(fs::exists(model));
}

}  // namespace
}  // namespace vantiro::test
