/*
 * Stores mono samples as 16-bit PCM at 16 kHz and reads WAV files of several formats back as 16
 * kHz mono floats. The writer starts with a header whose sizes are zero, appends the samples, then
 * seeks back to fill the sizes in. The reader walks the chunks to the audio data, checks its
 * length before loading it, then decodes, mixes and resamples. Its helpers throw WavError, which
 * read_recording_samples turns into an AppError that names the path.
 */
#include "audio/wav.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "audio/resample.hpp"
#include "lib/error.hpp"

namespace vantiro::audio {
namespace {

// 12 bytes of RIFF and WAVE tags, 24 of fmt chunk and 8 of data chunk head.
constexpr uint32_t kHeaderSize = 44;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string system_text(int error) {
  return AppError::io_errno(error).cause();
}

// Shifting bytes out, here and in the helpers below, gives WAV's little-endian order on any
// machine.
void put_u16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}
void put_u32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint16_t get_u16(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] | (in[1] << 8));
}
uint32_t get_u32(const uint8_t* in) {
  // Widened before shifting: a high byte of 0x80 or more would overflow a signed int.
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

// The header of a file being written: both size fields 0 until it is finished.
std::array<uint8_t, kHeaderSize> recording_header() {
  std::array<uint8_t, kHeaderSize> header{};
  std::memcpy(header.data(), "RIFF", 4);
  put_u32(&header[4], 0);
  std::memcpy(&header[8], "WAVEfmt ", 8);
  put_u32(&header[16], 16);
  put_u16(&header[20], kFormatPcm);
  put_u16(&header[22], 1);
  put_u32(&header[24], kTargetRate);
  // Bytes per second: 16,000 samples of 2 bytes, 32,000.
  put_u32(&header[28], kTargetRate * 2);
  put_u16(&header[32], 2);
  put_u16(&header[34], 16);
  std::memcpy(&header[36], "data", 4);
  put_u32(&header[40], 0);
  return header;
}

// Fills in both size fields of a file whose samples are written.
bool finish_sizes(std::FILE* file, uint32_t data_bytes) {
  uint8_t riff[4];
  uint8_t data[4];
  // The RIFF size leaves out its own tag and size field, 8 of the 44 header bytes. One second of
  // audio has 32,000 data bytes and a RIFF size of 32,036.
  put_u32(riff, 36 + data_bytes);
  put_u32(data, data_bytes);
  // Leaves the file position inside the header, so no samples may be appended afterwards.
  return std::fseek(file, 4, SEEK_SET) == 0 && std::fwrite(riff, 4, 1, file) == 1 &&
         std::fseek(file, 40, SEEK_SET) == 0 && std::fwrite(data, 4, 1, file) == 1;
}

}  // namespace

int16_t to_pcm16(float sample) {
  // fmin and fmax pass over a NaN, so without this test it would come out as full-scale 32767.
  if (std::isnan(sample)) return 0;
  const float clamped = std::fmax(-1.0f, std::fmin(1.0f, sample));
  // The cast cuts toward zero: 0.5 becomes 16383. -1.0 becomes -32767, so -32768 is never written.
  return static_cast<int16_t>(clamped * 32767.0f);
}

void write_wav_16k(const std::filesystem::path& path, std::span<const float> samples) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) throw AppError::msg("cannot write recording (disk full?): " + system_text(errno));
  char buffer[8192];
  std::setvbuf(file.get(), buffer, _IOFBF, sizeof buffer);

  uint32_t data_bytes = 0;
  bool written = std::fwrite(recording_header().data(), kHeaderSize, 1, file.get()) == 1;
  // Stops at the first failed write; `data_bytes` counts just the samples that were accepted.
  for (size_t i = 0; written && i < samples.size(); ++i) {
    uint8_t bytes[2];
    put_u16(bytes, static_cast<uint16_t>(to_pcm16(samples[i])));
    written = std::fwrite(bytes, 2, 1, file.get()) == 1;
    if (written) data_bytes += 2;
  }
  if (!written) {
    // Saved first, as the calls in finish_sizes can overwrite errno.
    const int error = errno;
    // Tries to leave a header that matches the samples accepted so far. Its result is ignored,
    // since the first error is the one to report.
    finish_sizes(file.get(), data_bytes);
    throw AppError::msg("cannot write recording: " + system_text(error));
  }
  // Samples may still sit in the buffer, so a full disk can show up as late as this flush.
  if (!finish_sizes(file.get(), data_bytes) || std::fflush(file.get()) != 0) {
    throw AppError::msg("cannot finalize recording: " + system_text(errno));
  }
  // Closed by hand because the deleter discards fclose's result; release() keeps it from closing
  // the file a second time.
  if (std::fclose(file.release()) != 0) {
    throw AppError::msg("cannot finalize recording: " + system_text(errno));
  }
}

