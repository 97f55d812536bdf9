// Dictation takes through the commands, as the page runs them: the fake
// microphone plays a WAV file, a generated model transcribes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>
#include <thread>

#include "audio/wav.hpp"
#include "db/database.hpp"
#include "db/notes.hpp"
#include "db/recordings.hpp"
#include "db/settings.hpp"
#include "dictation/recordings.hpp"
#include "dictation/stop_channel.hpp"
#include "dictation/takes.hpp"
#include "dictation/worker.hpp"
#include "lib/error.hpp"
#include "models/catalogue.hpp"
#include "platform/data_dir.hpp"
#include "support/in_process_app.hpp"
#include "support/temp_home.hpp"
#include "support/tiny_whisper_model.hpp"
#include "transcribe/transcriber.hpp"

namespace vantiro::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FakeMic {
 public:
  explicit FakeMic(const fs::path& wav) { setenv("TARNWICK_FAKE_MIC", wav.c_str(), 1); }
  ~FakeMic() { unsetenv("TARNWICK_FAKE_MIC"); }
};

class Dictation : public ::testing::Test {
 protected:
  Dictation() {
    audio::write_wav_16k(clip, tone_samples(1.0));
    write_tiny_whisper_model(home.root() / "phrase.bin", phrase_model("hello world"));
  }

  void activate_model() {
    auto added =
        process.invoke("add_custom_model", {{"path", (home.root() / "phrase.bin").string()}});
    ASSERT_TRUE(added.ok) << added.error();
    auto active = process.invoke("set_active_model", {{"modelId", "custom:phrase.bin"}});
    ASSERT_TRUE(active.ok) << active.error();
  }

  void set(const std::string& key, const Json& value) {
    auto answer = process.invoke("set_setting", {{"key", key}, {"value", value}});
    ASSERT_TRUE(answer.ok) << answer.error();
  }

  // The take's state events once it has ended ("idle" or "error").
  std::vector<Json> states_until_end(size_t takes = 1) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto states = process.events("dictation:state");
      size_t ended = 0;
      for (auto& state : states) ended += state["state"] == "idle" || state["state"] == "error";
      if (ended >= takes) return states;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the take did not end";
    return process.events("dictation:state");
  }

  // Waits until the take has played this many more 50 ms ticks of audio.
  void wait_for_ticks(size_t ticks) {
    const size_t target = process.events("audio:level").size() + ticks;
    ASSERT_TRUE(process.wait_for_events("audio:level", target)) << "no audio from the take";
  }

  std::string note(const std::string& title) {
    auto created = process.invoke("create_note", {{"title", title}, {"content", ""}});
    return created.value["id"];
  }

  Json start(const Json& note_id, bool auto_stop) {
    return process.invoke("start_dictation", {{"noteId", note_id}, {"autoStop", auto_stop}}).value;
  }

  TempHome home;
  InProcessApp process;
  fs::path clip = home.root() / "clip.wav";
  FakeMic mic{clip};
};

Json state(const std::string& name, const std::string& mode, const Json& note_id,
           const std::optional<std::string>& error = {}) {
  Json payload{{"state", name}, {"mode", mode}};
  if (!note_id.is_null()) payload["note_id"] = note_id;
  if (error) payload["error"] = *error;
  return payload;
}

TEST_F(Dictation, NoteTakeEmitsItsEventsAndAnswersBusyMeanwhile) {
  activate_model();
  const auto id = note("Meeting");
  EXPECT_EQ(start(id, false), Json(nullptr));
  wait_for_ticks(2);
  EXPECT_EQ(start(id, false),
            "a dictation is already running in the editor — stop it or wait for it to finish");
  wait_for_ticks(8);
  EXPECT_TRUE(process.invoke("stop_dictation").ok);

  EXPECT_EQ(states_until_end(),
            (std::vector<Json>{state("recording", "note", id), state("transcribing", "note", id),
                               state("idle", "note", id)}));
  auto levels = process.events("audio:level");
  EXPECT_GE(levels.size(), 10u);
  for (auto& level : levels) EXPECT_EQ(level, Json({{"level", 0.2f}}));
  EXPECT_FALSE(process.events("transcription:segment").empty());
  EXPECT_EQ(process.events("dictation:done"),
            (std::vector<Json>{{{"noteId", id}, {"mode", "note"}, {"text", "hello world"}}}));
  EXPECT_TRUE(process.events("recordings:changed").empty());
}

