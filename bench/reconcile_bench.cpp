// A forced reconciliation pass over 10,000 mirror files of 1-5 KB, unchanged
// and with 100 of them edited outside, and `empty_trash` of 1,000 trashed
// notes.
// Run a Release build:  build-release/bench/reconcile_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "app/commands.hpp"
#include "db/database.hpp"
#include "db/notes.hpp"
#include "db/settings.hpp"
#include "reconcile/reconcile.hpp"
#include "shell/app.hpp"
#include "vault/mirror.hpp"

namespace vantiro {
namespace {

namespace fs = std::filesystem;

fs::path make_temp_root() {
  // mkdtemp replaces the XXXXXX inside this string, so the path is taken from it only afterwards.
  std::string pattern = (fs::temp_directory_path() / "vantiro-reconcile-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  fs::path root = pattern;
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
  return root;
}

const fs::path& bench_root() {
  static const fs::path root = make_temp_root();
  // A second static, so that the handler is registered once root is complete. Exit undoes things
  // in reverse order, so the folder is removed while root still exists.
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(bench_root(), ec);
    });
    return true;
  }();
  (void)cleanup;
  return root;
}

std::string body(std::mt19937& rng, int index) {
  std::uniform_int_distribution<int> size(1000, 5000);
  std::string text = "# Note " + std::to_string(index) + "\n\n";
  // A new limit is drawn at each check, so the text ends as soon as a draw is not above its
  // length. It never has under 1,000 bytes, and at 2,000 about one draw in four ends it.
  while (text.size() < static_cast<size_t>(size(rng))) {
    text += "Some ordinary words of a note, a [[link]] now and then, line after line.\n";
  }
  return text;
}

// A database of `count` notes in 20 folders, every one mirrored.
struct Store {
  fs::path notes_dir;
  // On the heap, so the Db keeps its address while the Store is returned from the initialiser that
  // still holds its lock.
  std::unique_ptr<db::Db> db;
  std::vector<std::string> ids;
};

Store& store() {
  // Built on first use and shared by both reconcile benchmarks, outside their timed loops.
  static Store built = [] {
    Store s;
    s.notes_dir = bench_root() / "notes";
    s.db = std::make_unique<db::Db>(db::open_note_database(bench_root() / "data"));
    auto conn = s.db->lock();
    std::mt19937 rng(7);
    std::vector<std::string> folders;
    // The folders come first because the notes below refer to their ids.
    for (int f = 0; f < 20; ++f) {
      std::string id = "folder-" + std::to_string(f);
      conn->execute("INSERT INTO folders (id, name, created_at) VALUES (?1, ?2, 0)", id,
                    "Folder " + std::to_string(f));
      folders.push_back(id);
    }
    db::Transaction tx(*conn);
    for (int i = 0; i < 10'000; ++i) {
      // The remainder deals the notes out evenly, 500 to each folder.
      s.ids.push_back(db::insert_note(*conn, "Note " + std::to_string(i), body(rng, i),
                                      folders[static_cast<size_t>(i % 20)])
                          .id);
    }
    tx.commit();
    // Writes the files once the notes are committed, so database and folder agree before the first
    // pass.
    vault::mirror_all_notes(*conn, s.notes_dir);
    return s;
  }();
  return built;
}

void BM_ReconcileUnchanged(benchmark::State& state) {
  Store& s = store();
  for (auto _ : state) {
    auto result = reconcile::reconcile_pass(*s.db, s.notes_dir);
    // Guards the premise: a pass that reports changes would measure importing instead of the check
    // alone.
    if (result.stats.reported() != 0) state.SkipWithError("the pass found changes");
  }
}

void BM_ReconcileHundredChanged(benchmark::State& state) {
  Store& s = store();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    // Steps of 97 reach index 9603 at most, within the 10,000 notes, and touch five notes in each
    // of the 20 folders.
    for (size_t i = 0; i < 100; ++i) {
      // The lock is a temporary that ends with this statement, so the pass below can take the
      // database.
      auto path = s.db->lock()->query_one<std::string>(
          "SELECT mirror_path FROM notes WHERE id = ?1",
          [](const db::Row& row) { return row.text(0); }, s.ids[i * 97]);
      // Appending makes the file longer each round, and the temporary stream closes at the
      // semicolon, so the edit is written before the pass starts.
      std::ofstream(s.notes_dir / path, std::ios::app) << "edit " << round << "\n";
    }
    state.ResumeTiming();
    auto result = reconcile::reconcile_pass(*s.db, s.notes_dir);
    if (result.stats.imported != 100) state.SkipWithError("not every edit was imported");
  }
}

void BM_EmptyTrashOfThousand(benchmark::State& state) {
  // A database and mirror folder of its own, so the trashed notes never enter the store of the
  // other two benchmarks.
  fs::path data = bench_root() / "trash-data";
  auto app = shell::App::create(shell::App::Threads{1, 1});
  app->manage(std::make_shared<db::Db>(db::open_note_database(data)));
  auto& database = *app->try_state<db::Db>();
  {
    auto conn = database.lock();
    db::upsert_setting(*conn, "notes_dir", SortedJson((bench_root() / "trash-notes").string()));
  }
  std::mt19937 rng(11);
  for (auto _ : state) {
    // The command uses up its input, so each iteration refills the trash with the clock stopped.
    state.PauseTiming();
    {
      auto conn = database.lock();
      db::Transaction tx(*conn);
      for (int i = 0; i < 1000; ++i) {
        auto note = db::insert_note(*conn, "Trashed " + std::to_string(i), body(rng, i), {});
        // Trashed by setting the column directly, which avoids a command per note during setup.
        conn->execute("UPDATE notes SET deleted_at = 1 WHERE id = ?1", note.id);
      }
      tx.commit();
      vault::mirror_all_notes(*conn, bench_root() / "trash-notes");
    }
    state.ResumeTiming();
    Invocation call;
    call.command = "empty_trash";
    bool ok = false;
    // As the flag is checked straight after the dispatch, the command has to answer before
    // dispatch_command returns.
    call.responder = Responder([&](bool answered_ok, std::string) { ok = answered_ok; });
    dispatch_command(*app, command_table(), std::move(call));
    if (!ok) state.SkipWithError("empty_trash was rejected");
  }
}

BENCHMARK(BM_ReconcileUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReconcileHundredChanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyTrashOfThousand)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantiro

BENCHMARK_MAIN();
