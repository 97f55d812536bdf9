#include "diagnostics/self_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "models/catalogue.hpp"
#include "support/in_process_app.hpp"
#include "support/model_hub.hpp"
#include "support/temp_home.hpp"

namespace vantiro::diagnostics {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

struct SelfCheck : ::testing::Test {
  SelfCheck() { unsetenv(std::string(kUpdateUrlVariable).c_str()); }
  ~SelfCheck() override { unsetenv(std::string(kUpdateUrlVariable).c_str()); }

  Json run() {
    auto answer = process.invoke("run_diagnostics");
    EXPECT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value.size(), 7u);
    return answer.value;
  }
  // The one check of that id.
  Json check(const std::string& id) {
    for (const auto& each : run()) {
      if (each["id"] == id) return each;
    }
    ADD_FAILURE() << "no check " << id;
    return {};
  }
  Json status_and_detail(const std::string& id) {
    auto found = check(id);
    return {found["status"], found["detail"]};
  }

  test::TempHome home;
  test::InProcessApp process;
};

TEST_F(SelfCheck, FreshDataFolderGivesSevenChecksInOrder) {
  fs::path notes = home.root() / "Documents" / "Vantiro";
  ASSERT_FALSE(fs::exists(notes));
  auto checks = run();
  std::vector<std::string> ids, labels;
  for (const auto& each : checks) {
    ids.push_back(each["id"]);
    labels.push_back(each["label"]);
    EXPECT_EQ(each.size(), 4u);
  }
  EXPECT_THAT(
      ids, ElementsAre("mic", "model", "data_dir", "notes_dir", "config", "versions", "updater"));
  EXPECT_THAT(labels, ElementsAre("Microphone", "Speech model", "Data folder", "Notes folder",
                                  "Configuration", "Versions", "Update server"));
  EXPECT_EQ(checks[0]["status"], "fail");
  EXPECT_EQ(checks[0]["detail"], "no input devices found — check OS microphone permissions");
  EXPECT_EQ(checks[1]["status"], "warn");
  EXPECT_EQ(checks[1]["detail"],
            "no model selected — dictation is disabled until one is downloaded");
  EXPECT_THAT(checks[2]["detail"].get<std::string>(), StartsWith("data folder writable"));
  EXPECT_THAT(checks[3]["detail"].get<std::string>(), StartsWith("notes folder writable"));
  EXPECT_TRUE(fs::is_directory(notes)) << "a missing folder is created";
  EXPECT_EQ(checks[4]["status"], "pass");
  EXPECT_THAT(checks[4]["detail"].get<std::string>(),
              ::testing::MatchesRegex("[0-9]+ settings valid; database quick_check ok"));
  EXPECT_EQ(checks[5]["status"], "pass");
  EXPECT_TRUE(
      std::regex_match(checks[5]["detail"].get<std::string>(),
                       std::regex("Vantiro 0\\.1\\.0 · vantiro-shell 0\\.1\\.0 · WebView unknown · "
                                  "linux-[a-z0-9_]+ \\((release|debug)\\)")))
      << checks[5]["detail"];
  EXPECT_EQ(checks[6], Json({{"id", "updater"},
                             {"label", "Update server"},
                             {"status", "warn"},
                             {"detail", "no update endpoint configured"}}));
  for (const char* probe : {"Documents/Vantiro/.tarnwick-diag-probe",
                            ".local/share/com.morvale.vantiro/.tarnwick-diag-probe"}) {
    EXPECT_FALSE(fs::exists(home.root() / probe)) << probe;
  }
}

TEST_F(SelfCheck, MicrophoneFromTheCaptureLayer) {
  using Devices = std::vector<InputDevice>;
  struct Case {
    std::function<Devices()> list;
    Json expected;
  };
  const Case cases[] = {
      {[]() -> Devices { throw AppError::msg("ALSA lib: no card"); },
       {"fail", "audio host error: ALSA lib: no card"}},
      // Details are scrubbed: the audio host's error names a file in the home folder.
      {[this]() -> Devices {
         throw AppError::msg("cannot open " + home.root().string() + "/.asoundrc");
       },
       {"fail", "audio host error: cannot open ~/.asoundrc"}},
      {[] { return Devices{}; },
       {"fail", "no input devices found — check OS microphone permissions"}},
      {[] {
         return Devices{{"USB", false}, {"Built-in", true}};
       },
       {"pass", "2 input device(s) found"}},
      {[] {
         return Devices{{"USB", false}};
       },
       {"warn", "1 input device(s) found; no system default set"}},
  };
  auto source = std::make_shared<InputDeviceSource>();
  process.app().manage(source);
  for (const auto& c : cases) {
    source->list = c.list;
    EXPECT_EQ(status_and_detail("mic"), c.expected);
  }
}

TEST_F(SelfCheck, ModelFileSizeDecides) {
  fs::path model = models::custom_models_dir() / "mine.bin";
  test::write_file(model, std::string(1'048'576, 'g'));
  ASSERT_TRUE(process.invoke("set_active_model", {{"modelId", "custom:mine.bin"}}).ok);
  EXPECT_EQ(status_and_detail("model"),
            Json({"fail", "'custom:mine.bin' file is truncated (1048576 bytes) — re-download it"}));
  test::write_file(model, std::string(1'048'577, 'g'));
  EXPECT_EQ(status_and_detail("model"), Json({"pass", "'custom:mine.bin' present (1 MB)"}));
  // A deleted file counts as no model at all.
  fs::remove(model);
  EXPECT_EQ(check("model")["status"], "warn");
}