TEST_F(Dictation, WithoutAModelNothingStarts) {
  EXPECT_EQ(start(nullptr, true),
            "no speech model available — download one in Settings → Speech models");
  EXPECT_TRUE(process.events("dictation:state").empty());
  activate_model();
  EXPECT_EQ(start(nullptr, true), Json(nullptr));
  auto states = states_until_end();
  EXPECT_EQ(states.back(), state("idle", "note", nullptr));
  EXPECT_EQ(process.events("dictation:done").at(0)["noteId"], Json(nullptr));
}

TEST_F(Dictation, AutoStopTakesTheWholeClipAndStopsAfterTheSilence) {
  activate_model();
  set("vad_silence_ms", 300);
  const auto begun = std::chrono::steady_clock::now();
  start(nullptr, true);
  states_until_end();
  // Recording ends, by itself, 300 ms after the 1-second clip has played.
  auto states = process.timed_events("dictation:state");
  ASSERT_EQ(states.at(1).payload["state"], "transcribing");
  const auto recorded = states[1].at - begun;
  EXPECT_GE(recorded, 1300ms);
  EXPECT_LT(recorded, 10s);
}

TEST_F(Dictation, CancelEndsIdleWithNothingDelivered) {
  activate_model();
  set("keep_audio", true);
  const auto id = note("Cancelled");
  start(id, false);
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(process.invoke("cancel_dictation").ok);
  EXPECT_EQ(states_until_end(),
            (std::vector<Json>{state("recording", "note", id), state("idle", "note", id)}));
  EXPECT_TRUE(process.events("dictation:done").empty());
  EXPECT_FALSE(fs::exists(resolve_data_dir() / "recordings"));
  // Stop and cancel without a take change nothing.
  EXPECT_TRUE(process.invoke("stop_dictation").ok);
  EXPECT_TRUE(process.invoke("cancel_dictation").ok);
}

TEST_F(Dictation, ShortClipEndsInErrorAndALaterTakeStarts) {
  activate_model();
  audio::write_wav_16k(clip, tone_samples(0.2));
  set("vad_silence_ms", 0);
  start(nullptr, true);
  EXPECT_EQ(states_until_end(),
            (std::vector<Json>{
                state("recording", "note", nullptr),
                state("error", "note", nullptr, "recording too short — nothing to transcribe")}));

  // A take that failed is gone: the next start is not refused as busy.
  fs::remove(clip);
  EXPECT_EQ(start(nullptr, true), Json(nullptr));
  auto states = states_until_end(2);
  EXPECT_EQ(states.back()["state"], "error");
  EXPECT_NE(states.back()["error"].get<std::string>().find("cannot open recording"),
            std::string::npos);
  EXPECT_EQ(start(nullptr, true), Json(nullptr));
  states_until_end(3);
}

TEST_F(Dictation, KeptRecordingHasItsFileAndRowAndTranscribesAgain) {
  activate_model();
  set("keep_audio", true);
  set("vad_silence_ms", 0);
  const auto id = note("Lecture");
  start(id, true);
  EXPECT_EQ(states_until_end().back(), state("idle", "note", id));
  EXPECT_EQ(process.events("recordings:changed"), (std::vector<Json>{{{"noteId", id}}}));

  auto rows = process.invoke("list_recordings", {{"noteId", id}}).value;
  ASSERT_EQ(rows.size(), 1u);
  const fs::path path = rows[0]["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), resolve_data_dir() / "recordings");
  EXPECT_TRUE(std::regex_match(path.filename().string(),
                               std::regex("\\d{8}-\\d{6}-" + id.substr(0, 8) + "\\.wav")));
  const auto samples = audio::read_recording_samples(path);
  EXPECT_EQ(rows[0]["duration_ms"], samples.size() * 1000 / 16000);
  EXPECT_GE(samples.size(), 15000u);

  auto again = process.invoke("retranscribe_recording", {{"recordingId", rows[0]["id"]}});
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.value, "hello world");
  EXPECT_EQ(process.invoke("retranscribe_recording", {{"recordingId", "nope"}}).error(),
            "recording not found");
  fs::remove(path);
  EXPECT_EQ(process.invoke("retranscribe_recording", {{"recordingId", rows[0]["id"]}}).error(),
            "cannot open recording " + path.string() + ": No such file or directory (os error 2)");
}

