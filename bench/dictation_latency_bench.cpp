// Latency of a dictation take in the command layer, with the fake microphone
// playing a 5-second clip and a generated model: start_dictation to the first
// "audio:level", and stop_dictation to "dictation:done" split into capture
// stop and resampling (to "transcribing"), the engine (to "dictation:done")
// and the take's end (to "idle"). Yardstick: the engine alone on the same
// 16 kHz samples, from the same run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "audio/wav.hpp"
#include "support/in_process_app.hpp"
#include "support/temp_home.hpp"
#include "support/tiny_whisper_model.hpp"
#include "transcribe/transcriber.hpp"

using namespace vantiro;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

Clock::time_point event_at(test::InProcessApp& process, const std::string& name,
                           const std::string& state = {}) {
  for (int i = 0; i < 6000; ++i) {
    for (auto& event : process.timed_events(name)) {
      if (state.empty() || event.payload["state"] == state) return event.at;
    }
    std::this_thread::sleep_for(1ms);
  }
  std::fprintf(stderr, "no %s %s event\n", name.c_str(), state.c_str());
  std::exit(1);
}

}  // namespace

int main() {
  test::TempHome home;
  const auto clip = home.root() / "clip.wav";
  audio::write_wav_16k(clip, test::tone_samples(5.0));
  setenv("TARNWICK_FAKE_MIC", clip.c_str(), 1);
  test::write_tiny_whisper_model(home.root() / "phrase.bin", test::phrase_model("hello world"));
  test::InProcessApp process;
  process.invoke("add_custom_model", {{"path", (home.root() / "phrase.bin").string()}});
  process.invoke("set_active_model", {{"modelId", "custom:phrase.bin"}});

  const auto samples = audio::read_recording_samples(clip);
  transcribe::transcribe_samples(process.app(), "custom:phrase.bin", samples, std::nullopt);
  const auto engine_start = Clock::now();
  transcribe::transcribe_samples(process.app(), "custom:phrase.bin", samples, std::nullopt);
  const double engine_alone = ms(Clock::now() - engine_start);

  const auto started = Clock::now();
  process.invoke("start_dictation", {{"autoStop", false}});
  const auto first_level = event_at(process, "audio:level");
  std::this_thread::sleep_for(5s);
  const auto stopped = Clock::now();
  process.invoke("stop_dictation");
  const auto transcribing = event_at(process, "dictation:state", "transcribing");
  const auto done = event_at(process, "dictation:done");
  const auto idle = event_at(process, "dictation:state", "idle");

  std::printf("start_dictation -> first audio:level   %8.1f ms (one 50 ms tick: 50.0 ms)\n",
              ms(first_level - started));
  std::printf("stop -> transcribing (capture, resample) %6.1f ms (one 50 ms tick: 50.0 ms)\n",
              ms(transcribing - stopped));
  std::printf("transcribing -> dictation:done (engine) %7.1f ms (engine alone: %.1f ms)\n",
              ms(done - transcribing), engine_alone);
  std::printf("dictation:done -> idle (take's end)     %7.1f ms\n", ms(idle - done));
  unsetenv("TARNWICK_FAKE_MIC");
  return 0;
}
