/*
 * Drives microphone capture without hardware, from the sample buffer and the voice tracker up to
 * whole runs of `capture_microphone`. A scripted input stands in for the platform: its stream
 * pushes packets from a thread of its own, while the capture loop asks a poll function on each
 * tick whether to go on. The tests steer a run through the input's level and error and through
 * what the poll answers. Where real threads take part, counts of samples and ticks are checked as
 * bounds rather than exact values.
 */
#include "audio/capture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/error.hpp"
#include "support/log_capture.hpp"

namespace vantiro::audio {
namespace {

using platform::AudioFault;
using platform::InputConfig;
using platform::InputDevice;
using platform::SampleType;

// Devices of our choosing; a started stream feeds 10 ms packets of stereo
// samples at `level` from its own thread and reports `stream_error` once,
// when set.
class ScriptedInput : public platform::AudioInput {
 public:
  std::vector<InputDevice> devices{{0, "Built-in Mic"}, {1, "USB Headset"}};
  std::optional<InputDevice> fallback = InputDevice{0, "Built-in Mic"};
  InputConfig config{2, 48000, SampleType::F32};
  // Atomic because a test changes it from its poll function while the stream's thread reads it for
  // the next packet.
  std::atomic<float> level{0.0f};
  std::optional<std::string> stream_error;
  bool fail_enumeration = false;

  std::vector<InputDevice> input_devices() override {
    if (fail_enumeration) throw AudioFault("no audio service");
    return devices;
  }
  std::optional<InputDevice> default_input_device() override { return fallback; }
  InputConfig default_config(const InputDevice&) override { return config; }