// The recording is the user's audio: a failed transcription must not lose it.
TEST_F(Dictation, KeptRecordingSurvivesAFailedTranscription) {
  activate_model();
  set("keep_audio", true);
  const auto id = note("Lost words");
  start(id, false);
  wait_for_ticks(8);
  fs::remove(models::custom_models_dir() / "phrase.bin");
  process.invoke("stop_dictation");
  auto states = states_until_end();
  EXPECT_EQ(states.back()["state"], "error") << states.back().dump();
  EXPECT_TRUE(process.events("dictation:done").empty());
  auto rows = process.invoke("list_recordings", {{"noteId", id}}).value;
  ASSERT_EQ(rows.size(), 1u) << states.back().dump();
  EXPECT_TRUE(fs::exists(rows[0]["path"].get<std::string>()));
}

// An all-f32 model made active before the engine refused to add one (or a
// file replaced under a model's id) would abort the process in the library.
TEST_F(Dictation, AnActiveModelThatCannotRunEndsTheTakeBeforeRecordingAndTheAppGoesOn) {
  activate_model();
  set("keep_audio", true);
  set("vad_silence_ms", 0);
  const auto id = note("Lecture");
  start(id, true);
  ASSERT_EQ(states_until_end().back(), state("idle", "note", id));
  const auto recording = process.invoke("list_recordings", {{"noteId", id}}).value.at(0)["id"];

  TinyModelSpec spec = phrase_model("never heard");
  spec.weight_type = WeightType::F32;
  write_tiny_whisper_model(models::custom_models_dir() / "f32.bin", spec);
  ASSERT_TRUE(process.invoke("set_active_model", {{"modelId", "custom:f32.bin"}}).ok);
  const std::string refusal =
      "speech model 'custom:f32.bin' cannot run: its weights are stored as 32-bit floats — "
      "choose another model in Settings → Speech models";

  const auto levels_before = process.events("audio:level").size();
  EXPECT_EQ(start(id, true), Json(nullptr));
  auto states = states_until_end(2);
  EXPECT_EQ(states.back(), state("error", "note", id, refusal));
  EXPECT_EQ(process.events("audio:level").size(), levels_before) << "the microphone never opened";
  EXPECT_EQ(process.invoke("retranscribe_recording", {{"recordingId", recording}}).error(),
            refusal);

  ASSERT_TRUE(process.invoke("set_active_model", {{"modelId", "custom:phrase.bin"}}).ok);
  EXPECT_EQ(start(id, true), Json(nullptr));
  EXPECT_EQ(states_until_end(3).back(), state("idle", "note", id));
  EXPECT_EQ(process.events("dictation:done").size(), 2u);
  EXPECT_EQ(process.events("dictation:done").back()["text"], "hello world");
}

// Recording names use the note id: text from the page must not steer the path.
TEST_F(Dictation, ANoteIdFromThePageNeverBecomesAPath) {
  activate_model();
  set("keep_audio", true);
  set("vad_silence_ms", 0);
  const std::string hostile = "../../../escaped";
  start(hostile, true);
  EXPECT_EQ(states_until_end().back(), state("idle", "note", hostile));
  EXPECT_TRUE(files_below(home.root()).size() > 0);
  for (const auto& file : files_below(home.root())) {
    EXPECT_EQ(file.find("escaped"), std::string::npos) << file;
  }
}

