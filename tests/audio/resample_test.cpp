#include "audio/resample.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vantiro::audio {
namespace {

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
  EXPECT_LT(output.front(), 0.4f);  // half the kernel lies before the start
}

TEST(Resample, DownsamplingRemovesWhatLiesAboveTheCutoff) {
  // 12 kHz at 48 kHz alternates +1, 0, -1, 0: inaudible after the filter.
  std::vector<float> input(48000);
  const float pattern[] = {1.0f, 0.0f, -1.0f, 0.0f};
  for (size_t i = 0; i < input.size(); ++i) input[i] = pattern[i % 4];
  auto output = resample_to_16k(input, 48000);
  for (size_t i = 100; i + 100 < output.size(); ++i) ASSERT_LT(std::abs(output[i]), 0.01f) << i;
}

TEST(Resample, UpsamplingInterpolatesAndRepeatsTheLastSample) {
  auto one = resample_to_16k(std::vector<float>{0.75f}, 8000);
  EXPECT_EQ(one, (std::vector<float>{0.75f, 0.75f}));

  std::vector<float> ramp(8000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 8000.0f;
  auto output = resample_to_16k(ramp, 8000);
  ASSERT_EQ(output.size(), 16000u);
  EXPECT_FLOAT_EQ(output[1], (ramp[0] + ramp[1]) / 2);
  EXPECT_FLOAT_EQ(output.back(), ramp.back());
}

}  // namespace
}  // namespace vantiro::audio
