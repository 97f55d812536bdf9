/*
 * Records a take with two threads: the audio thread appends mono samples to a CaptureBuffer, while
 * the calling thread wakes at each tick to look for errors, a stop request, the level and silence.
 * The stream's callbacks share ownership of the buffer and the error slot with the take loop, so
 * neither side can outlive them. The stream is closed before the samples are taken. Faults of the
 * platform layer leave capture_microphone and list_audio_devices as AppError.
 */
#include "audio/capture.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "lib/error.hpp"
#include "lib/logging.hpp"

namespace vantiro::audio {
namespace {

using platform::AudioFault;
using platform::SampleType;

const auto& log() {
  static const auto logger = logging::logger(logging::target::audio);
  return logger;
}

// Level from which a tick counts as speech, about -38 dB relative to full scale.
constexpr float kLoudRms = 0.012f;
// Eight loud ticks of 50 ms; they need not follow one another.
constexpr uint64_t kMinVoicedMs = 400;

std::string lower_ascii(std::string text) {
  // The parameter is unsigned because std::tolower is undefined for negative values, which the
  // bytes of a UTF-8 name can be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A stream error waits here until the take loop picks it up; the latest wins.
class ErrorSlot {
 public:
  void store(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    // Emptying the slot makes each stored error show up once.
    return std::exchange(text_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
};

AudioFault unsupported_format(SampleType type) {
  return AudioFault("unsupported microphone sample format " +
                    std::string(platform::sample_type_name(type)));
}

platform::AudioInput::DataCallback data_callback(const std::shared_ptr<CaptureBuffer>& buffer,
                                                 const platform::InputConfig& config) {
  // Copied out because the callback runs long after this reference to the config may be gone.
  // `count` is in single samples across all channels, not in frames.
  const uint16_t channels = config.channels;
  switch (config.type) {
    case SampleType::I16:
      return [buffer, channels](const void* data, size_t count) {
        buffer->push_i16_frames({static_cast<const int16_t*>(data), count}, channels);
      };
    case SampleType::U16:
      return [buffer, channels](const void* data, size_t count) {
        buffer->push_u16_frames({static_cast<const uint16_t*>(data), count}, channels);
      };
    case SampleType::F32:
      return [buffer, channels](const void* data, size_t count) {
        buffer->push_f32_frames({static_cast<const float*>(data), count}, channels);
      };
    default:
      throw unsupported_format(config.type);
  }
}

platform::InputConfig read_config(platform::AudioInput& input,
                                  const platform::InputDevice& device) {
  try {
    return input.default_config(device);
  } catch (const AudioFault& fault) {
    throw AppError::msg("microphone is not usable (permission denied?): " +
                        std::string(fault.what()));
  }
}

}  // namespace

CaptureBuffer::CaptureBuffer(uint32_t sample_rate) {
  // Room for one minute, so that the audio thread seldom reallocates: at 48,000 Hz that is
  // 2,880,000 floats. Longer takes grow the vector.
  samples_.reserve(static_cast<size_t>(sample_rate) * 60);
}

template <class T, class Convert>
void CaptureBuffer::push(std::span<const T> packet, uint16_t channels, Convert convert) {
  // With zero channels the loop below would never advance.
  if (channels == 0) return;
  const float divisor = static_cast<float>(channels);
  // Held for the whole packet, so the take loop can't measure or take half of one.
  std::lock_guard lock(mutex_);
  for (size_t first = 0; first < packet.size(); first += channels) {
    // Five samples in stereo give three values, the last being the fifth sample halved.
    const size_t end = std::min(packet.size(), first + channels);
    float sum = 0.0f;
    for (size_t i = first; i < end; ++i) sum += convert(packet[i]);
    samples_.push_back(sum / divisor);
  }
}

void CaptureBuffer::push_i16_frames(std::span<const int16_t> packet, uint16_t channels) {
  // -32768 becomes -1.0 and 32767 lands just below 1.0.
  push(packet, channels, [](int16_t v) { return static_cast<float>(v) / 32768.0f; });
}
void CaptureBuffer::push_u16_frames(std::span<const uint16_t> packet, uint16_t channels) {
  // Unsigned samples have their silence at 32768: 0 becomes -1.0, 32768 becomes 0.
  push(packet, channels, [](uint16_t v) { return (static_cast<float>(v) - 32768.0f) / 32768.0f; });
}
void CaptureBuffer::push_f32_frames(std::span<const float> packet, uint16_t channels) {
  push(packet, channels, [](float v) { return v; });
}

float CaptureBuffer::rms_since_last() {
  std::lock_guard lock(mutex_);
  const size_t length = samples_.size();
  // Also keeps the division below from being by zero. The voice tracker sees such a tick as quiet.
  if (length <= measured_) return 0.0f;
  float sum = 0.0f;
  for (size_t i = measured_; i < length; ++i) sum += samples_[i] * samples_[i];
  const float rms = std::sqrt(sum / static_cast<float>(length - measured_));
  // Only the mark moves; the samples stay for take().
  measured_ = length;
  return rms;
}

std::vector<float> CaptureBuffer::take() {
  std::lock_guard lock(mutex_);
  // The mark must fall back with the emptied buffer, or new samples would go unmeasured until they
  // passed the old length.
  measured_ = 0;
  return std::exchange(samples_, {});
}

// A loud tick restarts the silence but keeps the speech total. With a limit of 1500 ms, eight loud
// ticks reach 400 ms; if the first quiet tick then comes at time t, the take ends on the first
// tick at or after t + 1500 ms, provided all between are quiet.
bool VoiceTracker::tick(float rms, Clock::time_point now) {
  if (rms >= kLoudRms) {
    voiced_ms_ += static_cast<uint64_t>(kTick.count());
    silence_start_.reset();
    return false;
  }
  if (!silence_start_) silence_start_ = now;
  // Silence before enough speech never ends the take, so a user may pause before starting.
  if (!auto_stop_ || voiced_ms_ < kMinVoicedMs) return false;
  // A `now` before the start of the silence would be negative and turn into a huge unsigned number
  // below, ending the take at once.
  const auto quiet = std::max(Clock::duration::zero(), now - *silence_start_);
  const auto quiet_ms = std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count();
  return static_cast<uint64_t>(quiet_ms) >= vad_silence_ms_;
}

bool looks_like_hands_free(const std::string& name, uint32_t sample_rate) {
  // A headset running at 48,000 Hz is not flagged.
  if (sample_rate > 16000) return false;
  const std::string lowered = lower_ascii(name);
  for (const char* marker : {"hands-free", "hands free", "headset", "hfp"}) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

CapturedAudio capture_microphone(platform::AudioInput& input, const platform::InputDevice& device,
                                 const StopPoll& poll_stop, const LevelSink& on_level,
                                 bool auto_stop, uint64_t vad_silence_ms) {
  const auto config = read_config(input, device);
  const std::string name = device.name.empty() ? "unknown" : device.name;
  const auto type_name = platform::sample_type_name(config.type);
  log()->info("mic capture: '{}' {} Hz, {} ch, {}", name, config.sample_rate, config.channels,
              type_name);
  if (looks_like_hands_free(name, config.sample_rate)) {
    log()->warn(
        "mic capture: '{}' looks like a Bluetooth hands-free endpoint ({} Hz) — expect degraded "
        "transcription; prefer a wired/USB mic or the laptop's built-in microphone",
        name, config.sample_rate);
  }

  auto buffer = std::make_shared<CaptureBuffer>(config.sample_rate);
  auto errors = std::make_shared<ErrorSlot>();
  platform::AudioInput::DataCallback on_data;
  try {
    on_data = data_callback(buffer, config);
  } catch (const AudioFault& fault) {
    throw AppError::msg(fault.what());
  }
  // Owned here, so an exception from the start, the stop poll or the level sink also destroys the
  // stream.
  std::unique_ptr<platform::InputStream> stream;
  try {
    stream = input.open(device, config, std::move(on_data),
                        [errors](const std::string& text) { errors->store(text); });
  } catch (const AudioFault& fault) {
    throw AppError::msg("cannot open microphone stream: " + std::string(fault.what()));
  }
  try {
    stream->start();
  } catch (const AudioFault& fault) {
    throw AppError::msg("cannot start microphone: " + std::string(fault.what()));
  }

  const auto started = VoiceTracker::Clock::now();
  VoiceTracker voice(auto_stop, vad_silence_ms);
  bool cancelled = false;
  while (true) {
    std::this_thread::sleep_for(kTick);
    // Checked before the stop poll: if both arrive in one tick the error wins, and the samples so
    // far are dropped.
    if (auto error = errors->take()) {
      stream.reset();
      throw AppError::msg("microphone error: " + *error);
    }
    if (auto stop = poll_stop()) {
      // The samples are returned even for a cancelled take; the caller must look at the flag.
      cancelled = *stop;
      break;
    }
    const float rms = buffer->rms_since_last();
    // Float samples can exceed full scale, so the reported level is capped; the tracker gets the
    // raw value.
    on_level(std::min(rms, 1.0f));
    const auto now = VoiceTracker::Clock::now();
    if (voice.tick(rms, now)) break;
    // Uses the clock, since sleeps can overrun and a tick count would drift. The cap and auto-stop
    // leave `cancelled` false.
    if (now - started >= kTakeCap) break;
  }
  stream.reset();  // joins the audio thread: no packet arrives after this
  return {buffer->take(), config.sample_rate, cancelled};
}

// The reference outlives the local `backend`, so a registered AudioBackend must stay in place
// while its input is in use.
platform::AudioInput& audio_input(shell::App& app) {
  if (auto backend = app.try_state<AudioBackend>(); backend && backend->input) {
    return *backend->input;
  }
  return *platform::portaudio_input();
}

Json list_audio_devices(platform::AudioInput& input) {
  std::vector<platform::InputDevice> devices;
  std::string default_name;
  try {
    devices = input.input_devices();
    // Without a default device the name stays empty and no row is marked.
    if (auto fallback = input.default_input_device()) default_name = fallback->name;
  } catch (const AudioFault& fault) {
    throw AppError::msg("cannot enumerate microphones: " + std::string(fault.what()));
  }
  Json rows = Json::array();
  for (const auto& device : devices) {
    // Rows carry nothing but a name to choose by, so nameless devices are left out.
    if (device.name.empty()) continue;
    rows.push_back({{"name", device.name},
                    {"is_default", !default_name.empty() && device.name == default_name}});
  }
  return rows;
}

}  // namespace vantiro::audio