// The words of a take whose note is gone (an id that names no note, or a note
// purged while the user spoke) land in the Inbox, and a kept recording is
// stored with a row there: never a WAV file without its row.
TEST_F(Dictation, ATakeWhoseNoteIsGoneGoesToTheInboxWithItsRecording) {
  activate_model();
  set("keep_audio", true);
  struct Case {
    std::string name;
    std::string mode;
    bool purge_during_take;
  };
  const Case cases[] = {
      {"no such note", "note", false},
      {"purged while recording", "note", true},
      {"inbox take into a purged note", "inbox", true},
  };
  size_t takes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id =
        c.purge_during_take ? note("Doomed " + c.name) : "0f8fad5b-d9cb-469f-a165-70867728950e";
    const dictation::DictationRequest request{c.mode, id, {}, {}, {}, false, false};
    dictation::begin_dictation(process.app(), request);
    wait_for_ticks(8);
    if (c.purge_during_take) {
      ASSERT_TRUE(process.invoke("trash_note", {{"id", id}}).ok);
      ASSERT_TRUE(process.invoke("purge_note", {{"id", id}}).ok);
    }
    EXPECT_TRUE(process.invoke("stop_dictation").ok);
    EXPECT_EQ(states_until_end(++takes).back(), state("idle", c.mode, id));

    const auto done = process.events("dictation:done").at(takes - 1);
    const std::string inbox = done["noteId"];
    EXPECT_EQ(done, (Json{{"noteId", inbox},
                          {"mode", c.mode},
                          {"text", "hello world"},
                          {"outcome",
                           {{"kind", "inbox"},
                            {"reason", "the note was deleted before its transcript arrived"}}}}));
    auto found = process.invoke("get_note", {{"id", inbox}}).value;
    EXPECT_EQ(found["title"], "Inbox");
    EXPECT_NE(found["content"].get<std::string>().find("** — hello world"), std::string::npos);

    auto rows = process.invoke("list_recordings", {{"noteId", inbox}}).value;
    ASSERT_EQ(rows.size(), takes);
    for (const auto& file : files_below(resolve_data_dir() / "recordings")) {
      const bool has_row = std::any_of(rows.begin(), rows.end(), [&](const Json& row) {
        return fs::path(row["path"].get<std::string>()).filename() == fs::path(file).filename();
      });
      EXPECT_TRUE(has_row) << file << " has no row";
    }
  }
  EXPECT_EQ(process.events("recordings:changed").size(), takes);
}

// A recording that cannot be kept costs the take its audio, never its words:
// they are delivered with a warning, and no file is left without its row.
TEST_F(Dictation, ARecordingThatCannotBeKeptStillDeliversTheWords) {
  activate_model();
  set("keep_audio", true);
  set("vad_silence_ms", 0);
  const fs::path recordings = resolve_data_dir() / "recordings";
  struct Case {
    std::string name;
    std::string mode;
    std::function<void(const std::string& note_id)> break_storage;
    std::string error;
  };
  const Case cases[] = {
      // Every name the take can get in the next two minutes leads to a full
      // disk, so the file is created and its first write fails.
      {"a full disk", "note",
       [&](const std::string& note_id) {
         fs::create_directories(recordings);
         const auto now = std::time(nullptr);
         for (std::time_t t = now; t < now + 120; ++t) {
           fs::create_symlink("/dev/full", recordings / dictation::recording_file_name(note_id, t));
         }
       },
       "No space left on device"},
      {"a row that cannot be stored", "inbox",
       [&](const std::string&) {
         process.app().try_state<db::Db>()->lock()->execute("DROP TABLE recordings");
       },
       "database error"},
  };
  size_t takes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = note("Lecture " + c.name);
    const auto before = files_below(recordings);
    c.break_storage(id);
    const auto fixture = files_below(recordings);
    dictation::begin_dictation(process.app(), {c.mode, id, {}, {}, {}, true, false});
    EXPECT_EQ(states_until_end(++takes).back(), state("idle", c.mode, id));

    const auto done = process.events("dictation:done").at(takes - 1);
    EXPECT_EQ(done["text"], "hello world");
    EXPECT_EQ(done["noteId"], id);
    const std::string warning = done.value("warning", "");
    EXPECT_TRUE(warning.starts_with("the recording was not kept: ")) << done;
    EXPECT_NE(warning.find(c.error), std::string::npos) << done;
    if (c.mode == "inbox") {
      const std::string content = process.invoke("get_note", {{"id", id}}).value["content"];
      EXPECT_NE(content.find("** — hello world"), std::string::npos) << content;
    }
    // Exactly the take's own file is gone again; nothing new is there.
    auto after = files_below(recordings);
    EXPECT_EQ(after.size() + (fixture.size() > before.size() ? 1 : 0), fixture.size());
    for (const auto& file : after) {
      EXPECT_NE(std::find(fixture.begin(), fixture.end(), file), fixture.end()) << file;
    }
    for (const auto& file : fixture) fs::remove(recordings / file);
  }
  EXPECT_TRUE(process.events("recordings:changed").empty());
}

