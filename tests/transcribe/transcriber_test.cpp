/*
 * Runs transcription from samples to text inside an in-process app, using tiny generated models
 * that answer with a phrase chosen by the test. A model is written to the custom folder, its id
 * leads the transcriber to the file, the loaded model stays cached, and each segment may go out as
 * an event before the joined text is returned. Further tests cover the decode settings and the
 * error texts. The last group drives the cache directly with loader functions in place of files,
 * so that slow, failing and overtaken loads can be staged.
 */
#include "transcribe/transcriber.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "lib/error.hpp"
#include "models/catalogue.hpp"
#include "support/in_process_app.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/tiny_whisper_model.hpp"

namespace vantiro::test {
namespace {

namespace fs = std::filesystem;
using transcribe::SegmentTarget;
using transcribe::transcribe_samples;

// Shared by the two places that refuse such a model, the transcription itself and the check at the
// start of a take. The text contains the id, so a test that compares with it must install its
// model as f32.bin.
constexpr std::string_view kF32Refusal =
    "speech model 'custom:f32.bin' cannot run: its weights are stored as 32-bit floats — choose "
    "another model in Settings → Speech models";

TinyModelSpec all_f32(TinyModelSpec spec) {
  spec.weight_type = WeightType::F32;
  return spec;
}

class TranscribeSamples : public ::testing::Test {
 protected:
  // Puts a generated model into the custom folder; answers its id.
  std::string install(const std::string& name, const TinyModelSpec& spec) {
    // The file name doubles as the id: "two.bin" in the custom folder is addressed as
    // "custom:two.bin".
    write_tiny_whisper_model(models::custom_models_dir() / name, spec);
    return "custom:" + name;
  }

  // Turns the outcome into a string, so that one comparison covers both failure and success. An
  // exception of another type is not caught and fails the test.
  std::string error_of(const std::function<void()>& action) {
    try {
      action();
    } catch (const AppError& error) {
      return error.display();
    }
    return "(no error)";
  }

  // The order of these members matters. The temporary home is created before the app starts and
  // removed after it has gone, and the reference to the app needs the process declared above it.
  TempHome home;
  InProcessApp process;
  shell::App& app = process.app();
  std::vector<float> speech = tone_samples(2.0);
};

TEST_F(TranscribeSamples, AnswersThePhraseAndReportsEachSegmentToTheTarget) {
  TinyModelSpec spec;
  spec.segments = {{" Hello"}, {" world."}};
  auto id = install("two.bin", spec);

  // The returned text loses the space in front of "Hello", while the events below carry each
  // segment as the model produced it.
  EXPECT_EQ(transcribe_samples(app, id, speech, SegmentTarget{"note", "n-1"}), "Hello world.");
  auto segments = process.events("transcription:segment");
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0], (Json{{"text", " Hello"}, {"mode", "note"}, {"noteId", "n-1"}}));
  EXPECT_EQ(segments[1], (Json{{"text", " world."}, {"mode", "note"}, {"noteId", "n-1"}}));

  EXPECT_EQ(transcribe_samples(app, id, speech, SegmentTarget{"inbox", std::nullopt}),
            "Hello world.");
  // The key is present with a null value, not left out, when the target names no note.
  EXPECT_EQ(process.events("transcription:segment").at(2)["noteId"], Json(nullptr));

  EXPECT_EQ(transcribe_samples(app, id, speech, std::nullopt), "Hello world.");
  EXPECT_EQ(process.events("transcription:segment").size(), 4u) << "no target, no events";
}

TEST_F(TranscribeSamples, KeepsACharacterWholeThatTwoSegmentsSplit) {
  TinyModelSpec spec;
  spec.segments = {{" caf\xC3"}, {"\xA9 ok"}};  // "é" is C3 A9
  auto id = install("split.bin", spec);

  // The bytes of the segments are joined before they are made into valid text, so C3 from the
  // first and A9 from the second form one "é". Cleaning each segment by itself would leave two
  // replacement characters in the result.
  EXPECT_EQ(transcribe_samples(app, id, speech, SegmentTarget{"note", std::nullopt}),
            "caf\xC3\xA9 ok");
  // A live event can carry only whole characters: each half is replaced.
  auto segments = process.events("transcription:segment");
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0]["text"], " caf\xEF\xBF\xBD");
  EXPECT_EQ(segments[1]["text"], "\xEF\xBF\xBD ok");
}

