// Conversion of a mono signal from any positive rate to the 16 kHz that speech
// recognition and the recordings use.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vantiro::audio {

inline constexpr uint32_t kTargetRate = 16000;

// Downsampling first removes everything above 7,200 Hz with a 63-tap
// Hann-windowed sinc; both directions then read the output off the signal by
// linear interpolation. 16 kHz input comes back unchanged. The rate must be
// positive (the callers refuse a zero rate before they get here).
std::vector<float> resample_to_16k(std::span<const float> samples, uint32_t source_rate);

}  // namespace vantiro::audio
