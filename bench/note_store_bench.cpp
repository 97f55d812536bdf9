// Note lists, search and saving over databases of 10,000 and 100,000 notes of
// 1-5 KB of Markdown each. Run a Release build:
//   build-release/bench/note_store_bench
// The databases are built once per run in a temporary folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "app/commands.hpp"
#include "db/database.hpp"
#include "db/notes.hpp"
#include "db/settings.hpp"
#include "lib/json.hpp"
#include "shell/app.hpp"

namespace vantiro {
namespace {

namespace fs = std::filesystem;

// The words must keep "meeting" and must not gain "zebra crossing", as the search benchmarks count
// on the one being common and the other absent. Reordering them changes the titles and texts of a
// newly built corpus.
const char* const kWords[] = {
    "the",     "meeting", "project", "garden",  "budget", "travel",  "recipe", "idea",
    "review",  "draft",   "plan",    "call",    "notes",  "summary", "design", "research",
    "weekly",  "goals",   "reading", "book",    "river",  "market",  "coffee", "window",
    "morning", "evening", "report",  "invoice", "client", "launch",  "sprint", "backlog"};
// Taken from the array itself, so the modulo in title_of() and the random index in markdown() stay
// in range when words are added.
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// A temporary home, so the benchmark never touches the user's folders. With
// VANTIRO_BENCH_DIR set, that folder is used and its databases are kept for
// the next run.
const fs::path& bench_root() {
  // The initialiser runs on the first call only, so all databases of a run share one root.
  static const fs::path root = [] {
    fs::path chosen;
    if (const char* kept = std::getenv("VANTIRO_BENCH_DIR")) {
      chosen = kept;
      fs::create_directories(chosen);
    } else {
      // mkdtemp writes the chosen name over the XXXXXX in place, so it needs this writable string,
      // which then holds the real path.
      std::string pattern = (fs::temp_directory_path() / "vantiro-bench-XXXXXX").string();
      if (!mkdtemp(pattern.data())) std::abort();
      chosen = pattern;
      std::atexit([] {
        std::error_code ec;
        fs::remove_all(bench_root(), ec);
      });
    }
    // The variables are set as a side effect of the first call, so bench_root() has to run before
    // an App is created. BM_UpdateNote gets this by calling corpus() first.
    setenv("HOME", chosen.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (chosen / ".config").c_str(), 1);
    return chosen;
  }();
  return root;
}

// The title depends on the index alone, so a link to a note can be written before that note
// exists. Index 33 gives "Note 33 meeting", since 33 % 32 is 1.
std::string title_of(int index) {
  return "Note " + std::to_string(index) + " " + kWords[index % kWordCount];
}

// Markdown of 1-5 KB: a heading, paragraphs, a list, now and then a link.
std::string markdown(std::mt19937& rng, int index, int note_count) {
  std::uniform_int_distribution<int> size(1000, 5000), word(0, kWordCount - 1),
      other(0, note_count - 1);
  // Drawn once per note. The loop adds whole blocks, so the text ends somewhat above this size.
  size_t target = static_cast<size_t>(size(rng));
  std::string text = "# " + title_of(index) + "\n\n";
  while (text.size() < target) {
    // Forty words per block, with a full stop after the 12th, 24th and 36th.
    for (int w = 0; w < 40; ++w)
      text += std::string(kWords[word(rng)]) + (w % 12 == 11 ? ". " : " ");
    // The index is below note_count, so the link names a title of this corpus, possibly the note's
    // own.
    text += "[[" + title_of(other(rng)) + "]]\n\n- item one\n- item two\n\n";
  }
  // This marker line is what BM_SearchRareWord looks for.
  text += "unique" + std::to_string(index) + "\n";
  return text;
}

// Holds the folder rather than an open connection, so each benchmark opens its own.
struct Corpus {
  fs::path data_dir;
  std::vector<std::string> ids;
};

std::vector<std::string> note_ids(db::Connection& conn) {
  std::vector<std::string> ids;
  // rowid settles the order of notes with the same created_at, so ids[i] is stable between reads.
  conn.query("SELECT id FROM notes ORDER BY created_at, rowid",
             [&](const db::Row& row) { ids.push_back(row.text(0)); });
  return ids;
}

// Builds the database of `count` notes once (and keeps it with
// VANTIRO_BENCH_DIR).
const Corpus& corpus(int count) {
  // Entries of a std::map stay where they are when others are added, so the returned reference
  // remains valid after the other size is built.
  static std::map<int, Corpus> built;
  auto found = built.find(count);
  if (found != built.end()) return found->second;
  Corpus corpus{bench_root() / ("data-" + std::to_string(count)), {}};
  auto conn = db::open_note_database(corpus.data_dir);
  corpus.ids = note_ids(conn);
  // Only the number of notes is compared. After a change to markdown() or title_of(), a kept
  // folder still holds the old texts until it is deleted.
  if (corpus.ids.size() != static_cast<size_t>(count)) {
    conn.execute("DELETE FROM notes");
    // Seeded with the count, so a rebuild of the same size draws the same texts.
    std::mt19937 rng(static_cast<unsigned>(count));
    // One transaction for all inserts, as SQLite would otherwise commit each statement by itself.
    db::Transaction tx(conn);
    for (int i = 0; i < count; ++i) {
      auto note = db::insert_note(conn, title_of(i), markdown(rng, i, count), std::nullopt);
      // Spreads updated_at at random over a range of 1,000,000,000, so the order by modification
      // differs from the order of insertion. Every 50th note is pinned, 200 of 10,000.
      conn.execute("UPDATE notes SET updated_at = ?2, pinned = ?3 WHERE id = ?1", note.id,
                   static_cast<int64_t>(1'700'000'000'000 + rng() % 1'000'000'000), i % 50 == 0);
    }
    tx.commit();
    corpus.ids = note_ids(conn);
  }
  return built.emplace(count, std::move(corpus)).first->second;
}

db::Connection open_corpus(int count) {
  return db::open_note_database(corpus(count).data_dir);
}

void BM_ListNotes(benchmark::State& state) {
  auto conn = open_corpus(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto list = db::query_note_summaries(conn, "modified", false);
    benchmark::DoNotOptimize(list.data());
  }
}

// What the command answers: the list as JSON text.
void BM_ListNotesAsJson(benchmark::State& state) {
  auto conn = open_corpus(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Query, conversion and serialising are all timed, so the gap to BM_ListNotes is the cost of
    // the JSON.
    std::string text = dump_json(db::to_json(db::query_note_summaries(conn, "modified", false)));
    benchmark::DoNotOptimize(text.data());
  }
}

void BM_ListNotesByTitle(benchmark::State& state) {
  auto conn = open_corpus(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto list = db::query_note_summaries(conn, "title", false);
    benchmark::DoNotOptimize(list.data());
  }
}

void search(benchmark::State& state, const std::string& query) {
  auto conn = open_corpus(static_cast<int>(state.range(0)));
  size_t found = 0;
  for (auto _ : state) {
    auto list = db::search_notes(conn, query);
    found = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  // The count of the last iteration, printed so that a reader can check the case: 1 is expected
  // for the rare word and 0 for no match.
  state.counters["matches"] = static_cast<double>(found);
}

// A word in most notes: the first 200 matches end the scan early.
void BM_SearchCommonWord(benchmark::State& state) {
  search(state, "meeting");
}
// A word in one note: every note is read.
void BM_SearchRareWord(benchmark::State& state) {
  // With 10,000 notes this is "unique5000\n", the last line of the note with index 5000.
  search(state, "unique" + std::to_string(state.range(0) / 2) + "\n");
}
void BM_SearchNoMatch(benchmark::State& state) {
  search(state, "zebra crossing");
}

// update_note through the command router, mirror write included, for a 5 KB
// note with 20 wiki-links to existing notes.
void BM_UpdateNote(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  const Corpus& notes = corpus(count);
  auto app = shell::App::create(shell::App::Threads{1, 1});
  app->manage(std::make_shared<db::Db>(db::open_note_database(notes.data_dir)));
  {
    // The lock is held for this block only, so it is free again when the command needs the
    // database.
    auto conn = app->try_state<db::Db>()->lock();
    db::upsert_setting(*conn, "notes_dir", SortedJson((bench_root() / "notes").string()));
  }
  std::string links;
  // With 10,000 notes the links go to indexes 1, 501 and so on to 9501. The updated note, 3333, is
  // not among them, so its new title breaks none of these links.
  for (int i = 0; i < 20; ++i) links += "See [[" + title_of(i * (count / 20) + 1) + "]].\n";
  std::string body;
  // The subtraction is unsigned, so the links must stay shorter than 5,000 bytes in total.
  while (body.size() < 5000 - links.size())
    body += "Some ordinary text of the note, line after line.\n";
  const std::string& id = notes.ids[static_cast<size_t>(count / 3)];

  std::vector<double> millis;
  int revision = 0;
  for (auto _ : state) {
    Invocation call;
    call.command = "update_note";
    // The growing revision makes the content differ in every iteration, so no save repeats the one
    // before.
    call.args = {{"id", id},
                 {"title", "Benchmark note"},
                 {"content", links + body + std::to_string(++revision)}};
    bool ok = false;
    // The flag is read right after dispatch_command returns, so the answer must have been given by
    // then, or the run counts as rejected.
    call.responder = Responder([&](bool answered_ok, std::string) { ok = answered_ok; });
    // Timed separately so that the median covers the dispatch alone, without building the
    // arguments.
    auto start = std::chrono::steady_clock::now();
    dispatch_command(*app, command_table(), std::move(call));
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    if (!ok) state.SkipWithError("update_note was rejected");
  }
  std::sort(millis.begin(), millis.end());
  // The middle value, or the upper of the two middle ones for an even count. A few slow writes
  // move it less than they move the mean.
  if (!millis.empty()) state.counters["median_ms"] = millis[millis.size() / 2];
}

BENCHMARK(BM_ListNotes)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListNotesAsJson)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListNotesByTitle)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchCommonWord)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRareWord)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNoMatch)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
// Registered last because it rewrites a note of the corpus that the list and search benchmarks
// read.
BENCHMARK(BM_UpdateNote)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantiro

BENCHMARK_MAIN();