TEST_F(TranscribeSamples, DetectsTheLanguageOfAMultilingualModel) {
  auto spec = phrase_model("bonjour tout le monde");
  spec.multilingual = true;
  // A custom id never names English: the engine detects the language.
  EXPECT_EQ(transcribe_samples(app, install("multi.bin", spec), speech, std::nullopt),
            "bonjour tout le monde");
}

TEST_F(TranscribeSamples, LoadsAModelOnceAndKeepsItUntilUnloaded) {
  LogCapture log;
  auto id = install("cached.bin", phrase_model("hello there"));
  // Counts loads by the line logged for each, which is why the capture is set up before the first
  // transcription.
  auto loads = [&] { return log.matching("loading whisper model " + id + " from ").size(); };

  EXPECT_EQ(transcribe_samples(app, id, speech, std::nullopt), "hello there");
  EXPECT_EQ(transcribe_samples(app, id, speech, std::nullopt), "hello there");
  EXPECT_EQ(loads(), 1u);

  // The cached model outlives its file until it is unloaded.
  fs::remove(models::custom_models_dir() / "cached.bin");
  EXPECT_EQ(transcribe_samples(app, id, speech, std::nullopt), "hello there");
  // With the cache empty the id has to be looked up on disk again. The file is gone, so the call
  // fails before a second loading line is logged and the count stays at 1.
  transcribe::unload_model(app);
  EXPECT_EQ(error_of([&] { transcribe_samples(app, id, speech, std::nullopt); }),
            "speech model 'custom:cached.bin' is missing — download it in Settings → Speech "
            "models");
  EXPECT_EQ(loads(), 1u);
}

TEST_F(TranscribeSamples, AnEmptyBufferFailsAfterTheModelIsLoaded) {
  auto id = install("empty.bin", phrase_model("unused"));
  EXPECT_EQ(error_of([&] { transcribe_samples(app, id, {}, std::nullopt); }),
            "transcription failed: Input sample buffer was empty.");
  // The cached id shows that the empty buffer was noticed only after the load, so the next call
  // with sound can use the model at once.
  EXPECT_EQ(app.try_state<transcribe::Transcriber>()->cached_model_id(), id);
}

TEST_F(TranscribeSamples, RefusesWhatCannotBeLoadedAndKeepsTheCachedModel) {
  auto good = install("good.bin", phrase_model("still here"));
  // Fills the cache first, so the refusals below have something they could wrongly throw out.
  ASSERT_EQ(transcribe_samples(app, good, speech, std::nullopt), "still here");
  write_file(models::custom_models_dir() / "fake.bin", "just some text");
  install("f32.bin", all_f32(phrase_model("never heard")));

  struct Case {
    std::string id, error;
  };
  // The cases fail at successive stages: the id is unknown or malformed, the file is absent, the
  // content is no model, and the weights are of a type the engine cannot run.
  const Case cases[] = {
      {"nope", "unknown model 'nope'"},
      {"custom:a/b.bin", "invalid custom model id 'custom:a/b.bin'"},
      {"base.en", "speech model 'base.en' is missing — download it in Settings → Speech models"},
      {"custom:fake.bin",
       "failed to load model 'custom:fake.bin': Failed to create a new whisper context."},
      {"custom:f32.bin", std::string(kF32Refusal)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { transcribe_samples(app, c.id, speech, std::nullopt); }), c.error);
  }
  // Checked once after the loop, which is enough: a refusal that dropped the model would leave the
  // cache without it, since none of these ids loads anything.
  EXPECT_EQ(app.try_state<transcribe::Transcriber>()->cached_model_id(), good);
}

TEST_F(TranscribeSamples, RunsAQuantizedModel) {
  TinyModelSpec spec = phrase_model("small and quick");
  spec.weight_type = WeightType::Q8_0;
  EXPECT_EQ(transcribe_samples(app, install("q8.bin", spec), speech, std::nullopt),
            "small and quick");
}

