/*
 * Checks the model downloader against a local fake hub that can be slow, cut a transfer, stall,
 * redirect or answer with errors. The fixture points a HubConfig with short timeouts at that hub,
 * runs download_model directly or on a second thread, and compares the returned error, the
 * progress events, the hub's request record, the log and the files on disk. Cancelling goes
 * through the Downloads registry that the running download shares with the test. Tests that act
 * during a transfer first wait until the hub or the disk shows that it has begun.
 */
#include "models/download.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "lib/error.hpp"
#include "lib/hash.hpp"
#include "support/in_process_app.hpp"
#include "support/log_capture.hpp"
#include "support/model_hub.hpp"
#include "support/temp_home.hpp"

namespace vantiro::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Reply = ModelHub::Reply;

constexpr const char* kRepo = "test/whisper";
constexpr const char* kFile = "ggml-tiny.en.bin";
// The catalogue's 75 MB as bytes, 78,643,200. The downloader falls back on this figure when the
// hub states no length.
constexpr uint64_t kTinyNominal = 75ull * 1024 * 1024;
constexpr auto kEndBound = 10s;  // generous: the cancel itself ends within 50 ms or so

// The values run 0, 131, 11 and so on, and repeat after 251 bytes. That period does not divide the
// piece sizes used here, so a piece that is lost, repeated or out of place changes the content.
std::string model_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) % 251);
  return bytes;
}

class ModelDownload : public ::testing::Test {
 protected:
  // Short times keep the failure tests quick. Tests that cancel raise the stall timeout or the
  // pause again, so that the cancel and not a timeout ends the download.
  ModelDownload() {
    config.base = hub.base();
    config.repo = kRepo;
    config.first_pause = 20ms;
    config.stall_timeout = 500ms;
    config.connect_timeout = 500ms;
  }

  fs::path models() const { return home.data_dir() / "models"; }
  fs::path model_file() const { return models() / kFile; }

  // Replies are used up one per file request, and the last one repeats: a single failing reply
  // fails every attempt. Without a checksum, whatever checksum answer the hub already had stays in
  // force.
  void serve(std::vector<Reply> replies, std::optional<std::string> checksum) {
    hub.serve_file(kRepo, kFile, std::move(replies));
    if (checksum) hub.serve_checksum(kRepo, ModelHub::checksum_of(kFile, *checksum));
  }

  // Runs the download as the command's job does; answers the error, if any.
  std::optional<std::string> download(const std::string& id = "tiny.en") {
    // Just AppError becomes a returned text. Any other exception escapes and fails the test, or is
    // rethrown by get() when the download runs in the background.
    try {
      models::download_model(process.app(), downloads(), id, config);
    } catch (const AppError& error) {
      return error.display();
    }
    return std::nullopt;
  }
  std::future<std::optional<std::string>> download_in_background() {
    return std::async(std::launch::async, [this] { return download(); });
  }
  // A download with a registry of its own, as after a fresh start.
  std::future<std::optional<std::string>> download_with(models::Downloads& registry,
                                                        const std::string& id) {
    // The id is copied, but the registry is captured by reference and must outlive the returned
    // future.
    return std::async(std::launch::async, [this, &registry, id]() -> std::optional<std::string> {
      try {
        models::download_model(process.app(), registry, id, config);
      } catch (const AppError& error) {
        return error.display();
      }
      return std::nullopt;
    });
  }

