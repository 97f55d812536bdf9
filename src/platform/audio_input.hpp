// The system's microphones: listing them, their default configuration, and an
// input stream whose packets and errors arrive on the audio layer's own
// thread. PortAudio serves it here; tests install a scripted one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantiro::platform {

enum class SampleType { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };
std::string_view sample_type_name(SampleType type);

struct InputConfig {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  SampleType type = SampleType::F32;
};

struct InputDevice {
  int index = -1;    // the audio layer's own handle
  std::string name;  // empty when the layer could not read it
};

// Failures carry the audio layer's description of the fault.
class AudioFault : public std::exception {
 public:
  explicit AudioFault(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// A running input stream; destroying it stops it and waits for its thread,
// so no callback runs afterwards.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Throws AudioFault.
  virtual void start() = 0;
};

class AudioInput {
 public:
  // Interleaved samples of the configured type: `count` samples in all.
  using DataCallback = std::function<void(const void* samples, size_t count)>;
  using ErrorCallback = std::function<void(const std::string& description)>;

  virtual ~AudioInput() = default;
  // The capture devices in the system's order. Throws AudioFault when the
  // enumeration fails.
  virtual std::vector<InputDevice> input_devices() = 0;
  virtual std::optional<InputDevice> default_input_device() = 0;
  // Throws AudioFault.
  virtual InputConfig default_config(const InputDevice& device) = 0;
  // Throws AudioFault.
  virtual std::unique_ptr<InputStream> open(const InputDevice& device, const InputConfig& config,
                                            DataCallback on_data, ErrorCallback on_error) = 0;
};

// PortAudio (ALSA or PulseAudio here).
std::shared_ptr<AudioInput> portaudio_input();

// The texts of the audio layer's faults.
inline constexpr std::string_view kDeviceGone =
    "The requested device is no longer available. For example, it has been unplugged.";
inline constexpr std::string_view kStreamTypeUnsupported =
    "The requested stream type is not supported by the device.";
inline constexpr std::string_view kConfigUnsupported =
    "The requested stream configuration is not supported by the device.";
inline constexpr std::string_view kInvalidArgument =
    "The requested device does not support this capability (invalid argument)";
std::string backend_fault(std::string_view system_text);

}  // namespace vantiro::platform
