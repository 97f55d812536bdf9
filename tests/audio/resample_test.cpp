/*
 * Checks the conversion of mono samples to 16 kHz: the output length, the untouched path for 16
 * kHz input, low-pass filtering before downsampling, and linear interpolation. Simple signals show
 * the expected behaviour, and a plainly written second implementation is then compared bit for bit
 * on noise. Any change to the order or precision of the arithmetic therefore shows up as a
 * failure, even if it could not be heard.
 */
#include "audio/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vantiro::audio {
namespace {

// The length is input x 16,000 / rate, rounded down: one sample at 48,000 Hz gives floor(1/3) = 0,
// and one at 8,000 Hz gives 2. Empty input gives empty output on each path.
TEST(Resample, OutputLengthFollowsTheRate) {
  struct Case {
    size_t input;
    uint32_t rate;
    size_t output;
  };
  for (const Case& c : {Case{48000, 48000, 16000}, Case{44100, 44100, 16000},
                        Case{8000, 8000, 16000}, Case{14400, 48000, 4800}, Case{1, 48000, 0},
                        Case{1, 8000, 2}, Case{0, 48000, 0}, Case{0, 16000, 0}}) {
    std::vector<float> input(c.input, 0.25f);
    EXPECT_EQ(resample_to_16k(input, c.rate).size(), c.output) << c.input << " at " << c.rate;
  }
}

TEST(Resample, SixteenKilohertzComesBackUnchanged) {
  std::vector<float> input{3.0f, -2.5f, 0.125f, 1e-7f};
  EXPECT_EQ(resample_to_16k(input, 16000), input);
}

TEST(Resample, DownsamplingKeepsAConstantLevelAwayFromTheEnds) {
  std::vector<float> input(48000, 0.5f);
  auto output = resample_to_16k(input, 48000);
  ASSERT_EQ(output.size(), 16000u);
  // Output i reads input 3i; the filter reaches 31 input samples each way.
  for (size_t i = 11; i + 11 < output.size(); ++i) ASSERT_NEAR(output[i], 0.5f, 1e-5f) << i;
  // Samples before the start count as zero. The centre tap is about 2 x 7200 / 48000 = 0.3, so the
  // first output gets roughly (1 + 0.3) / 2 of the level, about 0.33.
  EXPECT_LT(output.front(), 0.4f);  // half the kernel lies before the start
}

TEST(Resample, DownsamplingRemovesWhatLiesAboveTheCutoff) {
  // 12 kHz at 48 kHz alternates +1, 0, -1, 0: inaudible after the filter.
  std::vector<float> input(48000);
  const float pattern[] = {1.0f, 0.0f, -1.0f, 0.0f};
  for (size_t i = 0; i < input.size(); ++i) input[i] = pattern[i % 4];
  // Without the filter, taking every third sample would give 1, 0, -1, 0 again, a full-strength 4
  // kHz tone that was never in the input.
  auto output = resample_to_16k(input, 48000);
  for (size_t i = 100; i + 100 < output.size(); ++i) ASSERT_LT(std::abs(output[i]), 0.01f) << i;
}

// The filter written out term by term as the algorithm states it: the
// optimised one must give the same bits, not merely close values.
std::vector<float> reference_resample(const std::vector<float>& x, uint32_t rate) {
  const float fc = 7200.0f / static_cast<float>(rate);
  float taps[63];
  float sum = 0.0f;
  for (int j = 0; j < 63; ++j) {
    const int i = j - 31;
    // The centre tap is written separately because the general formula would divide zero by zero
    // there; 2 x fc is its limit.
    const float h = i == 0 ? 2.0f * fc
                           : std::sin((fc * 6.2831855f) * static_cast<float>(i)) /
                                 (static_cast<float>(i) * 3.1415927f);
    const float w = 0.5f - std::cos((static_cast<float>(j) * 6.2831855f) / 62.0f) * 0.5f;
    taps[j] = w * h;
    sum += taps[j];
  }
  // Scaling the taps to a sum of 1 keeps a constant level unchanged.
  for (float& tap : taps) tap /= sum;
  const auto n = static_cast<int64_t>(x.size());
  std::vector<float> y(x.size());
  for (int64_t k = 0; k < n; ++k) {
    float acc = 0.0f;
    for (int j = 0; j < 63; ++j) {
      // Positions outside the input are left out, which counts them as zero. The terms must be
      // added in this order, since float sums depend on it.
      if (k - 31 + j >= 0 && k - 31 + j < n) acc += x[k - 31 + j] * taps[j];
    }
    y[k] = acc;
  }
  const double step = rate / 16000.0;
  std::vector<float> out(static_cast<size_t>(std::floor(static_cast<double>(n) / step)));
  for (size_t i = 0; i < out.size(); ++i) {
    const double p = step * static_cast<double>(i);
    const auto k = static_cast<size_t>(std::floor(p));
    const float b = k + 1 < y.size() ? y[k + 1] : y.back();
    const auto t = static_cast<float>(p - static_cast<double>(k));
    // At 44,100 Hz the step is 2.75625, so output 1 lies between samples 2 and 3 and takes 0.24375
    // of the first and 0.75625 of the second.
    out[i] = (1.0f - t) * y[k] + b * t;
  }
  return out;
}

TEST(Resample, DownsamplingMatchesTheTermByTermFilterExactly) {
  // 10 and 40 are shorter than the 63 taps, so no position sees a full kernel; 70 has a few that
  // do, and 5000 is mostly full ones.
  for (size_t length : {10u, 40u, 70u, 5000u}) {
    std::vector<float> noise(length);
    uint32_t seed = 99;
    for (float& s : noise) {
      seed = seed * 1664525u + 1013904223u;
      // The upper 24 bits fit a float exactly and map to values from -1 up to, but not including,
      // 1.
      s = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    for (uint32_t rate : {44100u, 48000u, 22050u}) {
      EXPECT_EQ(resample_to_16k(noise, rate), reference_resample(noise, rate))
          << length << " at " << rate;
    }
  }
}

TEST(Resample, UpsamplingInterpolatesAndRepeatsTheLastSample) {
  auto one = resample_to_16k(std::vector<float>{0.75f}, 8000);
  EXPECT_EQ(one, (std::vector<float>{0.75f, 0.75f}));

  std::vector<float> ramp(8000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 8000.0f;
  auto output = resample_to_16k(ramp, 8000);
  ASSERT_EQ(output.size(), 16000u);
  EXPECT_FLOAT_EQ(output[1], (ramp[0] + ramp[1]) / 2);
  // The last output sits at position 7999.5, past the final sample, so that sample is repeated
  // instead of interpolated.
  EXPECT_FLOAT_EQ(output.back(), ramp.back());
}

}  // namespace
}  // namespace vantiro::audio
