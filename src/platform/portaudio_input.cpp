/*
 * Captures audio through PortAudio: lists input devices, proposes a configuration and opens
 * streams that pass each packet to a callback. Every operation first holds a Library object, which
 * keeps PortAudio initialised for as long as it lives; a query holds one for the length of the
 * call, a stream for its whole life. PortAudio's error codes are turned into AudioFault texts in
 * one place. A stream delivers nothing until start() is called, and destroying it stops and closes
 * it.
 */
#include <portaudio.h>

#include <mutex>

#include "platform/audio_input.hpp"

namespace vantiro::platform {

std::string_view sample_type_name(SampleType type) {
  // The enumerator's numeric value is the index, so the order here must follow SampleType: value 1
  // gives "I16" and value 8 gives "F32".
  static constexpr std::string_view kNames[] = {"I8",  "I16", "I32", "I64", "U8",
                                                "U16", "U32", "U64", "F32", "F64"};
  return kNames[static_cast<int>(type)];
}

std::string backend_fault(std::string_view system_text) {
  return "A backend-specific error has occurred: " + std::string(system_text);
}

namespace {

std::string fault_text(PaError error) {
  // Several codes share one message; codes without a case keep PortAudio's own text behind the
  // backend prefix.
  switch (error) {
    case paInvalidDevice:
    case paDeviceUnavailable:
      return std::string(kDeviceGone);
    case paInvalidChannelCount:
    case paInvalidSampleRate:
    case paSampleFormatNotSupported:
      return std::string(kConfigUnsupported);
    case paBadIODeviceCombination:
    case paIncompatibleStreamHostApi:
      return std::string(kInvalidArgument);
    default:
      return backend_fault(Pa_GetErrorText(error));
  }
}

// PortAudio's set-up is reference counted but not thread-safe: every use holds
// this lock while it initialises or terminates.
std::mutex& library_mutex() {
  // Created on first use, so it is ready however early a Library is built.
  static std::mutex mutex;
  return mutex;
}

class Library {
 public:
  Library() {
    std::lock_guard lock(library_mutex());
    const PaError error = Pa_Initialize();
    // Throwing from the constructor means the destructor does not run, so a failed initialisation
    // is never paired with Pa_Terminate, as PortAudio requires.
    if (error != paNoError) throw AudioFault(fault_text(error));
  }
  ~Library() {
    std::lock_guard lock(library_mutex());
    Pa_Terminate();
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

// The caller must hold a Library, because the device info belongs to PortAudio and is gone after
// the last Pa_Terminate.
InputDevice device_at(PaDeviceIndex index) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  return {index, info && info->name ? info->name : ""};
}

PaSampleFormat format_of(SampleType type) {
  switch (type) {
    case SampleType::I16:
      return paInt16;
    case SampleType::F32:
      return paFloat32;
    case SampleType::I32:
      return paInt32;
    case SampleType::I8:
      return paInt8;
    case SampleType::U8:
      return paUInt8;
    default:
      // Types without a case, such as the 64-bit ones, have no PortAudio constant here.
      return paCustomFormat;
  }
}

// PortAudio keeps a raw pointer to this object as callback data, so it must stay at one address
// while the stream is open.
class PortAudioStream : public InputStream {
 public:
  PortAudioStream(const InputDevice& device, const InputConfig& config,
                  AudioInput::DataCallback on_data, AudioInput::ErrorCallback on_error)
      : channels_(config.channels), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {
    PaStreamParameters input{};
    input.device = device.index;
    input.channelCount = config.channels;
    input.sampleFormat = format_of(config.type);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device.index);
    // A throw from this constructor skips the destructor, so the unopened stream is not closed,
    // yet library_ is still released.
    if (!info) throw AudioFault(std::string(kDeviceGone));
    input.suggestedLatency = info->defaultLowInputLatency;
    // The null output makes the stream input only. With the buffer size unspecified, the packet
    // length is PortAudio's choice and may vary from call to call.
    const PaError error = Pa_OpenStream(&stream_, &input, nullptr, config.sample_rate,
                                        paFramesPerBufferUnspecified, paNoFlag, &on_packet, this);
    if (error != paNoError) throw AudioFault(fault_text(error));
  }
  ~PortAudioStream() override {
    // Pa_StopStream returns only when the callback has finished, so on_data_ is not called while
    // the members are being destroyed.
    if (Pa_IsStreamActive(stream_) == 1) Pa_StopStream(stream_);
    Pa_CloseStream(stream_);
  }

  void start() override {
    const PaError error = Pa_StartStream(stream_);
    if (error != paNoError) throw AudioFault(fault_text(error));
  }

 private:
  static int on_packet(const void* input, void*, unsigned long frames,
                       const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
    auto* stream = static_cast<PortAudioStream*>(self);
    // Runs on PortAudio's audio thread, so the handler should return quickly. The count is in
    // samples, not frames: 480 frames of 2 channels give 960.
    if (input) stream->on_data_(input, frames * stream->channels_);
    return paContinue;
  }

  Library library_;  // outlives the stream: declared first, destroyed last
  PaStream* stream_ = nullptr;
  size_t channels_;
  AudioInput::DataCallback on_data_;
  AudioInput::ErrorCallback on_error_;
};

class PortAudioInput : public AudioInput {
 public:
  std::vector<InputDevice> input_devices() override {
    // PortAudio looks for devices when it is first initialised. While another Library is alive, as
    // during an open stream, this one only raises the count and the earlier device list is used.
    Library library;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    // A negative count is an error code.
    if (count < 0) throw AudioFault(fault_text(count));
    std::vector<InputDevice> devices;
    for (PaDeviceIndex index = 0; index < count; ++index) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
      // Output-only devices are left out; the PortAudio index is kept because open() needs it.
      if (info && info->maxInputChannels > 0) devices.push_back(device_at(index));
    }
    return devices;
  }

  std::optional<InputDevice> default_input_device() override {
    Library library;
    const PaDeviceIndex index = Pa_GetDefaultInputDevice();
    if (index == paNoDevice) return std::nullopt;
    return device_at(index);
  }

  // PortAudio converts to any format we ask for; 32-bit float loses nothing.
  InputConfig default_config(const InputDevice& device) override {
    Library library;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device.index);
    if (!info) throw AudioFault(std::string(kDeviceGone));
    if (info->maxInputChannels <= 0) throw AudioFault(std::string(kStreamTypeUnsupported));
    InputConfig config;
    // At most two channels are asked for: a device with 8 gives 2, a mono one gives 1.
    config.channels = static_cast<uint16_t>(std::min(info->maxInputChannels, 2));
    config.sample_rate = static_cast<uint32_t>(info->defaultSampleRate);
    config.type = SampleType::F32;
    return config;
  }

  std::unique_ptr<InputStream> open(const InputDevice& device, const InputConfig& config,
                                    DataCallback on_data, ErrorCallback on_error) override {
    return std::make_unique<PortAudioStream>(device, config, std::move(on_data),
                                             std::move(on_error));
  }
};

}  // namespace

std::shared_ptr<AudioInput> portaudio_input() {
  // The object has no fields of its own, so one instance serves all callers.
  static auto input = std::make_shared<PortAudioInput>();
  return input;
}

}  // namespace vantiro::platform
