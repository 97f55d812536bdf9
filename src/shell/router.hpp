// Command routing: the page calls a command by name with one JSON object of
// camelCase arguments and gets exactly one answer, a JSON value or a
// rejection text. A handler takes what it needs from its `Call` in parameter
// order (application or window, then states, then arguments); the first
// missing or mistyped one rejects the call before any work is done.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "lib/json.hpp"
#include "shell/app.hpp"

namespace vantiro {

// The one answer to a call. Move-only; the first answer wins and a second is
// ignored. A responder dropped without answering rejects, so no caller waits
// forever.
class Responder {
 public:
  using Sink = std::function<void(bool ok, std::string body)>;
  Responder() = default;
  explicit Responder(Sink sink);
  ~Responder();
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;

  // Sends the value as compact JSON.
  void resolve(const Json& value);
  // Sends JSON text already written, as is.
  void resolve(JsonText text);
  // Sends the rejection text as a JSON string.
  void reject(std::string_view text);
  bool answered() const;

 private:
  void send(bool ok, std::string body);
  struct Shared {
    std::atomic<bool> answered{false};
    Sink sink;
  };
  std::shared_ptr<Shared> shared_;
};

struct Invocation {
  std::string command;
  Json args = Json::object();
  bool bytes_payload = false;  // the body was sent as raw bytes, not JSON
  std::string window_label;    // the window whose token the caller presented
  Responder responder;
};

// A rejection raised while taking the call's inputs. Its text is sent as is.
class CallRejected : public std::exception {
 public:
  explicit CallRejected(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// The inputs of one call, as its handler takes them.
class Call {
 public:
  Call(shell::App& app, const Invocation& invocation) : app_(app), invocation_(invocation) {}

  shell::App& app() const { return app_; }
  const std::string& window_label() const { return invocation_.window_label; }
  const std::string& command() const { return invocation_.command; }

  template <class T>
  T& state(std::string_view parameter) {
    auto found = app_.try_state<T>();
    if (!found) missing_state(parameter);
    return *found;
  }

  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  std::optional<uint64_t> optional_u64(std::string_view key) const;
  Json any(std::string_view key) const;
  // The value under the key, null when absent.
  Json optional_any(std::string_view key) const;

 private:
  [[noreturn]] void missing_state(std::string_view parameter) const;
  // The value under the key: null when absent; throws for a bytes payload.
  const Json* lookup(std::string_view key) const;
  [[noreturn]] void invalid(std::string_view key, const std::string& reason) const;
  [[noreturn]] void missing(std::string_view key) const;

  shell::App& app_;
  const Invocation& invocation_;
};

// What a handler answers: a value, or JSON text it wrote itself. Anything a
// `Json` can be made from converts, so most handlers simply return a value.
class HandlerResult {
 public:
  template <class T>
  requires std::is_constructible_v<Json, T&&> HandlerResult(T&& value)
      : value_(std::in_place_type<Json>, std::forward<T>(value)) {}
  HandlerResult(JsonText text) : value_(std::move(text)) {}

  void send_to(Responder& responder) &&;

 private:
  std::variant<Json, JsonText> value_;
};

using Handler = std::function<HandlerResult(Call&)>;

struct Command {
  std::string_view name;
  bool async = false;
  Handler handler;
};

// Builds the table from the commands each module contributes.
class CommandTable {
 public:
  void add(std::span<const Command> commands);
  const Command* find(std::string_view name) const;
  size_t size() const { return commands_.size(); }

 private:
  std::vector<Command> commands_;
};

// Answers the invocation when the table has its command (at once, or from a
// task on the async runtime) and returns true; returns false, without
// answering, when the name is unknown.
bool dispatch_command(shell::App& app, const CommandTable& table, Invocation&& invocation);

// The shell's rejection for an unknown command.
std::string command_not_found(std::string_view name);

}  // namespace vantiro
