// Calls commands in-process exactly as the page does (name + JSON arguments →
// JSON result or rejection text), with a fresh home, database and notes
// folder per test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/commands.hpp"
#include "db/database.hpp"
#include "lib/json.hpp"
#include "shell/app.hpp"
#include "support/temp_home.hpp"
#include "vault/notes_dir.hpp"

namespace vantiro::test {

class CommandHarness {
 public:
  struct Reply {
    bool ok = false;
    Json value;  // the result, or the rejection text as a string
  };

  CommandHarness() : app_(shell::App::create(shell::App::Threads{1, 1})) {
    app_->manage(std::make_shared<db::Db>(db::open_note_database(home_.data_dir())));
    app_->manage(std::make_shared<vault::NotesDirSetting>(std::nullopt));
  }

  Reply call(const std::string& name, const Json& args = Json::object()) {
    Reply reply;
    bool answered = false;
    Invocation invocation;
    invocation.command = name;
    invocation.args = args;
    invocation.window_label = "main";
    invocation.responder = Responder([&](bool ok, std::string body) {
      answered = true;
      reply.ok = ok;
      reply.value = Json::parse(body);
    });
    EXPECT_TRUE(dispatch_command(*app_, command_table(), std::move(invocation))) << name;
    EXPECT_TRUE(answered) << name << " answered later than its call";
    return reply;
  }

  // The result of a call that must succeed.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    Reply reply = call(name, args);
    EXPECT_TRUE(reply.ok) << name << " rejected: " << reply.value.dump();
    return reply.value;
  }

  // The rejection text of a call that must fail.
  std::string rejection(const std::string& name, const Json& args = Json::object()) {
    Reply reply = call(name, args);
    EXPECT_FALSE(reply.ok) << name << " answered " << reply.value.dump();
    return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
  }

  // The notes-folder fixture: notes made and saved as the editor does.
  std::string create_note(const Json& title, const std::string& content = "",
                          const Json& folder = nullptr) {
    return ok("create_note", {{"title", title}, {"content", content}, {"folderId", folder}})["id"];
  }
  Json update_note(const std::string& id, const std::string& title, const std::string& content) {
    return ok("update_note", {{"id", id}, {"title", title}, {"content", content}});
  }

  shell::App& app() { return *app_; }
  db::Db& db() { return *app_->try_state<db::Db>(); }
  const TempHome& home() const { return home_; }
  // The default notes folder of a fresh home.
  std::filesystem::path notes_dir() const { return home_.root() / "Documents" / "Vantiro"; }

 private:
  TempHome home_;
  std::shared_ptr<shell::App> app_;
};

}  // namespace vantiro::test
