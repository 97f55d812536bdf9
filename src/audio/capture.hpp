// One dictation take from a microphone: the captured packets mixed to mono at
// the device's own rate, the input level every 50 ms, and the end of the take
// on request, on silence after speech, or after 300 seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "platform/audio_input.hpp"
#include "shell/app.hpp"

namespace vantiro::audio {

struct CapturedAudio {
  std::vector<float> samples;  // mono, at `sample_rate`
  uint32_t sample_rate = 0;
  bool cancelled = false;
};

// What the take's stop channel holds: false stops and keeps the take, true (or
// a closed channel) cancels it, none lets it go on.
using StopPoll = std::function<std::optional<bool>()>;
using LevelSink = std::function<void(float level)>;

inline constexpr std::chrono::milliseconds kTick{50};
inline constexpr std::chrono::seconds kTakeCap{300};

// The capture buffer shared by the audio thread, which appends, and the take
// loop, which measures and finally takes it. Each push converts one packet of
// interleaved frames and appends one mean per frame; a trailing part frame is
// still divided by the full channel count.
class CaptureBuffer {
 public:
  explicit CaptureBuffer(uint32_t sample_rate);
  void push_i16_frames(std::span<const int16_t> packet, uint16_t channels);
  void push_u16_frames(std::span<const uint16_t> packet, uint16_t channels);
  void push_f32_frames(std::span<const float> packet, uint16_t channels);
  // The rms of the samples appended since the last call (0 when none).
  float rms_since_last();
  std::vector<float> take();

 private:
  template <class T, class Convert>
  void push(std::span<const T> packet, uint16_t channels, Convert convert);

  std::mutex mutex_;
  std::vector<float> samples_;
  size_t measured_ = 0;
};

// Voice accounting of the take loop: loud ticks add 50 ms of speech; after at
// least 400 ms of speech, `vad_silence_ms` of quiet (measured on the clock
// from the first quiet tick) ends an auto-stop take.
class VoiceTracker {
 public:
  using Clock = std::chrono::steady_clock;
  VoiceTracker(bool auto_stop, uint64_t vad_silence_ms)
      : auto_stop_(auto_stop), vad_silence_ms_(vad_silence_ms) {}
  // True when the take should end on this tick.
  bool tick(float rms, Clock::time_point now);

 private:
  bool auto_stop_;
  uint64_t vad_silence_ms_;
  uint64_t voiced_ms_ = 0;
  std::optional<Clock::time_point> silence_start_;
};

// Records from the device until the stop poll, auto-stop or the cap ends the
// take. Blocks its thread. Throws AppError::msg with the texts of the capture
// ("microphone is not usable (permission denied?): ...", "unsupported
// microphone sample format ...", "cannot open microphone stream: ...",
// "cannot start microphone: ...", "microphone error: ...").
CapturedAudio capture_microphone(platform::AudioInput& input, const platform::InputDevice& device,
                                 const StopPoll& poll_stop, const LevelSink& on_level,
                                 bool auto_stop, uint64_t vad_silence_ms);

// The audio layer in use: a registered `AudioBackend` (tests install scripted
// devices this way), else PortAudio.
struct AudioBackend {
  std::shared_ptr<platform::AudioInput> input;
};
platform::AudioInput& audio_input(shell::App& app);

// The capture devices as [{name, is_default}]; throws AppError::msg
// "cannot enumerate microphones: ...".
Json list_audio_devices(platform::AudioInput& input);

// The hands-free warning applies: at 16 kHz or less, a name that mentions a
// hands-free profile or a headset.
bool looks_like_hands_free(const std::string& name, uint32_t sample_rate);

}  // namespace vantiro::audio
