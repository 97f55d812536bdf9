// The note store at scale: N generated notes of 1-5 KB of Markdown, each
// figure printed beside a yardstick measured in the same run (these machines
// are noisy). The restart opens the same data folder afresh, as a new process
// would. Run a Release build:
//   build-release/bench/store_bench [N] [--keep | --home-only]   (default 10000)
// --keep leaves the generated home folder behind, to start the app on it;
// --home-only makes that home (notes written and mirrored) and measures nothing.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "app/commands.hpp"
#include "db/database.hpp"
#include "db/notes.hpp"
#include "db/settings.hpp"
#include "lib/file_util.hpp"
#include "lib/json.hpp"
#include "platform/data_dir.hpp"
#include "reconcile/reconcile.hpp"
#include "shell/app.hpp"
#include "shell/router.hpp"
#include "support/file_identities.hpp"
#include "vault/mirror.hpp"
#ifdef STORE_BENCH_OVER_HTTP
#include "support/http_client.hpp"
#endif

namespace vantiro {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kWords[] = {"the",    "meeting", "project", "garden", "budget", "travel",
                              "recipe", "idea",    "review",  "draft",  "plan",   "call",
                              "notes",  "summary", "design",  "river",  "market", "coffee",
                              "window", "morning", "report",  "client", "launch", "sprint"};
constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double time_ms(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return millis_since(start);
}

// The best of a few runs, the least disturbed by the rest of the machine.
double best_ms(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, time_ms(work));
  return best;
}

double shell_ms(const std::string& command) {
  return best_ms(3, [&] {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  });
}

#ifdef STORE_BENCH_OVER_HTTP
// The best of a few HTTP exchanges as curl times them (its -w
// '%{time_total}'), from connecting to the last byte received: what serving
// the answer costs, without curl's own start (about 20 ms of loading its
// libraries).
double exchange_ms(const std::string& curl) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<FILE, int (*)(FILE*)> out(popen(curl.c_str(), "r"), pclose);
    char text[64] = {};
    if (!out || !std::fgets(text, sizeof text, out.get())) {
      std::fprintf(stderr, "failed: %s\n", curl.c_str());
      continue;
    }
    best = std::min(best, std::atof(text) * 1000);
  }
  return best;
}
#endif

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string markdown(std::mt19937& rng, int index) {
  std::uniform_int_distribution<size_t> size(1000, 5000), word(0, kWordCount - 1);
  size_t target = size(rng);
  std::string text = "# Note " + std::to_string(index) + "\n\n";
  while (text.size() < target) {
    for (int w = 0; w < 30; ++w)
      text += std::string(kWords[word(rng)]) + (w % 10 == 9 ? ". " : " ");
    text += "\n\n- an item\n- [[Note " + std::to_string(word(rng)) + "]]\n\n";
  }
  return text;
}

