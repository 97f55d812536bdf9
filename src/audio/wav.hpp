// The recordings' file format (16-bit mono PCM at 16 kHz in a 44-byte RIFF
// header) and the reader that turns any PCM or float WAV file into 16 kHz mono
// samples for speech recognition.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vantiro::audio {

// A float sample as a recording stores it: clamped to [-1, 1], times 32767,
// truncated toward zero; NaN gives 0.
int16_t to_pcm16(float sample);

// Writes the samples (already at 16 kHz) as a recording, replacing any file of
// that name. Throws AppError::msg "cannot write recording (disk full?): ...",
// "cannot write recording: ..." or "cannot finalize recording: ...". A write
// that fails half-way leaves the part written, with its sizes filled in.
void write_wav_16k(const std::filesystem::path& path, std::span<const float> samples);

// What a WAV header says about its samples.
struct WavFormat {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits_per_sample = 0;
  bool is_float = false;
};

// Hostile files cannot make the reader allocate much: a data chunk holding
// more than this many samples, or more than this much audio, is refused.
inline constexpr uint64_t kMaxWavSamples = 64ull * 1024 * 1024;
inline constexpr uint64_t kMaxWavSeconds = 60 * 60;

// The file's samples as mono 32-bit floats at 16 kHz. A data chunk that claims
// more bytes than the file holds (a truncated file, or the streaming size
// 0xFFFFFFFF) gives the samples that are present. Throws AppError::msg
// "cannot open recording PATH: REASON" for a file that cannot be opened, a
// header that is not understood, or samples present beyond the caps above.
std::vector<float> read_recording_samples(const std::filesystem::path& path);

}  // namespace vantiro::audio