namespace {

class WavError : public std::exception {
 public:
  explicit WavError(std::string reason) : reason_(std::move(reason)) {}
  const char* what() const noexcept override { return reason_.c_str(); }

 private:
  std::string reason_;
};

[[noreturn]] void ill_formed(const std::string& reason) {
  throw WavError("Ill-formed WAVE file: " + reason);
}
[[noreturn]] void unsupported() {
  throw WavError("The wave format of the file is not supported.");
}

// `offset` counts from the start of the file to the first audio byte.
struct DataChunk {
  WavFormat format;
  uint64_t offset = 0;
  uint64_t bytes = 0;
};

// Comes back shorter than `count` at the end of the file, so callers check the size.
std::string read_bytes(std::FILE* file, size_t count) {
  std::string bytes(count, '\0');
  bytes.resize(std::fread(bytes.data(), 1, count, file));
  return bytes;
}

WavFormat parse_fmt(const std::string& chunk) {
  // The fields read below reach up to byte 15.
  if (chunk.size() < 16) ill_formed("fmt chunk is too short");
  auto at = [&](size_t offset) { return reinterpret_cast<const uint8_t*>(chunk.data()) + offset; };
  uint16_t tag = get_u16(at(0));
  WavFormat format;
  format.channels = get_u16(at(2));
  format.sample_rate = get_u32(at(4));
  format.bits_per_sample = get_u16(at(14));
  if (tag == kFormatExtensible) {
    // The sub-format GUID takes bytes 24 to 39.
    if (chunk.size() < 40) ill_formed("extensible fmt chunk is too short");
    tag = get_u16(at(24));  // the first two bytes of the sub-format GUID
  }
  // Channels and rate are divisors later on, so zeros are refused here.
  if (format.channels == 0) ill_formed("file contains zero channels");
  if (format.sample_rate == 0) ill_formed("sample rate is zero");
  if (tag == kFormatFloat) {
    if (format.bits_per_sample != 32) ill_formed("bits per sample is not 32");
    format.is_float = true;
  } else if (tag == kFormatPcm) {
    const auto bits = format.bits_per_sample;
    // Whole-byte widths that decode_sample has a case for; the sample width in bytes is derived
    // from them.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) unsupported();
  } else {
    unsupported();
  }
  return format;
}

// Walks the chunks up to the data chunk; its length is what the file holds of
// it, so nothing is allocated for bytes a header merely claims.
DataChunk read_header(std::FILE* file, uint64_t file_size) {
  const std::string riff = read_bytes(file, 12);
  if (riff.size() < 4 || riff.compare(0, 4, "RIFF") != 0) ill_formed("no RIFF tag found");
  if (riff.size() < 12 || riff.compare(8, 4, "WAVE") != 0) ill_formed("no WAVE tag found");

  std::optional<WavFormat> format;
  uint64_t position = 12;
  while (true) {
    const std::string head = read_bytes(file, 8);
    if (head.size() < 8) {
      if (!format) ill_formed("missing fmt chunk");
      ill_formed("missing data chunk");
    }
    const uint64_t size = get_u32(reinterpret_cast<const uint8_t*>(head.data()) + 4);
    position += 8;
    const std::string id = head.substr(0, 4);
    if (id == "fmt ") {
      // The size comes from the file, so it is bounded before a buffer of that length is made.
      if (size > 1024) ill_formed("fmt chunk is too long");
      format = parse_fmt(read_bytes(file, size));
    } else if (id == "data") {
      // The data can't be measured or decoded without the format, so fmt has to come first.
      if (!format) ill_formed("missing fmt chunk");
      // A truncated file, or one written as a stream (size 0xFFFFFFFF), holds
      // fewer bytes than its chunk claims: what is there is read.
      return {*format, position, std::min(size, file_size - std::min(position, file_size))};
    }
    // A chunk of 5 bytes moves on by 6. In 64 bits the sum can't wrap, even for a size near 4 GiB.
    position += size + (size & 1);  // chunks are padded to an even length
    // Seeking past the end can succeed, so the position is compared with the file size as well.
    if (position > file_size || std::fseek(file, static_cast<long>(position), SEEK_SET) != 0) {
      ill_formed(format ? "missing data chunk" : "missing fmt chunk");
    }
  }
}

void check_caps(const DataChunk& data) {
  // 192,000 bytes of 16-bit stereo are 96,000 samples and 48,000 frames, one second at 48 kHz.
  // Dividing frames by the rate drops any part second.
  const uint64_t samples = data.bytes / (data.format.bits_per_sample / 8);
  const uint64_t frames = samples / data.format.channels;
  if (samples > kMaxWavSamples || frames / data.format.sample_rate >= kMaxWavSeconds) {
    throw WavError("the recording is too long (more than " + std::to_string(kMaxWavSeconds / 60) +
                   " minutes or " + std::to_string(kMaxWavSamples) + " samples)");
  }
}

float decode_sample(const uint8_t* in, const WavFormat& format) {
  if (format.is_float) {
    float value;
    uint32_t bits = get_u32(in);
    // Copies the bit pattern; a pointer cast would break the aliasing rules. Float samples are
    // passed on unclamped.
    std::memcpy(&value, &bits, 4);
    return value;
  }
  switch (format.bits_per_sample) {
    case 8:
      // 8-bit WAV is unsigned, with silence at 128.
      return static_cast<float>(static_cast<int>(in[0]) - 128) / 128.0f;
    case 16:
      return static_cast<float>(static_cast<int16_t>(get_u16(in))) / 32768.0f;
    case 24: {
      // Bit 23 holds the sign, so it is spread over the top byte: FF FF FF becomes -1, not
      // 16,777,215.
      int32_t value = static_cast<int32_t>(in[0] | (in[1] << 8) | (in[2] << 16) |
                                           (static_cast<uint32_t>(in[2] & 0x80 ? 0xFF : 0) << 24));
      return static_cast<float>(value) / 8388608.0f;
    }
    default:
      return static_cast<float>(static_cast<int32_t>(get_u32(in))) / 2147483648.0f;
  }
}

// Averages each frame of interleaved samples into one mono sample.
std::vector<float> mix_to_mono(const std::string& bytes, const WavFormat& format) {
  const size_t width = format.bits_per_sample / 8;
  // Bytes that don't fill a sample are dropped: 7 bytes of 16-bit audio hold 3 samples.
  const size_t samples = bytes.size() / width;
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  std::vector<float> mono;
  mono.reserve(samples / format.channels + 1);
  for (size_t first = 0; first < samples; first += format.channels) {
    // A last frame cut short is averaged over the samples it has, so its level doesn't drop.
    const size_t group = std::min<size_t>(format.channels, samples - first);
    float sum = 0.0f;
    for (size_t c = 0; c < group; ++c) sum += decode_sample(in + (first + c) * width, format);
    mono.push_back(sum / static_cast<float>(group));
  }
  return mono;
}

}  // namespace

std::vector<float> read_recording_samples(const std::filesystem::path& path) {
  auto fail = [&](const std::string& reason) {
    return AppError::msg("cannot open recording " + path.string() + ": " + reason);
  };
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) throw fail(system_text(errno));
  std::error_code size_error;
  const uint64_t file_size = std::filesystem::file_size(path, size_error);
  if (size_error) throw fail(AppError::io(size_error).cause());
  try {
    const DataChunk data = read_header(file.get(), file_size);
    // Must precede the read below, which allocates the whole data chunk at once.
    check_caps(data);
    if (std::fseek(file.get(), static_cast<long>(data.offset), SEEK_SET) != 0) {
      throw WavError(system_text(errno));
    }
    const std::string bytes = read_bytes(file.get(), data.bytes);
    // Mixed down first, because the resampler takes neighbouring values as successive moments of
    // one channel.
    return resample_to_16k(mix_to_mono(bytes, data.format), data.format.sample_rate);
  } catch (const WavError& error) {
    throw fail(error.what());
  }
}

}  // namespace vantiro::audio
