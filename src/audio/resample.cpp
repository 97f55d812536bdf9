/*
 * Chooses its path by the source rate: 16 kHz is copied, a lower rate is interpolated, and a
 * higher one is low-pass filtered first and then interpolated. The filter has to come first,
 * because content above 8 kHz, half the target rate, would otherwise fold back into the audible
 * band. It keeps the signal's length, so the output length depends just on the sample count and
 * the rate.
 */
#include "audio/resample.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace vantiro::audio {
namespace {

// An odd count gives the kernel a middle tap, 31, with 31 taps on either side, so filtering
// doesn't shift the signal in time.
constexpr int kTaps = 63;
constexpr int kCentre = 31;
constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;

std::array<float, kTaps> low_pass_kernel(uint32_t source_rate) {
  // In cycles per source sample: 7200 / 48000 = 0.15.
  const float cutoff = 7200.0f / static_cast<float>(source_rate);
  std::array<float, kTaps> taps{};
  float sum = 0.0f;
  for (int j = 0; j < kTaps; ++j) {
    const int i = j - kCentre;
    // The sinc formula is 0/0 in the middle; its limit there is twice the cutoff, 0.3 at 48 kHz.
    const float ideal = i == 0 ? 2.0f * cutoff
                               : std::sin((cutoff * kTwoPi) * static_cast<float>(i)) /
                                     (static_cast<float>(i) * kPi);
    const float window =
        0.5f - std::cos((static_cast<float>(j) * kTwoPi) / static_cast<float>(kTaps - 1)) * 0.5f;
    taps[j] = window * ideal;
    sum += taps[j];
  }
  // Scaled to sum to 1, so a steady signal keeps its level.
  for (float& tap : taps) tap /= sum;
  return taps;
}

// The signal counts as zero beyond its ends. The edges take the bounds check;
// the middle, where every tap lands inside, runs without it.
std::vector<float> low_pass(std::span<const float> x, const std::array<float, kTaps>& taps) {
  const size_t n = x.size();
  std::vector<float> y(n);
  auto filtered_at = [&](size_t k) {
    float acc = 0.0f;
    for (int j = 0; j < kTaps; ++j) {
      // Signed, because near the start the index falls below zero.
      const auto index = static_cast<int64_t>(k) - kCentre + j;
      if (index >= 0 && static_cast<size_t>(index) < n) acc += x[index] * taps[j];
    }
    return acc;
  };
  const size_t inner_begin = std::min<size_t>(kCentre, n);
  // For 100 samples the middle is 31 to 68. For 40 it is empty, and the last loop takes over at
  // 31, so no output is skipped or done twice.
  const size_t inner_end = n > kCentre ? n - kCentre : 0;
  for (size_t k = 0; k < inner_begin; ++k) y[k] = filtered_at(k);
  // Blocks of outputs, tap by tap: every output still sums its terms in tap
  // order from zero, but the inner loop runs over neighbouring outputs, which
  // the compiler vectorises.
  constexpr size_t kBlock = 512;
  for (size_t start = inner_begin; start < inner_end; start += kBlock) {
    const size_t count = std::min(kBlock, inner_end - start);
    float* out = y.data() + start;
    std::fill(out, out + count, 0.0f);
    for (int j = 0; j < kTaps; ++j) {
      const float tap = taps[j];
      // `start` is at least 31 here, so the offset can't go below zero.
      const float* in = x.data() + (start - kCentre + j);
      for (size_t i = 0; i < count; ++i) out[i] += in[i] * tap;
    }
  }
  for (size_t k = std::max(inner_begin, inner_end); k < n; ++k) y[k] = filtered_at(k);
  return y;
}

std::vector<float> interpolate(std::span<const float> y, uint32_t source_rate) {
  const size_t n = y.size();
  const double step = static_cast<double>(source_rate) / 16000.0;
  // Rounding down keeps each read position inside the signal: 100 samples at 48 kHz have step 3
  // and give 33 outputs, the last read at 96.
  const auto length = static_cast<size_t>(std::floor(static_cast<double>(n) / step));
  std::vector<float> out(length);
  for (size_t i = 0; i < length; ++i) {
    const double position = step * static_cast<double>(i);
    const auto k = static_cast<size_t>(std::floor(position));
    const float a = y[k];
    // Past the last sample its value is held. At 8 kHz, three samples give six outputs, and the
    // one at position 2.5 has no right neighbour.
    const float b = k + 1 < n ? y[k + 1] : y[n - 1];
    const auto t = static_cast<float>(position - static_cast<double>(k));
    out[i] = (1.0f - t) * a + b * t;
  }
  return out;
}

}  // namespace

std::vector<float> resample_to_16k(std::span<const float> samples, uint32_t source_rate) {
  if (source_rate == kTargetRate) return {samples.begin(), samples.end()};
  // Tested before the rate, so an empty signal with a zero rate gives an empty result instead of
  // throwing.
  if (samples.empty()) return {};
  if (source_rate == 0) throw std::invalid_argument("resample_to_16k: zero sample rate");
  if (source_rate < kTargetRate) return interpolate(samples, source_rate);
  return interpolate(low_pass(samples, low_pass_kernel(source_rate)), source_rate);
}

}  // namespace vantiro::audio