  class Stream : public platform::InputStream {
   public:
    Stream(ScriptedInput& owner, DataCallback data, ErrorCallback error)
        : owner_(owner), data_(std::move(data)), error_(std::move(error)) {}
    ~Stream() override {
      // The flag must fall before the join, since the thread's loop ends on nothing else. A stream
      // that was opened but never started has no thread to join.
      running_ = false;
      if (thread_.joinable()) thread_.join();
    }
    void start() override {
      thread_ = std::thread([this] {
        // The error is reported before the first packet, so it is already there when the capture
        // loop first looks.
        if (owner_.stream_error) error_(*owner_.stream_error);
        while (running_) {
          // 960 values are 480 stereo frames, which is 10 ms at 48,000 Hz. The packet is made of
          // floats whatever sample type `config` names.
          const std::vector<float> packet(960, owner_.level.load());
          data_(packet.data(), packet.size());
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
    }

   private:
    ScriptedInput& owner_;
    DataCallback data_;
    ErrorCallback error_;
    std::atomic<bool> running_{true};
    std::thread thread_;
  };

  std::unique_ptr<platform::InputStream> open(const InputDevice&, const InputConfig&,
                                              DataCallback data, ErrorCallback error) override {
    return std::make_unique<Stream>(*this, std::move(data), std::move(error));
  }
};

// The second argument is the channel count. The first pair gives (32767 - 32768) / 2 / 32768 =
// -1/65536. Unsigned samples are centred on 32768, so 32768 becomes 0 and 0 becomes -1. Floats
// beyond full scale are not clamped: 3 and 1 average to 2.
TEST(CaptureBuffer, PacketsAreMixedToMonoPerFrame) {
  CaptureBuffer buffer(48000);
  const int16_t i16[] = {32767, -32768, 0, 0};
  buffer.push_i16_frames(i16, 2);
  const uint16_t u16[] = {32768, 0};
  buffer.push_u16_frames(u16, 1);
  const float f32[] = {3.0f, 1.0f, 0.5f};  // the trailing part frame still halves
  buffer.push_f32_frames(f32, 2);
  EXPECT_EQ(buffer.take(), (std::vector<float>{-1.0f / 65536.0f, 0.0f, 0.0f, -1.0f, 2.0f, 0.25f}));
}

// Each call measures what arrived since the one before, so the loud pair no longer counts in the
// last reading. With no new samples the level is 0 rather than a division by zero.
TEST(CaptureBuffer, LevelMeasuresOnlyTheNewSamples) {
  CaptureBuffer buffer(16000);
  EXPECT_EQ(buffer.rms_since_last(), 0.0f);
  const float loud[] = {3.0f, -3.0f};
  buffer.push_f32_frames(loud, 1);
  EXPECT_FLOAT_EQ(buffer.rms_since_last(), 3.0f);
  const float quiet[] = {0.0f, 0.0f};
  buffer.push_f32_frames(quiet, 1);
  EXPECT_EQ(buffer.rms_since_last(), 0.0f);
}

TEST(VoiceTracker, AutoStopNeedsFourHundredMillisecondsOfSpeechThenTheSilence) {
  using namespace std::chrono_literals;
  // The times are made up from a fixed start, so the test needs no sleeping and gives exact tick
  // numbers.
  const auto t0 = VoiceTracker::Clock::time_point{};
  // Answers the tick at which the tracker asks to stop, or nothing if it never does within 200
  // ticks, which stand for 10 seconds.
  auto run = [&](int loud_ticks, uint64_t vad, bool auto_stop) -> std::optional<int> {
    VoiceTracker voice(auto_stop, vad);
    for (int tick = 0; tick < 200; ++tick) {
      const float rms = tick < loud_ticks ? 0.5f : 0.001f;
      if (voice.tick(rms, t0 + tick * 50ms)) return tick;
    }
    return std::nullopt;
  };
  EXPECT_EQ(run(7, 1500, true), std::nullopt);  // 350 ms of speech
  // Ticks 0 to 7 are loud, 8 x 50 ms = 400 ms, which is just enough. The silence starts at tick 8
  // and lasts 1,500 / 50 = 30 more ticks, so the stop comes at 38.
  EXPECT_EQ(run(8, 1500, true), 8 + 30);        // 1,500 ms after the first quiet tick
  EXPECT_EQ(run(8, 0, true), 8);
  EXPECT_EQ(run(100, 0, false), std::nullopt);
  // Beyond full scale counts as loud.
  VoiceTracker voice(true, 0);
  // All eight ticks carry the same time and still add up to enough speech: speech is counted in
  // ticks, while silence is measured by the clock.
  for (int i = 0; i < 8; ++i) voice.tick(3.0f, t0);
  EXPECT_TRUE(voice.tick(0.0f, t0));
}

// Both signs are needed: a telling name at 44,100 Hz passes, and so does an ordinary name at 8,000
// Hz.
TEST(HandsFree, OnlyLowRatesWithAHeadsetNameWarn) {
  EXPECT_TRUE(looks_like_hands_free("Headset (Hands-Free AG Audio)", 16000));
  EXPECT_FALSE(looks_like_hands_free("Headset (Hands-Free AG Audio)", 44100));
  EXPECT_TRUE(looks_like_hands_free("BT HFP", 8000));
  EXPECT_FALSE(looks_like_hands_free("Built-in Mic", 8000));
}

TEST(ListAudioDevices, MarksTheDefaultByNameAndSkipsNamelessDevices) {
  ScriptedInput input;
  input.devices.push_back({2, ""});
  // A second device with the default's name is marked as default too, because the name is compared
  // and not the id.
  input.devices.push_back({3, "Built-in Mic"});
  EXPECT_EQ(list_audio_devices(input), Json::parse(R"([{"name":"Built-in Mic","is_default":true},
                            {"name":"USB Headset","is_default":false},
                            {"name":"Built-in Mic","is_default":true}])"));
  input.fallback.reset();
  EXPECT_EQ(list_audio_devices(input)[0]["is_default"], false);
  input.fail_enumeration = true;
  try {
    list_audio_devices(input);
    FAIL() << "no error";
  } catch (const AppError& error) {
    EXPECT_EQ(error.display(), "cannot enumerate microphones: no audio service");
  }
}

class Capture : public ::testing::Test {
 protected:
  // Runs a capture with auto-stop off, so that it ends through the poll or through an error.
  std::string error_of(const StopPoll& poll) {
    try {
      capture_microphone(
          input, input.devices[0], poll, [](float) {}, false, 1500);
    } catch (const AppError& error) {
      return error.display();
    }
    return "(no error)";
  }
  ScriptedInput input;
};

TEST_F(Capture, StopKeepsTheSamplesAndCancelMarksThem) {
  for (bool cancel : {false, true}) {
    std::vector<float> levels;
    int ticks = 0;
    // An empty answer lets the capture go on, false stops it and true cancels it. Both endings
    // return the samples and differ in the `cancelled` flag.
    auto poll = [&]() -> std::optional<bool> {
      if (++ticks == 5) return cancel;
      return std::nullopt;
    };
    input.level = 0.5f;
    auto captured = capture_microphone(
        input, input.devices[0], poll, [&](float level) { levels.push_back(level); }, false, 0);
    EXPECT_EQ(captured.cancelled, cancel);
    EXPECT_EQ(captured.sample_rate, 48000u);
    EXPECT_GT(captured.samples.size(), 480u * 10);
    EXPECT_EQ(captured.samples[0], 0.5f);
    // Five polls but four levels: the tick that ends the capture reports none.
    ASSERT_EQ(levels.size(), 4u);
    EXPECT_FLOAT_EQ(levels.back(), 0.5f);
  }
}

TEST_F(Capture, AutoStopEndsAfterSpeechAndSilence) {
  input.level = 0.3f;
  int ticks = 0;
  test::LogCapture log;
  auto poll = [&]() -> std::optional<bool> {
    // The first nine polls leave time for the 400 ms of speech that auto-stop requires; silence
    // before that would never end the capture, as this poll never asks for a stop.
    if (++ticks == 10) input.level = 0.0f;  // the speaker falls silent
    return std::nullopt;
  };
  auto captured = capture_microphone(
      input, input.devices[0], poll, [](float) {}, true, 200);
  EXPECT_FALSE(captured.cancelled);
  // The 200 ms of quiet must pass after the tenth poll, hence the lower bound. The upper one
  // leaves room for a slow machine.
  EXPECT_GE(ticks, 13);
  EXPECT_LT(ticks, 40);
  EXPECT_EQ(log.matching("mic capture: 'Built-in Mic' 48000 Hz, 2 ch, F32").size(), 1u);
}

TEST_F(Capture, FailuresCarryTheCaptureTexts) {
  // Despite its name this asks for a stop on the first tick, so a run without an error would end
  // at once and give "(no error)".
  auto never = []() -> std::optional<bool> { return false; };
  input.config.type = SampleType::I32;
  EXPECT_EQ(error_of(never), "unsupported microphone sample format I32");
  input.config.type = SampleType::I16;
  input.stream_error = std::string(platform::kDeviceGone);
  // The error wins over a stop asked for in the same tick.
  EXPECT_EQ(error_of(never), "microphone error: " + std::string(platform::kDeviceGone));
}

}  // namespace
}  // namespace vantiro::audio
