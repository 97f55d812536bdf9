// Dictation's own audio work, beside a yardstick from the same run:
// - a five-minute take at 48 kHz stereo mixed to mono and resampled to
//   16 kHz, next to a plain read of the same samples (the memory traffic
//   alone);
// - a five-minute recording written and read back, next to writing and
//   reading the same number of bytes as one plain file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

#include "audio/capture.hpp"
#include "audio/resample.hpp"
#include "audio/wav.hpp"

namespace {

using namespace vantiro;

constexpr double kSeconds = 300.0;
constexpr uint32_t kDeviceRate = 48000;

// Built on the first call and then shared, 28,800,000 interleaved floats for 300 s of two
// channels. Callers fetch it before their timing loop, so filling it is not measured.
const std::vector<float>& stereo_take() {
  static const std::vector<float> samples = [] {
    std::vector<float> out(static_cast<size_t>(kSeconds * kDeviceRate) * 2);
    // The remainder runs from 0 to 2000, which maps to -1.0 to 1.0: i = 1 gives 1916 and so 0.916.
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<float>((i * 7919) % 2001) / 1000.0f - 1.0f;
    return out;
  }();
  return samples;
}

// Call after the timing loop, when the iteration count is complete. The rate divides audio seconds
// by elapsed time: 10 passes in 2 s give 1500.
void report_real_time(benchmark::State& state) {
  state.counters["x_real_time"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MixAndResampleTake(benchmark::State& state) {
  const auto& stereo = stereo_take();
  for (auto _ : state) {
    // Constructed inside the loop, so each pass starts with a new buffer and its setup is timed
    // too.
    audio::CaptureBuffer buffer(kDeviceRate);
    buffer.push_f32_frames(stereo, 2);
    auto out = audio::resample_to_16k(buffer.take(), kDeviceRate);
    benchmark::DoNotOptimize(out.data());
  }
  report_real_time(state);
}
BENCHMARK(BM_MixAndResampleTake)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResampleMonoTake(benchmark::State& state) {
  // Half of the interleaved values is 14,400,000 samples, which is 300 s of one channel, so the
  // real-time figure still holds.
  const std::vector<float> mono(stereo_take().begin(),
                                stereo_take().begin() + stereo_take().size() / 2);
  for (auto _ : state) {
    auto out = audio::resample_to_16k(mono, kDeviceRate);
    benchmark::DoNotOptimize(out.data());
  }
  report_real_time(state);
}
BENCHMARK(BM_ResampleMonoTake)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_YardstickPlainRead(benchmark::State& state) {
  const auto& stereo = stereo_take();
  for (auto _ : state) {
    // The sum must be used, or the optimiser could drop the whole read.
    benchmark::DoNotOptimize(std::accumulate(stereo.begin(), stereo.end(), 0.0f));
  }
  report_real_time(state);
}
BENCHMARK(BM_YardstickPlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecordingWriteAndRead(benchmark::State& state) {
  const std::vector<float> take(static_cast<size_t>(kSeconds * 16000), 0.25f);
  const auto path = std::filesystem::temp_directory_path() / "vantiro-bench-take.wav";
  for (auto _ : state) {
    audio::write_wav_16k(path, take);
    benchmark::DoNotOptimize(audio::read_recording_samples(path).size());
  }
  std::filesystem::remove(path);
  report_real_time(state);
}
BENCHMARK(BM_RecordingWriteAndRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_YardstickPlainFileWriteAndRead(benchmark::State& state) {
  // 4,800,000 samples at two bytes each plus 44 for the WAV header make 9,600,044 bytes.
  const std::string bytes(static_cast<size_t>(kSeconds * 16000) * 2 + 44, 'x');
  const auto path = std::filesystem::temp_directory_path() / "vantiro-bench-plain.bin";
  for (auto _ : state) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading.
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ifstream in(path, std::ios::binary);
    std::string back(bytes.size(), '\0');
    in.read(back.data(), static_cast<std::streamsize>(back.size()));
    benchmark::DoNotOptimize(back.data());
  }
  std::filesystem::remove(path);
  report_real_time(state);
}
BENCHMARK(BM_YardstickPlainFileWriteAndRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
