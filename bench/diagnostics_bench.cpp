// Scrubbing and archiving logs at their largest (2 MiB per file, ten files).
//   build/bench/diagnostics_bench
// Yardsticks from the same run: one plain search pass over the same text, and
// zlib's own deflate at level 6 over the same bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "diagnostics/log_export.hpp"
#include "diagnostics/scrub.hpp"

namespace {

using namespace vantiro;
namespace fs = std::filesystem;

const diagnostics::RedactionPaths kPaths{"/home/ann/Documents/Vantiro",
                                         "/home/ann/.local/share/com.morvale.vantiro", "/home/ann"};

// A realistic log of about 2 MiB: timestamps, targets and, in one line of
// five, a path of the notes or data folder.
std::string sample_log() {
  std::string log;
  for (int i = 0; log.size() < 2 * 1024 * 1024; ++i) {
    log += "[2026-12-17][10:21:14][tarnwick_lib::vault][INFO] ";
    switch (i % 5) {
      case 0:
        log += "wrote /home/ann/Documents/Vantiro/Work/Plan " + std::to_string(i) + ".md\n";
        break;
      case 1:
        log += "model /home/ann/.local/share/com.morvale.vantiro/models/ggml-base.en.bin\n";
        break;
      default:
        log += "notes mirror: synced " + std::to_string(i) + " notes in 12 ms\n";
        break;
    }
  }
  return log;
}

void BM_ScrubTwoMiB(benchmark::State& state) {
  const std::string log = sample_log();
  for (auto _ : state) benchmark::DoNotOptimize(diagnostics::scrub_text(log, kPaths));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_ScrubTwoMiB)->Unit(benchmark::kMillisecond);

// Yardstick: counting one folder's occurrences with a plain search.
void BM_YardstickPlainFind(benchmark::State& state) {
  const std::string log = sample_log();
  for (auto _ : state) {
    size_t count = 0;
    for (size_t at = 0; (at = log.find("/home/ann/Documents/Vantiro", at)) != std::string::npos;
         ++at)
      ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_YardstickPlainFind)->Unit(benchmark::kMillisecond);

void BM_ArchiveTenLogs(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / "vantiro-diagnostics-bench";
  fs::create_directories(dir);
  const std::string log = sample_log();
  std::vector<fs::path> files;
  for (int i = 0; i < 10; ++i) {
    files.push_back(dir / ("tarnwick_" + std::to_string(i) + ".log"));
    std::ofstream(files.back(), std::ios::binary) << log;
  }
  diagnostics::store_redaction_paths(kPaths);
  for (auto _ : state) {
    benchmark::DoNotOptimize(diagnostics::write_log_archive(files, (dir / "out.zip").string()));
  }
  state.counters["zip_bytes"] = static_cast<double>(fs::file_size(dir / "out.zip"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size() * 10));
  fs::remove_all(dir);
}
BENCHMARK(BM_ArchiveTenLogs)->Unit(benchmark::kMillisecond);

// Yardstick: zlib deflating the same 20 MiB at level 6, in memory.
void BM_YardstickZlibDeflate(benchmark::State& state) {
  const std::string log = sample_log();
  std::vector<Bytef> out(compressBound(log.size()));
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      uLongf size = out.size();
      compress2(out.data(), &size, reinterpret_cast<const Bytef*>(log.data()), log.size(), 6);
      benchmark::DoNotOptimize(size);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size() * 10));
}
BENCHMARK(BM_YardstickZlibDeflate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
