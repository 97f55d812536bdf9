/*
 * Checks writing takes as 16 kHz mono 16-bit WAV files and reading recordings of many formats back
 * as 16 kHz mono floats. Most reading tests build a file byte by byte with `wav_bytes`, store it
 * in a temporary home and compare the samples or the error text. This makes it possible to
 * describe files that a proper writer would not produce: wrong sizes, odd formats and cut-off
 * data. Expected samples are compared exactly, so the test values are mostly fractions that a
 * float holds without rounding.
 */
#include "audio/wav.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "lib/error.hpp"
#include "support/temp_home.hpp"

namespace vantiro::audio {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempHome;
using test::write_file;

// Copied rather than read through a cast pointer, as the offset need not be aligned. The bytes are
// taken in the machine's own order, which matches WAV on a little-endian machine.
uint32_t u32_at(const std::string& bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// A WAV file with any format fields and the data chunk's bytes; the declared
// data size may differ from what follows.
std::string wav_bytes(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                      const std::string& data, std::optional<uint32_t> declared = {}) {
  auto u16 = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
  auto u32 = [](uint32_t v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
                       char(v >> 24)};
  };
  // Bytes per frame, for example 2 channels x 16 bits / 8 = 4.
  const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
  // The RIFF size follows the real data even when the data chunk declares another size, so that
  // one field alone is false.
  std::string out = "RIFF" + u32(36 + static_cast<uint32_t>(data.size())) + "WAVE";
  out += "fmt " + u32(16) + u16(tag) + u16(channels) + u32(rate) + u32(rate * block) + u16(block) +
         u16(bits);
  out += "data" + u32(declared.value_or(static_cast<uint32_t>(data.size()))) + data;
  return out;
}

std::string i16_frames(std::initializer_list<int16_t> samples) {
  std::string out;
  for (int16_t s : samples) out.append(reinterpret_cast<const char*>(&s), 2);
  return out;
}

class Wav : public ::testing::Test {
 protected:
  fs::path file(const std::string& name, const std::string& bytes) {
    auto path = home.root() / name;
    write_file(path, bytes);
    return path;
  }
  std::string error_of(const fs::path& path) {
    try {
      read_recording_samples(path);
    } catch (const AppError& error) {
      return error.display();
    }
    return "(no error)";
  }
  TempHome home;
};

// The value is clamped to -1..1, multiplied by 32767 and cut towards zero: 0.5 gives 16383.5 and
// so 16383. The lowest result is -32767, not -32768, and NaN becomes 0.
TEST_F(Wav, SamplesConvertByClampingAndTruncating) {
  struct Case {
    float in;
    int16_t out;
  };
  for (const Case& c :
       {Case{1.0f, 32767}, Case{-1.0f, -32767}, Case{0.5f, 16383}, Case{1.7f, 32767},
        Case{-3.0f, -32767}, Case{0.25f, 8191}, Case{std::nanf("1"), 0}}) {
    EXPECT_EQ(to_pcm16(c.in), c.out) << c.in;
  }
}

TEST_F(Wav, RecordingHasTheHeaderAndSizesAndReadsBack) {
  std::vector<float> samples(48000, 0.5f);
  samples[0] = -1.0f;
  auto path = home.root() / "take.wav";
  write_wav_16k(path, samples);
  const auto bytes = read_file(path);
  // 48,000 samples of 2 bytes plus a 44-byte header. The RIFF size below leaves out its own first
  // 8 bytes, which gives 96,036.
  ASSERT_EQ(bytes.size(), 96044u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(bytes, 4), 96036u);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(bytes, 24), 16000u);
  EXPECT_EQ(u32_at(bytes, 28), 32000u);
  EXPECT_EQ(u32_at(bytes, 40), 96000u);

  auto back = read_recording_samples(path);
  ASSERT_EQ(back.size(), samples.size());
  // Writing scales by 32767 and reading divides by 32768, so a value comes back slightly smaller
  // than it went in.
  EXPECT_FLOAT_EQ(back[0], -32767.0f / 32768.0f);
  EXPECT_FLOAT_EQ(back[1], 16383.0f / 32768.0f);
}

TEST_F(Wav, UnwritablePathNamesTheFailure) {
  try {
    write_wav_16k(home.root() / "missing" / "take.wav", std::vector<float>(10));
    FAIL() << "no error";
  } catch (const AppError& error) {
    // `rfind` from position 0 tests for a prefix, so whatever the system adds after its message
    // does not matter.
    EXPECT_EQ(error.display().rfind("cannot write recording (disk full?): No such file", 0), 0u)
        << error.display();
  }
}

TEST_F(Wav, ReadsEveryIntegerWidthFloatAndMixesChannels) {
  std::string float_data(8, '\0');
  const float quarter[] = {0.25f, -0.75f};
  std::memcpy(float_data.data(), quarter, 8);
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<float> expected;
  };
  // 8-bit samples are unsigned around 128, so 255 gives 127/128 = 0.9921875. Wider ones are signed
  // and little-endian: the 24-bit value 0x400000 is half of 2^23, and 0xC00000 is negative. All
  // cases use 16,000 Hz, so resampling cannot blur the exact values.
  const Case cases[] = {
      {"8-bit",
       wav_bytes(1, 1, 16000, 8, std::string{char(128), char(0), char(255)}),
       {0.0f, -1.0f, 0.9921875f}},
      {"24-bit",
       wav_bytes(1, 1, 16000, 24, std::string{0, 0, 0x40, 0, 0, char(0xC0)}),
       {0.5f, -0.5f}},
      {"32-bit", wav_bytes(1, 1, 16000, 32, std::string{0, 0, 0, 0x40}), {0.5f}},
      {"float", wav_bytes(3, 1, 16000, 32, float_data), {0.25f, -0.75f}},
      {"stereo mixed",
       wav_bytes(1, 2, 16000, 16, i16_frames({16384, -16384, 16384, 0})),
       {0.0f, 0.25f}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_recording_samples(file(c.name + ".wav", c.bytes)), c.expected) << c.name;
  }
}

