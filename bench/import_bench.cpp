// A real-sized notes folder: importing it, and the memory of passes over it.
//
// Import: N new Markdown files (default 12,000) in nested folders, named and
// written in several scripts, with wiki-links, made notes by one forced run;
// beside it the sqlite3 CLI inserting the same rows (folders, notes, file
// stamps) into a copy of the same empty database in one transaction.
// Memory: M mirrored notes (default 100,000) and ten forced runs started as
// `reconcile_now` starts them, on the blocking pool; the resident memory
// after each, beside a `find` stat walk of the same folder.
//
// Run a Release build:
//   build/bench/import_bench [--import N] [--notes M]
//   build/bench/import_bench --make-folder DIR N   (only writes the folder)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "db/notes.hpp"
#include "db/settings.hpp"
#include "lib/file_util.hpp"
#include "lib/json.hpp"
#include "reconcile/reconcile.hpp"
#include "shell/app.hpp"
#include "vault/mirror.hpp"
#include "vault/notes_dir.hpp"

namespace vantiro {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double time_ms(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double shell_ms(const std::string& command) {
  return time_ms([&] {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  });
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The longest wait for `Db` seen by a command-like probe while `work` runs.
double longest_wait_ms(db::Db& db, const std::function<void()>& work) {
  std::atomic<bool> done{false};
  double longest = 0;
  std::thread probe([&] {
    while (!done.load()) {
      longest = std::max(longest, time_ms([&] { auto conn = db.lock(); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  work();
  done.store(true);
  probe.join();
  return longest;
}

double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// Words of a few scripts, for names and text alike.
const char* const kWords[] = {
    "garden", "river",  "budget", "meeting", "Reise",   "Stadt", "été",    "cahier",
    "город",  "письмо", "книга",  "заметка", "東京",    "会議",  "計画",   "日記",
    "서울",   "일기",   "λόγος",  "θάλασσα", "مكتبة",   "رسالة", "ciudad", "mañana",
    "Łódź",   "żółw",   "नदी",    "पुस्तक",    "ทะเลสาบ", "หนังสือ", "kahve",  "ağaç"};
constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

std::string word(std::mt19937& rng) {
  return kWords[rng() % kWordCount];
}

std::string page_title(int index, std::mt19937& rng) {
  return word(rng) + " " + word(rng) + " " + std::to_string(index);
}

// A short page: a heading, a few sentences and wiki-links to other pages.
std::string page_text(const std::string& title, int count, std::mt19937& rng) {
  std::string text = "# " + title + "\n\n";
  size_t target = 200 + rng() % 1800;
  std::mt19937 link_rng(rng());
  while (text.size() < target) {
    for (int w = 0; w < 12; ++w) text += word(rng) + (w == 11 ? ".\n" : " ");
    int other = static_cast<int>(rng() % static_cast<unsigned>(count));
    text += "See [[" + page_title(other, link_rng) + "]].\n\n";
  }
  return text;
}

// `count` pages below `dir`, one to three folders deep in 40 top folders.
void make_folder(const fs::path& dir, int count) {
  std::mt19937 rng(static_cast<unsigned>(count));
  std::vector<fs::path> folders;
  for (int top = 0; top < 40; ++top) {
    fs::path folder = dir / (word(rng) + " " + std::to_string(top));
    folders.push_back(folder);
    for (int sub = 0; sub < 3; ++sub) {
      folders.push_back(folder / (word(rng) + "-" + std::to_string(sub)));
      folders.push_back(folders.back() / word(rng));
    }
  }
  for (const auto& folder : folders) fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    std::mt19937 title_rng(static_cast<unsigned>(i));
    std::string title = page_title(i, title_rng);
    const fs::path& folder = folders[rng() % folders.size()];
    std::ofstream(folder / (title + ".md"), std::ios::binary) << page_text(title, count, rng);
  }
}

struct Home {
  fs::path root;
  fs::path data;
  fs::path notes;
};

Home make_home(const char* name) {
  std::string pattern = (fs::temp_directory_path() / name).string() + "-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  Home home{pattern, fs::path(pattern) / "data", fs::path(pattern) / "notes"};
  fs::create_directories(home.notes);
  return home;
}

std::shared_ptr<shell::App> start_app(const Home& home) {
  // The blocking pool as the app has it: passes run on any of its threads.
  auto app = shell::App::create();
  app->manage(std::make_shared<db::Db>(db::open_note_database(home.data)));
  {
    auto conn = app->try_state<db::Db>()->lock();
    db::upsert_setting(*conn, "notes_dir", SortedJson(home.notes.string()));
  }
  app->manage(std::make_shared<vault::NotesDirSetting>(home.notes.string()));
  return app;
}

// A forced run started as `reconcile_now` starts it, waited for.
void run_as_reconcile_now(shell::App& app) {
  app.blocking().submit([&app] { reconcile::run_reconcile(app, true); }).get();
}

int64_t count_notes(shell::App& app) {
  return app.try_state<db::Db>()->lock()->query_one<int64_t>(
      "SELECT count(*) FROM notes", [](const db::Row& row) { return row.int64(0); });
}

void import_figures(int count) {
  Home home = make_home("vantiro-import-bench");
  make_folder(home.notes, count);
  // The yardstick's database: the same schema, empty, as a copy.
  { db::open_note_database(home.data); }
  fs::path empty_copy = home.root / "empty-copy.db";
  fs::copy_file(home.data / db::kDatabaseFile, empty_copy);

  auto app = start_app(home);
  double ours = 0;
  double longest = longest_wait_ms(*app->try_state<db::Db>(),
                                   [&] { ours = time_ms([&] { run_as_reconcile_now(*app); }); });
  int64_t notes = count_notes(*app);
  app.reset();

  std::string sql = "ATTACH " + shell_quoted((home.data / db::kDatabaseFile).string()) +
                    " AS imported; BEGIN; INSERT INTO folders SELECT * FROM imported.folders;"
                    " INSERT INTO notes SELECT * FROM imported.notes;"
                    " INSERT INTO mirror_stamps SELECT * FROM imported.mirror_stamps; COMMIT;";
  double cli = shell_ms("sqlite3 " + shell_quoted(empty_copy.string()) + " " + shell_quoted(sql));
  std::printf("import of %d new files (%lld notes made)   %9.1f ms\n", count,
              static_cast<long long>(notes), ours);
  std::printf("  sqlite3 CLI, same rows, one transaction  %9.1f ms   ratio %.2f\n", cli,
              cli > 0 ? ours / cli : 0.0);
  std::printf("  longest wait for the database meanwhile  %9.1f ms\n\n", longest);
  fs::remove_all(home.root);
}

void memory_figures(int count) {
  Home home = make_home("vantiro-memory-bench");
  auto app = start_app(home);
  {
    auto conn = app->try_state<db::Db>()->lock();
    std::mt19937 rng(7);
    db::Transaction tx(*conn);
    for (int i = 0; i < count; ++i) {
      std::string title = page_title(i, rng);
      db::insert_note(*conn, title, page_text(title, count, rng), {});
    }
    tx.commit();
  }
  vault::remirror_all(*app);
  double walk =
      shell_ms("find " + shell_quoted(home.notes.string()) + " -printf '%s %T@\\n' > /dev/null");
  std::printf("%d notes mirrored; resident memory %.1f MB\n", count, resident_mb());
  double first = 0;
  for (int pass = 1; pass <= 10; ++pass) {
    double took = time_ms([&] { run_as_reconcile_now(*app); });
    double rss = resident_mb();
    if (pass == 1) first = rss;
    std::printf("  pass %2d: %8.1f ms (find stat walk %.1f ms)   RSS %7.1f MB   %+6.1f MB\n", pass,
                took, walk, rss, rss - first);
  }
  app.reset();
  fs::remove_all(home.root);
}

}  // namespace
}  // namespace vantiro

int main(int argc, char** argv) {
  int import_count = 12'000;
  int note_count = 100'000;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--make-folder" && i + 2 < argc) {
      vantiro::make_folder(argv[i + 1], std::atoi(argv[i + 2]));
      return 0;
    }
    if (arg == "--import" && i + 1 < argc) import_count = std::atoi(argv[++i]);
    if (arg == "--notes" && i + 1 < argc) note_count = std::atoi(argv[++i]);
  }
  if (import_count > 0) vantiro::import_figures(import_count);
  if (note_count > 0) vantiro::memory_figures(note_count);
  return 0;
}