// An Inbox take whose entry cannot be appended fails, and its recording is
// not left behind as a file without a row.
TEST_F(Dictation, AFailedAppendLeavesNoRecordingFile) {
  activate_model();
  set("keep_audio", true);
  set("vad_silence_ms", 0);
  const auto id = note("Inbox of sorts");
  process.app().try_state<db::Db>()->lock()->execute(
      "CREATE TRIGGER refuse_edits BEFORE UPDATE ON notes BEGIN SELECT RAISE(ABORT, 'refused'); "
      "END");
  dictation::begin_dictation(process.app(), {"inbox", id, {}, {}, {}, true, false});
  const auto last = states_until_end().back();
  EXPECT_EQ(last["state"], "error");
  EXPECT_NE(last.value("error", "").find("refused"), std::string::npos) << last;
  EXPECT_TRUE(process.events("dictation:done").empty());
  EXPECT_EQ(process.invoke("list_recordings", {{"noteId", id}}).value, Json::array());
  EXPECT_TRUE(files_below(resolve_data_dir() / "recordings").empty());
}

// A take killed between writing its file and storing its row leaves a file
// nothing names; the next start removes it, and only it.
TEST_F(Dictation, StartUpRemovesOnlyRecordingFilesWithoutRowsFromBefore) {
  const fs::path recordings = resolve_data_dir() / "recordings";
  const auto id = note("Kept");
  write_file(recordings / "20250101-120000-aaaaaaaa.wav", "orphan");
  write_file(recordings / "20250101-120001-bbbbbbbb.wav", "kept");
  write_file(recordings / "notes.txt", "not a recording");
  db::insert_recording(*process.app().try_state<db::Db>()->lock(), id,
                       (recordings / "20250101-120001-bbbbbbbb.wav").string(), 1000, "tiny.en");
  const auto started = fs::file_time_type::clock::now();
  write_file(recordings / "20250101-120002-cccccccc.wav", "a take of this run");
  fs::last_write_time(recordings / "20250101-120002-cccccccc.wav",
                      started + std::chrono::seconds(1));

  dictation::remove_orphan_recordings(process.app(), started);
  const std::vector<std::string> expected = {"20250101-120001-bbbbbbbb.wav",
                                             "20250101-120002-cccccccc.wav", "notes.txt"};
  EXPECT_EQ(files_below(recordings), expected);
}

// Quitting cancels a take that is recording: nothing is transcribed or kept,
// and a transcription under way stops.
TEST_F(Dictation, QuittingCancelsTheTakeAndStopsTranscriptions) {
  activate_model();
  set("keep_audio", true);
  const auto id = note("Lecture");
  start(id, false);
  wait_for_ticks(4);
  process.app().begin_shutdown();
  EXPECT_EQ(states_until_end(),
            (std::vector<Json>{state("recording", "note", id), state("idle", "note", id)}));
  EXPECT_TRUE(process.events("dictation:done").empty());
  EXPECT_TRUE(files_below(resolve_data_dir() / "recordings").empty());
  try {
    transcribe::transcribe_samples(process.app(), "custom:phrase.bin", tone_samples(2.0),
                                   std::nullopt);
    ADD_FAILURE() << "a transcription ran to its end while quitting";
  } catch (const AppError& error) {
    EXPECT_TRUE(std::string(error.display()).starts_with("transcription failed: "))
        << error.display();
  }
}