TEST_F(Wav, StereoAt44100ResamplesTo16k) {
  std::string data;
  for (int i = 0; i < 44100; ++i) data += i16_frames({16384, -16384});
  auto samples = read_recording_samples(file("stereo.wav", wav_bytes(1, 2, 44100, 16, data)));
  ASSERT_EQ(samples.size(), 16000u);
  // The channels are opposite and cancel to exactly zero when mixed, so the filter has nothing
  // left to round.
  for (float s : samples) ASSERT_EQ(s, 0.0f);
}

TEST_F(Wav, BadFilesFailWithTheReaderReason) {
  using namespace std::string_literals;
  const std::string prefix = "cannot open recording ";
  struct Case {
    std::string name;
    std::string bytes;
    std::string reason;
  };
  // The `s` suffix keeps the zero bytes inside these literals; without it the string would end at
  // the first one.
  const Case cases[] = {
      {"text.wav", "just some notes\n", "Ill-formed WAVE file: no RIFF tag found"},
      {"riff.wav", "RIFF\x04\0\0\0AVI "s, "Ill-formed WAVE file: no WAVE tag found"},
      {"nofmt.wav", "RIFF\x04\0\0\0WAVEdata\0\0\0\0"s, "Ill-formed WAVE file: missing fmt chunk"},
      {"zero.wav", wav_bytes(1, 0, 16000, 16, ""),
       "Ill-formed WAVE file: file contains zero channels"},
      {"f64.wav", wav_bytes(3, 1, 16000, 64, std::string(8, '\0')),
       "Ill-formed WAVE file: bits per sample is not 32"},
      {"alaw.wav", wav_bytes(6, 1, 8000, 8, "a"), "The wave format of the file is not supported."},
      {"rate0.wav", wav_bytes(1, 1, 0, 16, i16_frames({1})),
       "Ill-formed WAVE file: sample rate is zero"},
  };
  for (const auto& c : cases) {
    auto path = file(c.name, c.bytes);
    EXPECT_EQ(error_of(path), prefix + path.string() + ": " + c.reason) << c.name;
  }
  auto missing = home.root() / "gone.wav";
  // A missing file gives the system's reason with its error number instead of a format complaint.
  EXPECT_EQ(error_of(missing),
            prefix + missing.string() + ": No such file or directory (os error 2)");
}

// A truncated file, or one written as a stream, claims more data than it
// holds: the samples present are read, and a claim alone allocates nothing.
TEST_F(Wav, DataChunksClaimingMoreThanTheFileHoldsGiveTheSamplesPresent) {
  struct Case {
    std::string name;
    uint16_t channels;
    std::string data;
    uint32_t declared;
    std::vector<float> expected;
  };
  // Half a sample at the end is dropped, but half a frame is kept and averaged over the channels
  // present: a lone -16384 gives -0.5, not -0.25.
  const Case cases[] = {
      {"streamed.wav", 1, i16_frames({16384, -8192}), 0xFFFFFFFFu, {0.5f, -0.25f}},
      {"claims.wav", 1, i16_frames({1, 2}), 0xFFFFFFF0u, {1 / 32768.0f, 2 / 32768.0f}},
      {"cut-in-a-sample.wav", 1, i16_frames({16384}) + "\x01", 6, {0.5f}},
      {"cut-in-a-frame.wav", 2, i16_frames({16384, 0, -16384}), 8, {0.25f, -0.5f}},
      {"nothing-there.wav", 1, "", 0xFFFFFFFFu, {}},
  };
  for (const auto& c : cases) {
    auto path = file(c.name, wav_bytes(1, c.channels, 16000, 16, c.data, c.declared));
    EXPECT_EQ(read_recording_samples(path), c.expected) << c.name;
  }
}

// A hostile file cannot make the reader allocate hours of audio, whatever its
// header claims.
TEST_F(Wav, SamplesBeyondTheCapsAreRefused) {
  // 1 byte per second of audio at rate 1: a tiny file of 2 hours.
  const std::string two_hours(7200, char(128));
  // Once with the true size and once with an overstated one: the limit must hold either way. Two
  // hours at 16 kHz would be 115,200,000 samples from a file of about 7 KB.
  for (auto declared : {std::optional<uint32_t>{}, std::optional<uint32_t>{0xFFFFFFFFu}}) {
    auto slow = file("slow.wav", wav_bytes(1, 1, 1, 8, two_hours, declared));
    EXPECT_NE(error_of(slow).find("the recording is too long"), std::string::npos)
        << error_of(slow);
  }
  // A recording without samples is not an error.
  auto empty = file("empty.wav", wav_bytes(1, 1, 16000, 16, ""));
  EXPECT_TRUE(read_recording_samples(empty).empty());
}

}  // namespace
}  // namespace vantiro::audio