// An early check that leaves most trouble to the later load: a broken or absent file passes here.
// Besides weights that cannot run, an id that names no known model is refused.
TEST_F(TranscribeSamples, TheStartOfATakeRefusesOnlyAModelThatCannotRun) {
  auto f32 = install("f32.bin", all_f32(phrase_model("never heard")));
  EXPECT_EQ(error_of([&] { transcribe::ensure_model_can_run(app, f32); }), kF32Refusal);

  auto good = install("good.bin", phrase_model("fine"));
  write_file(models::custom_models_dir() / "fake.bin", "just some text");
  // A sound model, a file the load will refuse itself, and one that is gone.
  for (const std::string& id : {good, std::string("custom:fake.bin"), std::string("base.en")}) {
    EXPECT_EQ(error_of([&] { transcribe::ensure_model_can_run(app, id); }), "(no error)") << id;
  }
  EXPECT_EQ(error_of([&] { transcribe::ensure_model_can_run(app, "nope"); }),
            "unknown model 'nope'");
  EXPECT_EQ(app.try_state<transcribe::Transcriber>()->cached_model_id(), std::nullopt)
      << "the check loads nothing";
}

TEST(DecodeSettings, EnglishOnlyForIdsEndingInDotEnAndAtMostEightThreads) {
  struct Case {
    std::string id;
    std::optional<std::string> language;
  };
  // The test is a case-sensitive match on the ending, dot included: ".en" alone qualifies, while
  // "en" and "x.EN" do not. Without a language the engine detects it.
  const Case cases[] = {
      {"base.en", "en"},
      {"tiny.en", "en"},
      {".en", "en"},
      {"medium", std::nullopt},
      {"en", std::nullopt},
      {"custom:model.bin", std::nullopt},
      {"custom:x.EN", std::nullopt},
  };
  for (const auto& c : cases) {
    auto settings = transcribe::decode_settings_for(c.id);
    EXPECT_EQ(settings.language, c.language) << c.id;
    EXPECT_GE(settings.threads, 1) << c.id;
    // The limit of 8 holds for the automatic choice; an override from the environment may go
    // higher, so the variable must not be set when this test runs.
    EXPECT_LE(settings.threads, 8) << c.id;
  }
}

TEST(DecodeSettings, TheThreadOverrideTakesOnlyACountFromOneTo64) {
  // The whole text has to be a number, so "2x" is not taken as 2. A value that is refused is
  // ignored without an error and the automatic count applies.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"3", 3},
      {"64", 64},
      {"0", std::nullopt},
      {"65", std::nullopt},
      {"2x", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
  };
  unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may answer 0 when the count is unknown, and then 4 is used. Otherwise 2
  // cores give 2 threads and 16 cores give 8.
  int fallback = cores == 0 ? 4 : static_cast<int>(std::min(cores, 8u));
  for (const auto& [text, expected] : cases) {
    ::setenv("TARNWICK_TRANSCRIBE_THREADS", text, 1);
    EXPECT_EQ(transcribe::decode_settings_for("base").threads, expected.value_or(fallback)) << text;
  }
  ::unsetenv("TARNWICK_TRANSCRIBE_THREADS");
  EXPECT_EQ(transcribe::decode_settings_for("base").threads, fallback);
}

TEST(EngineFailureText, NamesTheFailingStageOfTheLibrary) {
  EXPECT_EQ(transcribe::engine_failure_text(-2),
            "Failed to calculate the spectrogram for some reason.");
  EXPECT_EQ(transcribe::engine_failure_text(-6), "Failed to run the encoder.");
  EXPECT_EQ(transcribe::engine_failure_text(-8), "Failed to run the decoder.");
  // A code without a text of its own gets the general message with the number in it, even though
  // its neighbours -6 and -8 have one.
  EXPECT_EQ(transcribe::engine_failure_text(-7),
            "Generic whisper error. Varies depending on the function. Error code: -7");
}

