// A process killed at any step of a note change (move, title change, trash,
// creation) leaves, after a restart, exactly one note in the state before or
// after that change, its one file, and no temporary file. The real
// executable is killed at the named points of `lib/crash_point` and started
// again on what is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "db/database.hpp"
#include "support/http_client.hpp"
#include "support/in_process_app.hpp"
#include "support/temp_home.hpp"

namespace vantiro::test {
namespace {

namespace fs = std::filesystem;

constexpr int kKilled = 128 + 9;  // the exit code RunningApp gives SIGKILL

// Every named point a note change passes, in order.
const std::vector<std::string> kMirrorPoints = {
    "mirror.before-write",  "mirror.temporary-written", "mirror.new-path-recorded",
    "mirror.file-in-place", "mirror.file-recorded",     "mirror.old-file-removed"};

// A note as the database and the notes folder show it.
struct NoteState {
  std::string title;
  std::string content;
  std::string place;  // "" at the top, a folder's name, or ".trash"

  std::string file() const { return (place.empty() ? "" : place + "/") + title + ".md"; }
  auto operator<=>(const NoteState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const NoteState& note) {
  return out << "{" << note.title << " in '" << note.place << "': " << note.content << "}";
}

using Notes = std::map<std::string, NoteState>;  // by id

// Every note of the data folder of a stopped app.
Notes read_notes(const fs::path& data_dir) {
  db::Connection conn = db::open_note_database(data_dir);
  Notes notes;
  conn.query(
      "SELECT n.id, n.title, n.content, n.deleted_at IS NOT NULL, f.name\n"
      "  FROM notes n LEFT JOIN folders f ON f.id = n.folder_id",
      [&](const db::Row& row) {
        std::string place = row.boolean(3) ? ".trash" : row.optional_text(4).value_or("");
        notes[row.text(0)] = {row.text(1), row.text(2), place};
      });
  return notes;
}

// Every file below the notes folder with its bytes.
std::map<std::string, std::string> read_files(const fs::path& notes_dir) {
  std::map<std::string, std::string> files;
  for (const auto& name : files_below(notes_dir)) files[name] = read_file(notes_dir / name);
  return files;
}

// The files the notes must have, and no others.
std::map<std::string, std::string> files_of(const Notes& notes) {
  std::map<std::string, std::string> files;
  for (const auto& [id, note] : notes) files[note.file()] = note.content;
  return files;
}

// The result of a command that must succeed in the setting-up app.
Json setup_call(InProcessApp& app, const std::string& name, const Json& args) {
  Answer answer = app.invoke(name, args);
  EXPECT_TRUE(answer.ok) << name << ": " << answer.error();
  return answer.value;
}

// A home with folders and notes made in this process, as a run before would
// have left them.
class CrashHome {
 public:
  CrashHome(const std::vector<std::string>& folders, const std::vector<NoteState>& notes) {
    InProcessApp app;
    for (const auto& name : folders) {
      folder_ids_[name] = setup_call(app, "create_folder", {{"name", name}})["id"];
    }
    for (const auto& note : notes) {
      note_ids_.push_back(
          setup_call(app, "create_note", {{"title", note.title}, {"content", note.content}})["id"]);
    }
  }

  fs::path notes_dir() const { return home_.root() / "Documents" / "Vantiro"; }
  Json folder_id(const std::string& place) const {
    return place.empty() ? Json(nullptr) : Json(folder_ids_.at(place));
  }
  const std::string& note_id(size_t index) const { return note_ids_.at(index); }

  // Starts the app and lets its start-up finish.
  std::unique_ptr<RunningApp> start(const RunningApp::Environment& environment = {}) const {
    auto app = std::make_unique<RunningApp>(home_.root().string(), std::vector<std::string>{},
                                            environment);
    EXPECT_TRUE(app->wait_for_output("notes mirror: synced")) << app->stdout_text();
    return app;
  }

  // The start after the crash: the app starts, finishes its start-up and
  // stops; answers the notes it left.
  Notes restart() const {
    start()->stop();
    return read_notes(home_.data_dir());
  }