  // The app's own registry, shared by download() and the cancel calls. Because it is shared, a
  // second download of one model is noticed and a cancel reaches the running one.
  models::Downloads& downloads() { return *process.app().try_state<models::Downloads>(); }
  std::vector<Json> progress() { return process.events("model:download-progress"); }
  std::vector<Json> progress_with(const std::string& status) {
    std::vector<Json> matching;
    for (auto& event : progress()) {
      if (event["status"] == status) matching.push_back(event);
    }
    return matching;
  }
  // Waits until the hub has seen that many file requests.
  void wait_for_file_requests(size_t count) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (hub.requests_to(kFile).size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    // A failed ASSERT here returns from this helper only, and the calling test goes on to its own
    // checks.
    ASSERT_GE(hub.requests_to(kFile).size(), count);
  }
  // Waits until the partial file holds at least one byte.
  void wait_for_partial_bytes(const std::string& file) {
    fs::path partial = models() / (file + ".partial");
    auto deadline = std::chrono::steady_clock::now() + 20s;
    std::error_code ec;
    // On an error file_size returns the largest possible value, which would pass as more than 0
    // while the file does not exist yet. So the error code has to be tested too, and after the
    // call that sets it.
    while (!(fs::file_size(partial, ec) > 0 && !ec) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_GT(fs::file_size(partial, ec), 0u) << file;
  }
  bool leftovers() const {
    // A refusal may come before the models folder is made, and iterating over a missing folder
    // would throw.
    if (!fs::exists(models())) return false;
    for (const auto& entry : fs::directory_iterator(models())) {
      if (entry.path().extension() == ".partial") return true;
    }
    return false;
  }

  TempHome home;
  InProcessApp process;
  ModelHub hub;
  // Background downloads read this object from their own thread, so a test must finish changing it
  // before it starts one.
  models::HubConfig config;
  LogCapture log;
};

TEST_F(ModelDownload, StreamsVerifiesAndMovesTheFileIntoPlace) {
  const std::string bytes = model_bytes(3 * 1024 * 1024);
  Reply slow;
  slow.body = bytes;
  // 3,145,728 bytes in pieces of 102,400 make 31 pieces, so the transfer takes about 930 ms. That
  // leaves room for several events at 150 ms spacing.
  slow.piece_delay = 30ms;  // about a second in all
  slow.piece_size = 100 * 1024;
  serve({slow}, sha256_hex(bytes));

  EXPECT_EQ(download(), std::nullopt);
  EXPECT_EQ(read_file(model_file()), bytes);
  EXPECT_FALSE(leftovers());

  auto events = process.timed_events("model:download-progress");
  // Two "downloading" events at least, then "verifying" and "done". This also keeps the size() - 2
  // below from wrapping round.
  ASSERT_GE(events.size(), 4u);
  auto verifying = events[events.size() - 2].payload;
  EXPECT_EQ(verifying, (Json{{"model_id", "tiny.en"},
                             {"downloaded", bytes.size()},
                             {"total", bytes.size()},
                             {"status", "verifying"}}));
  EXPECT_EQ(events.back().payload,
            (Json{{"model_id", "tiny.en"}, {"downloaded", 0}, {"total", 0}, {"status", "done"}}));
  // "downloading" events: growing counts, at least 150 ms apart.
  uint64_t last_count = 0;
  // Adding 2 to i, rather than subtracting 2 from the unsigned size, leaves out the last two
  // events without a risk of underflow. Starting from 0, the strict comparison also demands that
  // the first event reports some bytes.
  for (size_t i = 0; i + 2 < events.size(); ++i) {
    const auto& event = events[i].payload;
    EXPECT_EQ(event["status"], "downloading");
    EXPECT_EQ(event["total"], bytes.size());
    EXPECT_GT(event["downloaded"].get<uint64_t>(), last_count);
    last_count = event["downloaded"].get<uint64_t>();
    if (i > 0) {
      EXPECT_GE(events[i].at - events[i - 1].at, 150ms);
    }
  }

  auto checksum = hub.requests_to("/paths-info/main");
  // The checksum is looked up once per download, and the request names the one file it needs.
  ASSERT_EQ(checksum.size(), 1u);
  EXPECT_EQ(Json::parse(checksum[0].body), (Json{{"paths", {kFile}}}));
  for (const auto& request : hub.requests()) EXPECT_EQ(request.user_agent, "Vantiro/0.1.0");
  EXPECT_EQ(
      log.matching("downloaded ggml-tiny.en.bin (3145728 bytes, sha256 " + sha256_hex(bytes) + ")")
          .size(),
      1u);
}

TEST_F(ModelDownload, DownloadsUnverifiedWhenTheHubHasNoChecksum) {
  const std::string bytes = model_bytes(1000);
  Reply empty_list, null_lfs, failing, not_json;
  empty_list.body = "[]";
  null_lfs.body = R"([{"path": "ggml-tiny.en.bin", "lfs": null}])";
  failing.status = 500;
  not_json.body = "<html>";
  // Four ways of having no checksum: no entry for the file, an entry without one, a server error
  // and a body that is not JSON. None of them may fail the download; each leaves one warning.
  for (const auto& checksum_reply : {empty_list, null_lfs, failing, not_json}) {
    // A fresh capture for each pass, because the fixture's log would add up the warnings of
    // earlier passes.
    LogCapture attempt_log;
    // Without this, a later pass could find the right bytes left by the one before.
    fs::remove(model_file());
    hub.serve_checksum(kRepo, checksum_reply);
    serve({ModelHub::ok(bytes)}, std::nullopt);
    EXPECT_EQ(download(), std::nullopt) << checksum_reply.body;
    EXPECT_EQ(read_file(model_file()), bytes);
    EXPECT_EQ(attempt_log
                  .matching("could not fetch checksum metadata for ggml-tiny.en.bin; download will "
                            "not be verified")
                  .size(),
              1u);
  }
}

TEST_F(ModelDownload, MatchesAnUpperCaseChecksumAndStatesTheNominalSizeWithoutALength) {
  const std::string bytes = model_bytes(5000);
  Reply unstated;
  unstated.body = bytes;
  unstated.content_length = false;
  std::string upper = sha256_hex(bytes);
  // The cast to unsigned char is required, as toupper is undefined for negative values. Digits
  // pass through unchanged.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  serve({unstated}, upper);

  EXPECT_EQ(download(), std::nullopt);
  EXPECT_EQ(read_file(model_file()), bytes);
  auto verifying = progress_with("verifying");
  ASSERT_EQ(verifying.size(), 1u);
  EXPECT_EQ(verifying[0]["downloaded"], bytes.size());
  // The 5,000 bytes fall far below the catalogue size shown as total, yet the file is accepted
  // because its checksum matches.
  EXPECT_EQ(verifying[0]["total"], kTinyNominal);
}

TEST_F(ModelDownload, RetriesAMismatchTwiceWithGrowingPausesThenFails) {
  config.first_pause = 2s;  // the real pauses: 2 s, then 4 s
  const std::string bytes = model_bytes(2000);
  // This one reply is repeated, so all three attempts receive the same wrong content.
  serve({ModelHub::ok("corrupted in transit")}, sha256_hex(bytes));

  auto error = download();
  std::string expected = "checksum mismatch for ggml-tiny.en.bin (expected " + sha256_hex(bytes) +
                         ", got " + sha256_hex("corrupted in transit") +
                         ") — the download may be corrupted, please retry";
  EXPECT_EQ(error, expected);
  auto attempts = hub.requests_to(kFile);
  // One attempt and two retries. The times are taken when requests reach the hub, and only lower
  // bounds are checked, so a slow machine cannot fail the test.
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_GE(attempts[1].at - attempts[0].at, 2s);
  EXPECT_GE(attempts[2].at - attempts[1].at, 4s);
  for (int attempt : {1, 2, 3}) {
    EXPECT_EQ(
        log.matching("download attempt " + std::to_string(attempt) + " failed: checksum mismatch")
            .size(),
        1u);
  }
  EXPECT_FALSE(fs::exists(model_file()));
  EXPECT_FALSE(leftovers());
  EXPECT_EQ(progress_with("verifying").size(), 3u);
  // The last event carries the same text that the caller gets, with both counts reset to zero.
  EXPECT_EQ(progress().back(), (Json{{"model_id", "tiny.en"},
                                     {"downloaded", 0},
                                     {"total", 0},
                                     {"status", "error"},
                                     {"error", expected}}));
}

TEST_F(ModelDownload, RetriesFailedTransfersAndLeavesNoPartialFile) {
  const std::string bytes = model_bytes(300'000);
  Reply cut, stalled, missing;
  cut.body = bytes;
  cut.close_after = 1000;
  stalled.body = bytes;
  stalled.stall_after = 1000;
  missing.status = 404;
  struct Case {
    Reply failure;
    std::string error_start;
  };
  // Just the start of each message is compared, because the 404 text goes on with a port that
  // differs from hub to hub. The first number is the 300,000 bytes of the body less the 1,000
  // sent; the 500 ms is the fixture's stall timeout.
  const Case cases[] = {
      {cut, "network error: transfer closed with 299000 bytes remaining"},
      {stalled, "network error: the transfer stalled: no data for 500 ms"},
      {missing, "network error: HTTP status 404 for url (http://127.0.0.1:"},
  };
  for (const auto& c : cases) {
    // Fails every time: the third failure is the answer.
    ModelHub failing_hub;
    config.base = failing_hub.base();
    failing_hub.serve_file(kRepo, kFile, {c.failure});
    auto error = download();
    ASSERT_TRUE(error) << c.error_start;
    EXPECT_TRUE(error->starts_with(c.error_start)) << *error;
    EXPECT_EQ(failing_hub.requests_to(kFile).size(), 3u) << c.error_start;
    EXPECT_FALSE(leftovers()) << c.error_start;

    // Fails once: the next attempt succeeds.
    ModelHub flaky_hub;
    config.base = flaky_hub.base();
    flaky_hub.serve_file(kRepo, kFile, {c.failure, ModelHub::ok(bytes)});
    flaky_hub.serve_checksum(kRepo, ModelHub::checksum_of(kFile, sha256_hex(bytes)));
    EXPECT_EQ(download(), std::nullopt) << c.error_start;
    EXPECT_EQ(read_file(model_file()), bytes);
    // The next case starts without a finished model, so its success cannot rest on this file.
    fs::remove(model_file());
  }
}

TEST_F(ModelDownload, GivesUpOnAHubThatNeverAnswersTheConnection) {
  UnansweringPort silent;
  config.base = "http://127.0.0.1:" + std::to_string(silent.port());
  config.connect_timeout = 300ms;
  auto error = download();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("network error: ")) << *error;
  // Leaves out the first letter to match both "Timeout" and "timeout".
  EXPECT_NE(error->find("imeout"), std::string::npos) << *error;
}

TEST_F(ModelDownload, RefusesAFileLargerThanTheCap) {
  // With a stated length the file can be refused by its full size, hence the 10,000 in the first
  // message. Without one, the downloader knows only that the bytes received have passed 4,096, and
  // says so.
  config.byte_cap = 4096;
  Reply stated, unstated;
  stated.body = unstated.body = model_bytes(10'000);
  unstated.content_length = false;
  serve({stated}, std::nullopt);
  EXPECT_EQ(download(), "network error: the file is larger than expected (10000 bytes)");
  serve({unstated}, std::nullopt);
  EXPECT_EQ(download(), "network error: the file is larger than expected (over 4096 bytes)");
  EXPECT_FALSE(leftovers());
}

TEST_F(ModelDownload, TalksToTheHubOnlyOverHttpsExceptOnLoopback) {
  config.base = "http://example.com";
  EXPECT_EQ(download(), "network error: the model hub address must use https: http://example.com");

  // A redirect never downgrades to http, not even from a loopback hub.
  config.base = hub.base();
  Reply redirect;
  redirect.status = 302;
  // The target is on the same loopback hub and has a file ready to serve. So the missing request
  // below shows that the redirect was not followed, and not that it led nowhere.
  redirect.location = hub.base() + "/elsewhere/" + kFile;
  serve({redirect}, std::nullopt);
  hub.serve_file("elsewhere", kFile, {ModelHub::ok("bytes")});
  auto error = download();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("network error: ")) << *error;
  EXPECT_TRUE(hub.requests_to("/elsewhere/" + std::string(kFile)).empty());
  EXPECT_FALSE(fs::exists(model_file()));
}

TEST_F(ModelDownload, CancelStopsATransferAtOnceAndRemovesThePartialFile) {
  const std::string bytes = model_bytes(200'000);
  Reply stalled;
  stalled.body = bytes;
  stalled.stall_after = 50'000;
  // The second reply is for the download after the cancel. If the cancelled one made another
  // attempt, it would take this reply and succeed.
  serve({stalled, ModelHub::ok(bytes)}, std::nullopt);
  // Far longer than the bound checked below, so a quick end can come only from the cancel.
  config.stall_timeout = 60s;

  auto running = download_in_background();
  wait_for_file_requests(1);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // A request at the hub does not mean that the file exists yet. Waiting for it makes the later
  // check for leftovers meaningful.
  while (!fs::exists(models() / (std::string(kFile) + ".partial")) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  auto cancelled_at = std::chrono::steady_clock::now();
  models::cancel_download(downloads(), "tiny.en");
  EXPECT_EQ(running.get(), "download cancelled");
  // A stalled transfer would hold on for a minute; the cancel ends it.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 5s);
  EXPECT_EQ(hub.requests_to(kFile).size(), 1u) << "no further attempt";
  EXPECT_FALSE(leftovers());
  EXPECT_EQ(progress().back(), (Json{{"model_id", "tiny.en"},
                                     {"downloaded", 0},
                                     {"total", 0},
                                     {"status", "error"},
                                     {"error", "download cancelled"}}));

  // The id is free again.
  EXPECT_EQ(download(), std::nullopt);
  EXPECT_EQ(read_file(model_file()), bytes);
}

TEST_F(ModelDownload, CancelEndsThePauseBetweenAttempts) {
  config.first_pause = 30s;
  Reply missing;
  missing.status = 404;
  serve({missing}, std::nullopt);

  auto running = download_in_background();
  wait_for_file_requests(1);
  // The hub records the request before the downloader has dealt with the 404, so the cancel waits
  // a little to fall within the 30 s pause.
  std::this_thread::sleep_for(200ms);  // into the pause
  models::cancel_download(downloads(), "tiny.en");
  auto status = running.wait_for(5s);
  ASSERT_EQ(status, std::future_status::ready) << "the 30 s pause held the cancel";
  EXPECT_EQ(running.get(), "download cancelled");
  EXPECT_EQ(hub.requests_to(kFile).size(), 1u);
}

TEST_F(ModelDownload, CancellingAllEndsStalledAndSlowDownloadsAndRefusesLaterOnes) {
  constexpr const char* kSlowFile = "ggml-base.en.bin";
  const std::string bytes = model_bytes(2 * 1024 * 1024);
  Reply stalled, slow;
  stalled.body = slow.body = bytes;
  stalled.stall_after = 50'000;
  slow.piece_size = 10'000;
  // 2,097,152 bytes in pieces of 10,000 make 210 pieces, or about 10.5 s. The cancel therefore
  // arrives while data is still flowing, whereas the other download sits in a stall.
  slow.piece_delay = 50ms;  // about ten seconds for the whole file
  hub.serve_file(kRepo, kFile, {stalled});
  hub.serve_file(kRepo, kSlowFile, {slow});
  config.stall_timeout = 60s;

  auto stalled_download = download_with(downloads(), "tiny.en");
  auto slow_download = download_with(downloads(), "base.en");
  // Both transfers must have written data before the cancel, so that there are two partial files
  // to remove.
  wait_for_partial_bytes(kFile);
  wait_for_partial_bytes(kSlowFile);
  models::cancel_all_downloads(downloads());

  ASSERT_EQ(stalled_download.wait_for(kEndBound), std::future_status::ready);
  ASSERT_EQ(slow_download.wait_for(kEndBound), std::future_status::ready);
  EXPECT_EQ(stalled_download.get(), "download cancelled");
  EXPECT_EQ(slow_download.get(), "download cancelled");
  EXPECT_EQ(hub.requests_to(kFile).size(), 1u) << "no further attempt";
  EXPECT_EQ(hub.requests_to(kSlowFile).size(), 1u) << "no further attempt";
  EXPECT_FALSE(leftovers());
  // One error event for each cancelled download.
  EXPECT_EQ(progress_with("error").size(), 2u);

  // A download asked for after the quit began is refused before any work.
  size_t requests_before = hub.requests().size();
  size_t events_before = progress().size();
  // Cancelling all closes the registry for good. The refusal leaves no trace in requests or
  // events, which is why both are counted beforehand.
  EXPECT_EQ(download("tiny.en"), "download cancelled");
  EXPECT_EQ(hub.requests().size(), requests_before);
  EXPECT_EQ(progress().size(), events_before);
  EXPECT_FALSE(leftovers());
  EXPECT_FALSE(fs::exists(model_file()));
}

TEST_F(ModelDownload, CancellingAllEndsADownloadWaitingOnTheChecksumOrBetweenAttempts) {
  const std::string bytes = model_bytes(1000);
  Reply stalled_checksum = ModelHub::checksum_of(kFile, sha256_hex(bytes));
  // The lookup receives 10 bytes and then nothing, which holds the download in the checksum step
  // before it asks for the file.
  stalled_checksum.stall_after = 10;
  Reply missing;
  missing.status = 404;
  struct Case {
    std::string state;
    Reply checksum;
    Reply file;
    size_t file_requests;  // made before the cancel, and no more after it
  };
  const Case cases[] = {
      {"checksum lookup", stalled_checksum, ModelHub::ok(bytes), 0},
      {"pause between attempts", ModelHub::checksum_of(kFile, sha256_hex(bytes)), missing, 1},
  };
  config.stall_timeout = 60s;
  config.first_pause = 60s;
  for (const auto& c : cases) {
    ModelHub case_hub;
    config.base = case_hub.base();
    case_hub.serve_checksum(kRepo, c.checksum);
    case_hub.serve_file(kRepo, kFile, {c.file});
    // A registry for each case, since cancelling all makes a registry refuse later downloads. It
    // is declared before the future, whose destructor waits for the thread, so the registry is
    // still there if an ASSERT ends the test early.
    models::Downloads registry;
    LogCapture case_log;

    auto running = download_with(registry, "tiny.en");
    auto deadline = std::chrono::steady_clock::now() + 20s;
    auto reached = [&] {
      // The checksum case has arrived once its lookup reaches the hub. The other has arrived once
      // the first failure is logged, which is closer to the pause than the request itself would
      // be.
      return c.file_requests == 0 ? !case_hub.requests_to("/paths-info/main").empty()
                                  : !case_log.matching("download attempt 1 failed").empty();
    };
    while (!reached() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(reached()) << c.state;
    models::cancel_all_downloads(registry);

    ASSERT_EQ(running.wait_for(kEndBound), std::future_status::ready) << c.state;
    EXPECT_EQ(running.get(), "download cancelled") << c.state;
    EXPECT_EQ(case_hub.requests_to(kFile).size(), c.file_requests) << c.state;
    // A cancelled lookup must not pass for a missing checksum, as that would let the download go
    // on unverified.
    EXPECT_TRUE(case_log.matching("could not fetch checksum metadata").empty()) << c.state;
    EXPECT_FALSE(leftovers()) << c.state;
  }
}

TEST_F(ModelDownload, RefusesAFileCutShortWhenNeitherLengthNorChecksumVouchesForIt) {
  // 78,643,200 × 9 / 10 is 70,778,880 bytes. Multiplying first keeps the integer result exact.
  const uint64_t at_least = kTinyNominal * 9 / 10;
  auto unstated = [](uint64_t size) {
    Reply reply = ModelHub::ok(model_bytes(size));
    // Without a stated length, a connection that closes early looks like a normal end. The
    // catalogue size is then the one thing left to measure the file against.
    reply.content_length = false;
    reply.piece_size = 1024 * 1024;
    return reply;
  };
  // Far too short on every attempt: refused like a mismatch, after three.
  serve({unstated(1000)}, std::nullopt);
  EXPECT_EQ(download(),
            "the download of ggml-tiny.en.bin ended early: 1000 bytes of about 78643200 — please "
            "retry");
  EXPECT_EQ(hub.requests_to(kFile).size(), 3u);
  EXPECT_FALSE(fs::exists(model_file()));
  EXPECT_FALSE(leftovers());

  // One byte short of 90% of the catalogue size, then exactly 90%: the first
  // attempt is refused, the second accepted.
  ModelHub boundary_hub;
  config.base = boundary_hub.base();
  // The first reply has 70,778,879 bytes and is refused; the second has 70,778,880 and passes, so
  // the limit itself is included.
  boundary_hub.serve_file(kRepo, kFile, {unstated(at_least - 1), unstated(at_least)});
  EXPECT_EQ(download(), std::nullopt);
  EXPECT_EQ(boundary_hub.requests_to(kFile).size(), 2u);
  EXPECT_EQ(fs::file_size(model_file()), at_least);
  // The byte count in the pattern matters, as the log already holds the three refusals of 1,000
  // bytes from the first half.
  EXPECT_EQ(log.matching("ended early: " + std::to_string(at_least - 1) + " bytes").size(), 1u);
  EXPECT_FALSE(leftovers());
}

TEST_F(ModelDownload, RefusesASecondDownloadOfTheSameModel) {
  const std::string bytes = model_bytes(100'000);
  Reply slow;
  slow.body = bytes;
  slow.piece_size = 10'000;
  slow.piece_delay = 50ms;
  serve({slow}, sha256_hex(bytes));

  auto first = download_in_background();
  wait_for_file_requests(1);
  size_t events_before = progress().size();
  // The second call must fail without disturbing the first, which still has to finish and report
  // "done" below.
  EXPECT_EQ(download(), "download already in progress");
  // Custom models are not in the catalogue, so their ids are unknown to the downloader.
  EXPECT_EQ(download("custom:x.bin"), "unknown model 'custom:x.bin'");
  EXPECT_EQ(progress().size(), events_before) << "a refusal sends no event";
  EXPECT_EQ(first.get(), std::nullopt);
  EXPECT_EQ(progress().back()["status"], "done");
  EXPECT_EQ(read_file(model_file()), bytes);
}

TEST_F(ModelDownload, CommandsCheckTheIdBeforeAnyWork) {
  auto answer = process.invoke("download_model", {{"modelId", "Tiny.en"}});
  EXPECT_EQ(answer.error(), "unknown model 'Tiny.en'");
  // Cancelling an id with no download running is not an error.
  EXPECT_TRUE(process.invoke("cancel_download", {{"modelId", "tiny.en"}}).ok);
  EXPECT_TRUE(progress().empty());
  EXPECT_TRUE(hub.requests().empty());
}

TEST(HubConfig, TakesTheHubFromTheEnvironment) {
  // Variables set in the shell that runs the tests would otherwise hide the defaults.
  unsetenv("TARNWICK_MODEL_HUB");
  unsetenv("TARNWICK_MODEL_REPO");
  auto defaults = models::hub_config_from_environment();
  EXPECT_EQ(defaults.base, "https://huggingface.co");
  EXPECT_EQ(defaults.repo, "ggerganov/whisper.cpp");
  // The last argument makes setenv overwrite an existing value. The change holds for the whole
  // process, so both variables are removed again at the end.
  setenv("TARNWICK_MODEL_HUB", "http://127.0.0.1:9", 1);
  setenv("TARNWICK_MODEL_REPO", "me/models", 1);
  auto overridden = models::hub_config_from_environment();
  EXPECT_EQ(overridden.base, "http://127.0.0.1:9");
  EXPECT_EQ(overridden.repo, "me/models");
  unsetenv("TARNWICK_MODEL_HUB");
  unsetenv("TARNWICK_MODEL_REPO");
}

}  // namespace
}  // namespace vantiro::test
