// Speech benchmarks: model load time and transcription real-time factor for
// generated models at 1, 4 and 8 threads, our transcription beside
// whisper.cpp's own whisper-cli on the same model file and clip, and download
// throughput from a local hub (streamed, hashed, verified) next to a plain
// copy of the same bytes over loopback.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "audio/wav.hpp"
#include "lib/hash.hpp"
#include "models/download.hpp"
#include "support/model_hub.hpp"
#include "support/temp_home.hpp"
#include "support/tiny_whisper_model.hpp"
#include "transcribe/engine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantiro;
using vantiro::test::TinyModelSpec;

constexpr double kAudioSeconds = 10.0;

// 0: the tests' tiny model (width 16, one layer each side);
// 1: a model shaped like whisper's "tiny" (width 384, 6 heads, 4 + 4 layers).
TinyModelSpec model_spec(int64_t kind) {
  auto spec = test::phrase_model("benchmark words");
  if (kind == 1) {
    spec.state = 384;
    spec.heads = 6;
    spec.audio_layers = 4;
    spec.text_layers = 4;
    spec.text_ctx = 448;
  }
  return spec;
}

struct Fixture {
  test::TempHome home;
  fs::path model_path(int64_t kind) {
    auto path = home.root() / ("model-" + std::to_string(kind) + ".bin");
    if (!fs::exists(path)) test::write_tiny_whisper_model(path, model_spec(kind));
    return path;
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_LoadModel(benchmark::State& state) {
  auto path = fixture().model_path(state.range(0));
  for (auto _ : state) {
    auto loaded = transcribe::load_model_file(path);
    if (!loaded.context) state.SkipWithError(loaded.error.c_str());
    benchmark::DoNotOptimize(loaded.context.get());
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
}
BENCHMARK(BM_LoadModel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Transcribe(benchmark::State& state) {
  auto loaded = transcribe::load_model_file(fixture().model_path(state.range(0)));
  if (!loaded.context) {
    state.SkipWithError(loaded.error.c_str());
    return;
  }
  auto samples = test::tone_samples(kAudioSeconds);
  transcribe::DecodeSettings settings;
  settings.threads = static_cast<int>(state.range(1));
  settings.language = "en";
  for (auto _ : state) {
    auto segments =
        transcribe::transcribe_with_context(loaded.context.get(), samples, settings, {});
    if (segments.empty()) state.SkipWithError("no text");
  }
  // Seconds of work per second of audio.
  state.counters["RTF"] =
      benchmark::Counter(kAudioSeconds * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Transcribe)
    ->ArgsProduct({{0, 1}, {1, 4, 8}})
    ->ArgNames({"model", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef SPEECH_BENCH_WHISPER_CLI

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// whisper-cli's own figure for one run: its "total time" less its "load time"
// (what is left is the decoding state's set-up, reading the clip and the
// transcription), in milliseconds; none when it failed or printed no timings.
// It decodes as ours does: greedy, best of one, English (its defaults are a
// beam of five and five candidates).
std::optional<double> whisper_cli_ms(const fs::path& model, const fs::path& clip, int threads) {
  std::string command =
      fmt::format("'{}' -m '{}' -f '{}' -t {} -bs 1 -bo 1 -l en 2>&1", SPEECH_BENCH_WHISPER_CLI,
                  model.string(), clip.string(), threads);
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string output;
  std::array<char, 4096> buffer;
  while (size_t read = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    output.append(buffer.data(), read);
  }
  if (pclose(pipe) != 0) return std::nullopt;
  static const std::regex load(R"(load time =\s*([0-9.]+) ms)");
  static const std::regex total(R"(total time =\s*([0-9.]+) ms)");
  std::smatch load_match, total_match;
  if (!std::regex_search(output, load_match, load) ||
      !std::regex_search(output, total_match, total)) {
    return std::nullopt;
  }
  return std::stod(total_match[1]) - std::stod(load_match[1]);
}

// The same clip file for both: ours transcribes the samples read back from it,
// so the two see the same 16-bit samples. The runs alternate, one of ours and
// one of whisper-cli's per round, so a change in the machine's load hits both
// alike. The iteration time is ours; the counters are the medians and the
// median of the rounds' ratios.
void BM_TranscribeBesideWhisperCli(benchmark::State& state) {
  auto model = fixture().model_path(state.range(0));
  auto clip = fixture().home.root() / "clip.wav";
  if (!fs::exists(clip)) audio::write_wav_16k(clip, test::tone_samples(kAudioSeconds));
  auto samples = audio::read_recording_samples(clip);
  auto loaded = transcribe::load_model_file(model);
  if (!loaded.context) {
    state.SkipWithError(loaded.error.c_str());
    return;
  }
  transcribe::DecodeSettings settings;
  settings.threads = static_cast<int>(state.range(1));
  settings.language = "en";

  std::vector<double> ours, theirs, ratios;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto segments =
        transcribe::transcribe_with_context(loaded.context.get(), samples, settings, {});
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (segments.empty()) state.SkipWithError("no text");
    state.SetIterationTime(took.count() / 1000);
    auto cli = whisper_cli_ms(model, clip, settings.threads);
    if (!cli) {
      state.SkipWithError("whisper-cli failed");
      break;
    }
    ours.push_back(took.count());
    theirs.push_back(*cli);
    ratios.push_back(took.count() / *cli);
  }
  if (ours.empty()) return;
  state.counters["ours_ms"] = median(ours);
  state.counters["whisper_cli_ms"] = median(theirs);
  state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_TranscribeBesideWhisperCli)
    ->ArgsProduct({{1}, {1, 4, 8}})
    ->ArgNames({"model", "threads"})
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

#endif

constexpr size_t kDownloadBytes = 256u * 1024 * 1024;
constexpr const char* kRepo = "bench/whisper";
constexpr const char* kFile = "ggml-medium.bin";

struct HubFixture {
  HubFixture() {
    std::string bytes(kDownloadBytes, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) % 251);
    auto reply = test::ModelHub::ok(bytes);
    reply.piece_size = 1024 * 1024;
    hub.serve_file(kRepo, kFile, {reply});
    hub.serve_checksum(kRepo, test::ModelHub::checksum_of(kFile, sha256_hex(bytes)));
  }
  test::ModelHub hub;
};

HubFixture& hub_fixture() {
  static HubFixture instance;
  return instance;
}

void BM_DownloadVerified(benchmark::State& state) {
  auto& hub = hub_fixture().hub;
  auto app = shell::App::create();
  models::Downloads downloads;
  models::HubConfig config;
  config.base = hub.base();
  config.repo = kRepo;
  auto target = fixture().home.data_dir() / "models" / kFile;
  for (auto _ : state) {
    models::download_model(*app, downloads, "medium", config);
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownloadBytes));
}
BENCHMARK(BM_DownloadVerified)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_Sha256(benchmark::State& state) {
  std::string bytes(kDownloadBytes, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(sha256_hex(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownloadBytes));
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond)->UseRealTime();

size_t write_to_file(char* data, size_t, size_t length, void* file) {
  return std::fwrite(data, 1, length, static_cast<std::FILE*>(file));
}

// The same bytes over the same loopback into a file, with nothing else done.
void BM_PlainCopy(benchmark::State& state) {
  auto& hub = hub_fixture().hub;
  std::string url = hub.base() + "/" + kRepo + "/resolve/main/" + kFile;
  auto target = fixture().home.root() / "plain-copy.bin";
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    std::FILE* file = std::fopen(target.c_str(), "wb");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_to_file);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("copy failed");
    std::fclose(file);
    curl_easy_cleanup(curl);
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownloadBytes));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