 private:
  TempHome home_;
  std::map<std::string, std::string> folder_ids_;
  std::vector<std::string> note_ids_;
};

struct Change {
  const char* name;
  // The command and its arguments, for the home's note "Plan".
  std::function<std::pair<std::string, Json>(const CrashHome&)> call;
  // The notes' titles, contents and places once the change is made.
  std::vector<NoteState> after;
  bool moves_a_file = true;
};

// Sorted, as `sorted_states` gives them.
const std::vector<NoteState> kBefore = {{"Keep", "keep", ""}, {"Plan", "plan v1", ""}};

const Change kChanges[] = {
    {"move",
     [](const CrashHome& h) {
       return std::pair{std::string("move_note_to_folder"),
                        Json{{"id", h.note_id(0)}, {"folderId", h.folder_id("Work")}}};
     },
     {{"Keep", "keep", ""}, {"Plan", "plan v1", "Work"}}},
    {"rename",
     [](const CrashHome& h) {
       return std::pair{
           std::string("update_note"),
           Json{{"id", h.note_id(0)}, {"title", "Plan renamed"}, {"content", "plan v2"}}};
     },
     {{"Keep", "keep", ""}, {"Plan renamed", "plan v2", ""}}},
    {"trash",
     [](const CrashHome& h) {
       return std::pair{std::string("trash_note"), Json{{"id", h.note_id(0)}}};
     },
     {{"Keep", "keep", ""}, {"Plan", "plan v1", ".trash"}}},
    {"create",
     [](const CrashHome&) {
       return std::pair{std::string("create_note"), Json{{"title", "New"}, {"content", "new"}}};
     },
     {{"Keep", "keep", ""}, {"New", "new", ""}, {"Plan", "plan v1", ""}},
     false},
};

void PrintTo(const Change& change, std::ostream* out) {
  *out << change.name;
}

std::vector<NoteState> sorted_states(const Notes& notes) {
  std::vector<NoteState> states;
  for (const auto& [id, note] : notes) states.push_back(note);
  std::sort(states.begin(), states.end());
  return states;
}

class KilledDuringAChange : public ::testing::TestWithParam<std::tuple<Change, std::string>> {};

TEST_P(KilledDuringAChange, LeavesOneNoteInTheStateBeforeOrAfterIt) {
  const auto& [change, point] = GetParam();
  if (point == "mirror.old-file-removed" && !change.moves_a_file) GTEST_SKIP();
  CrashHome home({"Work"}, {{"Plan", "plan v1", ""}, {"Keep", "keep", ""}});
  {
    auto app = home.start({{"VANTIRO_CRASH_AT", point}});
    auto [command, args] = change.call(home);
    EXPECT_ANY_THROW(app->invoke(command, args)) << "answered: the point was never reached";
    EXPECT_EQ(app->wait_exit(std::chrono::seconds(30)), kKilled);
  }
  Notes notes = home.restart();
  std::vector<NoteState> states = sorted_states(notes);
  EXPECT_TRUE(states == kBefore || states == change.after) << ::testing::PrintToString(states);
  // One file per note, where it belongs: no copy, no temporary file.
  EXPECT_EQ(read_files(home.notes_dir()), files_of(notes));
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, KilledDuringAChange,
                         ::testing::Combine(::testing::ValuesIn(kChanges),
                                            ::testing::ValuesIn(kMirrorPoints)),
                         [](const auto& info) {
                           std::string name = std::string(std::get<0>(info.param).name) + "_" +
                                              std::get<1>(info.param);
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// An edit made to a note's file outside the app just before a change that
// is killed right after the file was moved out of its place: after the
// restart the edit is in a file and a note, and nothing was left aside.
TEST(KilledWithAFileMovedAside, KeepsTheOutsideEdit) {
  struct Case {
    const char* name;
    std::function<NoteState()> after;  // the change, as the note would be after it
  };
  const Case cases[] = {
      {"a save writing over the file",
       [] {
         return NoteState{"Plan", "typed", ""};
       }},
      {"a new title moving the file",
       [] {
         return NoteState{"Renamed", "plan v1", ""};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CrashHome home({}, {{"Plan", "plan v1", ""}});
    {
      auto app = home.start({{"VANTIRO_CRASH_AT", "mirror.moved-aside"}});
      write_file(home.notes_dir() / "Plan.md", "outside edit");
      NoteState next = c.after();
      EXPECT_ANY_THROW(
          app->invoke("update_note",
                      {{"id", home.note_id(0)}, {"title", next.title}, {"content", next.content}}))
          << "answered: the point was never reached";
      EXPECT_EQ(app->wait_exit(std::chrono::seconds(30)), kKilled);
    }
    Notes notes = home.restart();
    auto files = read_files(home.notes_dir());
    EXPECT_TRUE(std::ranges::any_of(files, [](const auto& f) {
      return f.second == "outside edit";
    })) << ::testing::PrintToString(files);
    EXPECT_TRUE(std::ranges::any_of(notes, [](const auto& n) {
      return n.second.content == "outside edit";
    })) << ::testing::PrintToString(sorted_states(notes));
    for (const auto& [name, bytes] : files) EXPECT_TRUE(name.ends_with(".md")) << name;
  }
}

// One client of a burst: changes its own note until the app stops
// answering. Its note is then in the state of the last answered change or of
// the one under way.
struct Client {
  size_t index = 0;
  NoteState answered;
  std::optional<NoteState> under_way;
  std::string home_place;  // where a restore puts the note back
  std::string failure;     // a change the app refused
};

const char* const kPlaces[] = {"", "Alpha", "Beta"};

// The next change of the client's note: its command, arguments and outcome.
std::tuple<std::string, Json, NoteState> next_change(Client& client, const CrashHome& home,
                                                     std::mt19937& random, int step) {
  const std::string& id = home.note_id(client.index);
  NoteState next = client.answered;
  if (next.place == ".trash") {
    next.place = client.home_place;
    return {"restore_note", {{"id", id}}, next};
  }
  switch (random() % 3) {
    case 0: {
      std::string place = next.place;
      while (place == next.place) place = kPlaces[random() % 3];
      next.place = client.home_place = place;
      return {"move_note_to_folder", {{"id", id}, {"folderId", home.folder_id(place)}}, next};
    }
    case 1:
      next.title = "Note " + std::to_string(client.index) + " r" + std::to_string(step);
      next.content = "note " + std::to_string(client.index) + " v" + std::to_string(step);
      return {"update_note", {{"id", id}, {"title", next.title}, {"content", next.content}}, next};
    default:
      next.place = ".trash";
      return {"trash_note", {{"id", id}}, next};
  }
}

void run_client(Client& client, RunningApp& app, const CrashHome& home, unsigned seed) {
  constexpr int kChanges = 12;
  std::mt19937 random(seed);
  for (int step = 1; step <= kChanges; ++step) {
    auto [command, args, outcome] = next_change(client, home, random, step);
    client.under_way = outcome;
    HttpReply reply;
    try {
      reply = app.invoke(command, args);
    } catch (const std::exception&) {
      return;  // killed with the change under way
    }
    if (reply.status != 200) {
      client.failure = command + ": " + reply.body;
      return;
    }
    client.answered = outcome;
    client.under_way.reset();
  }
}

int crash_rounds() {
  const char* rounds = std::getenv("VANTIRO_CRASH_ROUNDS");
  return rounds ? std::max(1, std::atoi(rounds)) : 2;
}

// Several clients change their notes at once, and the app is killed at a
// random pass of a random point; set VANTIRO_CRASH_ROUNDS for more rounds.
TEST(KilledDuringBursts, NoNoteIsDuplicatedLostOrResurrected) {
  constexpr size_t kClients = 6;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int kills = 0;
  size_t duplicates = 0;
  size_t outside_either_state = 0;
  for (int round = 0; round < crash_rounds(); ++round) {
    std::vector<NoteState> start;
    for (size_t i = 0; i < kClients; ++i) {
      start.push_back({"Note " + std::to_string(i), "note " + std::to_string(i) + " v0", ""});
    }
    CrashHome home({"Alpha", "Beta"}, start);
    std::string point =
        kMirrorPoints[random() % kMirrorPoints.size()] + "@" + std::to_string(1 + random() % 30);
    SCOPED_TRACE(point);
    std::vector<Client> clients(kClients);
    {
      auto app = home.start({{"VANTIRO_CRASH_AT", point}});
      std::vector<std::thread> threads;
      for (size_t i = 0; i < kClients; ++i) {
        clients[i].index = i;
        clients[i].answered = start[i];
        threads.emplace_back(run_client, std::ref(clients[i]), std::ref(*app), std::cref(home),
                             static_cast<unsigned>(random()));
      }
      for (auto& thread : threads) thread.join();
      for (const auto& client : clients) EXPECT_EQ(client.failure, "");
      bool cut_off = std::any_of(clients.begin(), clients.end(),
                                 [](const Client& c) { return c.under_way.has_value(); });
      ASSERT_TRUE(cut_off) << "every change was answered: the point was never reached";
      ASSERT_EQ(app->wait_exit(std::chrono::seconds(30)), kKilled);
      ++kills;
    }
    Notes notes = home.restart();
    duplicates += notes.size() > kClients ? notes.size() - kClients : 0;
    EXPECT_EQ(notes.size(), kClients) << ::testing::PrintToString(sorted_states(notes));
    for (const auto& client : clients) {
      auto found = notes.find(home.note_id(client.index));
      ASSERT_NE(found, notes.end()) << "note " << client.index << " is gone";
      const NoteState& note = found->second;
      if (note != client.answered && note != client.under_way) {
        ++outside_either_state;
        ADD_FAILURE() << "note " << client.index << " is " << note << ", answered "
                      << client.answered << ", under way "
                      << ::testing::PrintToString(client.under_way);
      }
    }
    EXPECT_EQ(read_files(home.notes_dir()), files_of(notes));
    std::cout << "round " << round + 1 << ": killed at " << point << "; " << duplicates
              << " duplicated notes so far" << std::endl;
  }
  std::cout << "killed " << kills << " times at injected points; " << duplicates
            << " duplicated notes; " << outside_either_state
            << " notes in neither the answered nor the state under way\n";
}

}  // namespace
}  // namespace vantiro::test