// The longest wait for `Db` seen by a command-like probe while `work` runs.
double longest_wait_ms(db::Db& db, const std::function<void()>& work) {
  std::atomic<bool> done{false};
  double longest = 0;
  std::thread probe([&] {
    while (!done.load()) {
      auto start = Clock::now();
      { auto conn = db.lock(); }
      longest = std::max(longest, millis_since(start));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  work();
  done.store(true);
  probe.join();
  return longest;
}

// The answer text of a command called as the page calls it, without
// arguments.
std::string answer_text(shell::App& app, const std::string& name) {
  std::string body;
  Invocation invocation;
  invocation.command = name;
  invocation.window_label = "main";
  invocation.responder = Responder([&](bool ok, std::string text) {
    if (!ok) std::fprintf(stderr, "%s refused: %s\n", name.c_str(), text.c_str());
    body = std::move(text);
  });
  dispatch_command(app, command_table(), std::move(invocation));
  return body;
}

void line(const char* what, double ours, const char* yardstick, double theirs) {
  std::printf("%-46s %9.1f ms   %-44s %9.1f ms   ratio %.2f\n", what, ours, yardstick, theirs,
              theirs > 0 ? ours / theirs : 0.0);
}

std::shared_ptr<shell::App> start_app(const fs::path& data) {
  auto app = shell::App::create(shell::App::Threads{1, 1});
  app->manage(std::make_shared<db::Db>(db::open_note_database(data)));
  return app;
}

// The start-up job: its time, the longest a command waited for `Db` meanwhile
// and the files it rewrote.
void measure_start(shell::App& app, const fs::path& notes, const char* what, const char* yardstick,
                   double theirs) {
  db::Db& db = *app.try_state<db::Db>();
  auto before = test::file_identities(notes);
  double longest = 0;
  double startup =
      time_ms([&] { longest = longest_wait_ms(db, [&] { reconcile::startup_sync_job(app); }); });
  auto after = test::file_identities(notes);
  size_t touched = 0;
  for (const auto& [file, identity] : before) touched += after[file] == identity ? 0 : 1;
  line(what, startup, yardstick, theirs);
  std::printf("%-46s %9.1f ms   files rewritten: %zu of %zu\n", "  longest wait for the database",
              longest, touched, before.size());
}

int run(int count, bool keep, bool home_only) {
  std::string pattern = (fs::temp_directory_path() / "vantiro-store-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  fs::path root = pattern;
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
  // Where the executable started on this home finds the same database.
  setenv("XDG_DATA_HOME", (root / ".local" / "share").c_str(), 1);
  fs::path data = default_data_dir(), notes = root / "notes", plain = root / "plain";
  fs::create_directories(notes);
  fs::create_directories(plain);

  auto app = start_app(data);
  std::vector<std::string> contents;
  {
    auto conn = app->try_state<db::Db>()->lock();
    db::upsert_setting(*conn, "notes_dir", SortedJson(notes.string()));
    std::mt19937 rng(static_cast<unsigned>(count));
    db::Transaction tx(*conn);
    for (int i = 0; i < count; ++i) {
      contents.push_back(markdown(rng, i));
      auto note = db::insert_note(*conn, "Note " + std::to_string(i), contents.back(), {});
      conn->execute("UPDATE notes SET updated_at = ?2, pinned = ?3 WHERE id = ?1", note.id,
                    static_cast<int64_t>(1'700'000'000'000 + rng() % 1'000'000'000), i % 50 == 0);
    }
    tx.commit();
  }
  std::printf("store_bench: %d notes in %s\n\n", count, root.c_str());
  if (home_only) {
    vault::remirror_all(*app);
    std::printf("kept %s\n", root.c_str());
    return 0;
  }

  // Goal: first mirror of a new notes folder, each file crash-safe.
  double plain_write = time_ms([&] {
    for (size_t i = 0; i < contents.size(); ++i) {
      fs::path file = plain / ("Note " + std::to_string(i) + ".md");
      fs::rename(write_temporary_file(file, contents[i], false), file);
    }
  });
  double bulk = time_ms([&] { vault::remirror_all(*app); });
  line("first mirror of every note (crash-safe)", bulk, "plain write+rename, no fsync",
       plain_write);

  // Goal: a start re-mirrors nothing and holds `Db` only briefly; a restart
  // over unchanged files costs about a stat walk.
  double walk =
      shell_ms("find " + shell_quoted(notes.string()) + " -printf '%s %T@\\n' > /dev/null");
  double read_all = best_ms(3, [&] {
    for (const auto& entry : fs::recursive_directory_iterator(notes)) {
      if (entry.is_regular_file()) read_file_bytes(entry.path());
    }
  });
  app->try_state<db::Db>()->lock()->execute("DELETE FROM mirror_stamps");
  measure_start(*app, notes, "start-up, nothing remembered (older database)",
                "plain read of every file", read_all);
  app.reset();
  app = start_app(data);
  measure_start(*app, notes, "restart: start-up pass + re-mirror",
                "find -printf '%s %T@' stat walk", walk);
  db::Db& db = *app->try_state<db::Db>();

  // Goal: a later pass over unchanged files costs about a stat walk.
  double pass = best_ms(3, [&] { reconcile::run_reconcile(*app, true); });
  line("reconcile pass, unchanged files", pass, "find -printf '%s %T@' stat walk", walk);
  double remirror = best_ms(3, [&] { vault::remirror_all(*app); });
  line("re-mirror, unchanged files", remirror, "find -printf '%s %T@' stat walk", walk);
  write_file_atomically(notes / "Note 7.md", "edited outside\n");
  double edit = time_ms([&] { reconcile::run_reconcile(*app, true); });
  line("reconcile pass, one file edited outside", edit, "find -printf '%s %T@' stat walk", walk);

  // Goal: list_notes from rows to JSON text, against the CLI's -json.
  std::string db_file = shell_quoted((data / db::kDatabaseFile).string());
  std::string list_sql =
      "SELECT " + std::string(db::kSummaryColumns) +
      " FROM notes WHERE deleted_at IS NULL ORDER BY pinned DESC, updated_at DESC";
  double cli_list =
      shell_ms("sqlite3 -json " + db_file + " " + shell_quoted(list_sql) + " > /dev/null");
  double list = best_ms(5, [&] {
    if (answer_text(*app, "list_notes").size() < 2) std::abort();
  });
  line("list_notes, whole answer as JSON text", list, "sqlite3 -json, same query", cli_list);
  double tree = best_ms(5, [&] {
    auto conn = db.lock();
    std::string text = dump_json(db::to_json(db::query_note_summaries(*conn, "modified", false)));
    if (text.size() < 2) std::abort();
  });
  line("  the same built as a Json tree and dumped", tree, "sqlite3 -json, same query", cli_list);
  double rows = best_ms(5, [&] {
    auto conn = db.lock();
    size_t seen = 0;
    conn->query(list_sql, [&](const db::Row&) { ++seen; });
    if (seen == 0) std::abort();
  });
  line("  stepping through the rows alone", rows, "sqlite3 -json, same query", cli_list);
#ifdef STORE_BENCH_OVER_HTTP
  {
    test::RunningApp running(root.string());
    std::string curl =
        "curl -sf -o /dev/null -w '%{time_total}' -X POST -H 'Authorization: Bearer " +
        running.token() + "' -H 'Content-Type: application/json' -d '{}' " +
        "http://127.0.0.1:" + std::to_string(running.port()) + "/ipc/list_notes";
    // The start-up pass of a large notes folder takes the database now and
    // then; it ends with the mirror's summary line.
    auto deadline = Clock::now() + std::chrono::minutes(5);
    while (running.stdout_text().find("notes mirror:") == std::string::npos &&
           Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    line("list_notes over POST /ipc (curl, loopback)", exchange_ms(curl),
         "sqlite3 -json, same query", cli_list);
  }
#endif

  // Goal: search by the index, against the LIKE query in the CLI.
  for (std::string query : {"zebra crossing", "meeting", "Note 12", "Note 99", "zq"}) {
    double ours = best_ms(5, [&] {
      auto conn = db.lock();
      db::search_notes(*conn, query);
    });
    std::string pattern = "%" + query + "%";
    std::string like_sql = "SELECT " + std::string(db::kSummaryColumns) +
                           " FROM notes WHERE deleted_at IS NULL AND (title LIKE '" + pattern +
                           "' OR content LIKE '" + pattern +
                           "') ORDER BY pinned DESC, updated_at DESC LIMIT 200";
    double cli =
        shell_ms("sqlite3 -json " + db_file + " " + shell_quoted(like_sql) + " > /dev/null");
    std::string what = "search_notes \"" + query + "\"";
    line(what.c_str(), ours, "sqlite3 CLI, the LIKE query", cli);
  }

  if (keep) {
    std::printf("\nkept %s\n", root.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return 0;
}

}  // namespace
}  // namespace vantiro

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 10'000;
  std::string option = argc > 2 ? argv[2] : "";
  return vantiro::run(count > 0 ? count : 10'000, option == "--keep", option == "--home-only");
}