TEST_F(SelfCheck, BadSettingsRowFailsConfig) {
  auto db = process.app().try_state<db::Db>();
  int64_t rows = 0;
  {
    auto conn = db->lock();
    conn->execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('broken', 'not json')");
    conn->query("SELECT count(*) FROM settings", [&](const db::Row& row) { rows = row.int64(0); });
  }
  EXPECT_EQ(status_and_detail("config"),
            Json({"fail", "1/" + std::to_string(rows) + " settings unreadable; quick_check: ok"}));
}

TEST(ProbeFolder, FreeSpaceThresholds) {
  test::TempHome home;
  constexpr uint64_t kGiB = 1'073'741'824, kMiB = 1'048'576;
  struct Case {
    std::optional<uint64_t> free;
    Json expected;
  };
  const Case cases[] = {
      {2 * kGiB, {"pass", "data folder writable, 2.0 GB free"}},
      {200 * kMiB, {"warn", "data folder writable; 0.2 GB free is getting low"}},
      {200 * kMiB - 1,
       {"fail", "data folder writable, but only 0.2 GB free — recordings and models will fail"}},
      {std::nullopt, {"pass", "data folder writable (free space unknown)"}},
  };
  for (const auto& c : cases) {
    auto result = probe_folder("data_dir", "Data folder", home.root() / "data", "data folder",
                               [&](const fs::path&) { return c.free; });
    EXPECT_EQ(Json({result.status, result.detail}), c.expected);
  }
  EXPECT_TRUE(statvfs_free_space(home.root()).has_value());

  test::write_file(home.root() / "a file", "x");
  auto blocked =
      probe_folder("notes_dir", "Notes folder", home.root() / "a file" / "notes", "notes folder");
  EXPECT_EQ(blocked.status, "fail");
  EXPECT_EQ(blocked.detail,
            "notes folder is not writable — cannot create: Not a directory (os error 20)");
}

TEST(ProbeFolder, NeverFollowsAPlantedLinkAndRemovesOnlyItsOwnFile) {
  test::TempHome home;
  fs::path folder = home.root() / "notes";
  fs::path victim = home.root() / "victim.txt";
  test::write_file(victim, "precious");
  fs::create_directories(folder);
  fs::create_symlink(victim, folder / kProbeFileName);

  auto result = probe_folder("notes_dir", "Notes folder", folder, "notes folder");
  EXPECT_THAT(result.detail, StartsWith("notes folder writable"));
  EXPECT_EQ(test::read_file(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(folder / kProbeFileName)) << "the planted link is not ours to remove";
  EXPECT_THAT(test::files_below(folder), ElementsAre(std::string(kProbeFileName)));
}

struct UpdateServer : SelfCheck {
  void serve(std::vector<test::ModelHub::Reply> replies) {
    hub.serve_file("app", "latest.json", std::move(replies));
    setenv(std::string(kUpdateUrlVariable).c_str(),
           (hub.base() + "/app/resolve/main/latest.json").c_str(), 1);
  }
  test::ModelHub hub;
};

TEST_F(UpdateServer, AnswersOfTheEndpoint) {
  test::ModelHub::Reply missing;
  missing.status = 404;
  missing.body = "not found";
  serve({missing});
  EXPECT_EQ(status_and_detail("updater"),
            Json({"warn", "endpoint answered HTTP 404 — updates aren't live yet"}));

  serve({test::ModelHub::ok(R"({"version":"0.2.0","platforms":{}})")});
  EXPECT_EQ(status_and_detail("updater"), Json({"pass", "manifest reachable and valid JSON"}));

  serve({test::ModelHub::ok("<html>maintenance</html>")});
  EXPECT_EQ(status_and_detail("updater"),
            Json({"warn", "reachable, but the manifest is not valid JSON"}));

  // Nobody listens on the port of a closed server.
  unsigned short closed_port = 0;
  {
    test::ModelHub gone;
    closed_port =
        static_cast<unsigned short>(std::stoi(gone.base().substr(gone.base().rfind(':') + 1)));
  }
  setenv(std::string(kUpdateUrlVariable).c_str(),
         ("http://127.0.0.1:" + std::to_string(closed_port) + "/latest.json").c_str(), 1);
  EXPECT_EQ(status_and_detail("updater"),
            Json({"warn", "not reachable (connection error) — fine while updates aren't live"}));
}

TEST_F(UpdateServer, SilenceIsATimeoutBeforeTheAnswerAndABadManifestAfterIt) {
  // A server that takes the connection and never answers.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  setenv(std::string(kUpdateUrlVariable).c_str(),
         ("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/latest.json").c_str(),
         1);
  EXPECT_EQ(status_and_detail("updater"),
            Json({"warn", "not reachable (timeout) — fine while updates aren't live"}));
  ::close(listener);

  test::ModelHub::Reply stalled = test::ModelHub::ok(R"({"version":"0.2.0"})");
  stalled.stall_after = 4;
  serve({stalled});
  EXPECT_EQ(status_and_detail("updater"),
            Json({"warn", "reachable, but the manifest is not valid JSON"}));
}

}  // namespace
}  // namespace vantiro::diagnostics