// The cache itself, with loaders that stand in for a model file.
class TranscriberCache : public ::testing::Test {
 protected:
  // Each call allocates a new int, so two contexts that are alive together have different
  // addresses and can be told apart. The deleter has to match that allocation; the library's own
  // release function must not see this pointer.
  static transcribe::ModelContext fake_context() {
    // Never dereferenced: the cache only hands it around.
    return transcribe::ModelContext(reinterpret_cast<whisper_context*>(new int(0)),
                                    [](whisper_context* p) { delete reinterpret_cast<int*>(p); });
  }
  transcribe::Transcriber cache;
};

TEST_F(TranscriberCache, ConcurrentMissesForOneModelLoadItOnce) {
  std::atomic<int> loads{0};
  // The pause keeps the first load running while the other threads arrive. Without it they would
  // probably find the finished model in the cache, and waiting for a load would go untested.
  auto slow_load = [&] {
    ++loads;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return fake_context();
  };
  // Sized before the threads start, so the references they hold stay valid. Each thread writes its
  // own element, and the results are read after the joins, so no lock is needed.
  std::vector<transcribe::ModelContext> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&] { result = cache.context_for("base.en", slow_load); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(loads.load(), 1);
  for (const auto& result : results) EXPECT_EQ(result, results[0]);
  EXPECT_EQ(cache.cached_model_id(), "base.en");
}

// Three threads share one load, and its single exception must reach all three of them. The 200 ms
// have to outlast the start of the threads: a late one would find neither a load in progress nor a
// cached model and would load again.
TEST_F(TranscriberCache, AFailedLoadReachesEveryWaiterAndIsTriedAgainLater) {
  std::atomic<int> loads{0};
  auto failing = [&]() -> transcribe::ModelContext {
    ++loads;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    throw AppError::msg("broken model");
  };
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      // The exception has to be caught inside the thread, since one that leaves a thread's
      // function ends the whole process.
      try {
        cache.context_for("base.en", failing);
      } catch (const AppError& error) {
        if (error.display() == "broken model") ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(loads.load(), 1);
  EXPECT_EQ(failures.load(), 3);
  EXPECT_EQ(cache.cached_model_id(), std::nullopt);
  // The failure itself is not remembered: the same id with a working loader succeeds.
  EXPECT_TRUE(cache.context_for("base.en", fake_context));
}

TEST_F(TranscriberCache, ALoadThatAnUnloadOvertookIsUsedButNotCached) {
  std::mutex mutex;
  std::condition_variable changed;
  bool loading = false, release = false;
  // Reports that the load has begun, then blocks until the test releases it. Waiting gives up the
  // mutex, which lets the test thread take it in the meantime.
  auto held_load = [&] {
    std::unique_lock lock(mutex);
    loading = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    return fake_context();
  };
  transcribe::ModelContext result;
  std::thread loader([&] { result = cache.context_for("base.en", held_load); });
  {
    std::unique_lock lock(mutex);
    // The unload has to come after the load has begun; an earlier one would find nothing to
    // overtake and the model would be cached as usual.
    changed.wait(lock, [&] { return loading; });
  }
  // Has to return while the load is still blocked. If unload waited for running loads, release
  // would never be set and the test would hang.
  cache.unload();  // say, the model was deleted meanwhile
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  loader.join();
  // The caller that asked still gets its model, but the cache must not bring back what was
  // unloaded in the meantime.
  EXPECT_TRUE(result);
  EXPECT_EQ(cache.cached_model_id(), std::nullopt);
}

TEST_F(TranscriberCache, AnotherModelReplacesTheCachedOne) {
  auto first = cache.context_for("tiny.en", fake_context);
  auto second = cache.context_for("base.en", fake_context);
  EXPECT_EQ(cache.cached_model_id(), "base.en");
  // This loader would answer an empty context, so getting the second one back proves that the
  // cache answered and the loader did not run.
  EXPECT_EQ(cache.context_for("base.en", [] { return transcribe::ModelContext(); }), second);
  // The variable first still holds the replaced model, so its address cannot have been reused and
  // the comparison is sound.
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace vantiro::test