TEST_F(Dictation, InboxTakesCreateTheInboxOnceAndAppendTimeStampedEntries) {
  activate_model();
  set("vad_silence_ms", 0);
  const dictation::DictationRequest request{"inbox", std::nullopt, {}, {}, {}, true, true};
  dictation::begin_dictation(process.app(), request);
  EXPECT_EQ(process.invoke("start_dictation", {{"autoStop", true}}).error(),
            "still transcribing the previous push-to-talk take — one moment");
  states_until_end(1);
  dictation::begin_dictation(process.app(), request);
  states_until_end(2);

  auto inboxes = process.invoke("search_notes", {{"query", "Inbox"}}).value;
  ASSERT_EQ(inboxes.size(), 1u) << inboxes.dump();
  const std::string id = inboxes[0]["id"];
  const std::string content = process.invoke("get_note", {{"id", id}}).value["content"];
  const std::string entry = R"(\*\*\d{4}-\d{2}-\d{2} \d{2}:\d{2}\*\* — hello world)";
  EXPECT_TRUE(std::regex_match(content, std::regex(entry + "\n\n" + entry))) << content;
  EXPECT_EQ(read_file(home.root() / "Documents" / "Vantiro" / "Inbox.md"), content);
  for (auto& done : process.events("dictation:done")) {
    EXPECT_EQ(done, (Json{{"noteId", id}, {"mode", "inbox"}, {"text", "hello world"}}));
  }
  EXPECT_EQ(process.events("note:changed-externally").size(), 2u);
  EXPECT_EQ(process.events("dictation:state").front(), state("recording", "inbox", nullptr));
}

TEST(FakeMicrophone, PlaysInRealTimeUntilStoppedOrSilentAfterTheClip) {
  std::vector<float> ten_seconds(160000, 0.1f);
  const auto begun = std::chrono::steady_clock::now();
  std::vector<float> levels;
  auto stop_after_a_second = [&]() -> std::optional<bool> {
    if (std::chrono::steady_clock::now() - begun >= 1s) return false;
    return std::nullopt;
  };
  auto stopped = dictation::play_fake_microphone(
      ten_seconds, stop_after_a_second, [&](float level) { levels.push_back(level); }, true, 0);
  EXPECT_FALSE(stopped.cancelled);
  EXPECT_EQ(stopped.sample_rate, 16000u);
  EXPECT_NEAR(static_cast<double>(stopped.samples.size()), 16000.0, 2400.0);
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.front(), 0.2f);

  const std::vector<float> two_seconds(32000, 0.1f);
  const auto auto_begun = std::chrono::steady_clock::now();
  auto ended = dictation::play_fake_microphone(
      two_seconds, [] { return std::optional<bool>(); }, [](float) {}, true, 1500);
  const auto took = std::chrono::steady_clock::now() - auto_begun;
  EXPECT_EQ(ended.samples.size(), two_seconds.size());
  EXPECT_GE(took, 3500ms);
  EXPECT_LT(took, 6s);

  auto cancelled = dictation::play_fake_microphone(
      two_seconds, [] { return std::optional<bool>(true); }, [](float) {}, false, 0);
  EXPECT_TRUE(cancelled.cancelled);
}

TEST(TranscriptEntry, FollowsABlankLineUnlessTheContentIsBlank) {
  std::tm local{};
  local.tm_year = 125;
  local.tm_mon = 2;
  local.tm_mday = 3;
  local.tm_hour = 14;
  local.tm_min = 5;
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  const std::string entry = "**2025-03-03 14:05** — buy milk";
  EXPECT_EQ(dictation::with_transcript_entry("Shopping", " buy milk \n", when),
            "Shopping\n\n" + entry);
  EXPECT_EQ(dictation::with_transcript_entry("", "buy milk", when), entry);
  EXPECT_EQ(dictation::with_transcript_entry(" \n", "buy milk", when), " \n" + entry);
  EXPECT_EQ(dictation::with_transcript_entry("x", "", when), "x\n\n**2025-03-03 14:05** — ");
}

TEST(StopChannel, DeliversFlagsInOrderAndReadsClosedWithoutSenders) {
  auto channel = dictation::make_stop_channel();
  EXPECT_EQ(channel.receiver.poll(), std::nullopt);
  {
    dictation::StopSender copy = channel.sender;
    copy.send(false);
  }
  channel.sender.send(true);
  EXPECT_EQ(channel.receiver.poll(), false);
  EXPECT_EQ(channel.receiver.poll(), true);
  EXPECT_EQ(channel.receiver.poll(), std::nullopt);
  { auto gone = std::move(channel.sender); }
  EXPECT_EQ(channel.receiver.poll(), true);
}

}  // namespace
}  // namespace vantiro::test
