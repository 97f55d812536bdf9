/*
 * Looks a command up by name, runs its handler at once or in a task on the async runtime, and
 * turns the outcome into one answer. The handler reads its inputs through `Call`, whose readers
 * throw `CallRejected` on a missing or mistyped argument; `run_handler` catches that and rejects
 * through the invocation's `Responder`. The responder's shared flag decides which answer counts,
 * and its destructor rejects when none was given. An async call keeps references to the
 * application and the table's entry, so both must outlive its task.
 */
#include "shell/router.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/error.hpp"
#include "lib/logging.hpp"

namespace vantiro {
namespace {

// Describes a JSON value the way the JSON reader names it in a type mismatch.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: {
      std::string text = value.dump();
      // A float whose text has neither point nor exponent would read like an integer, so "2"
      // becomes "2.0" here.
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case Json::value_t::string:
      return "string " + dump_json(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// The number 5 where text is wanted gives "invalid type: integer `5`, expected a string".
std::string mismatch(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

}  // namespace

// --- Responder -------------------------------------------------------------

Responder::Responder(Sink sink) : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
}

// A default-made or moved-from responder has no shared state and stays silent here; the one that
// took over the state owes the answer.
Responder::~Responder() {
  if (shared_ && !shared_->answered.load())
    reject("internal error: the command ended without an answer");
}

void Responder::send(bool ok, std::string body) {
  // The exchange tests and sets the flag in one step, so of two threads answering together just
  // one reaches the sink.
  if (!shared_ || shared_->answered.exchange(true)) return;
  if (shared_->sink) shared_->sink(ok, std::move(body));
}

void Responder::resolve(const Json& value) {
  // The text is built before `send` claims the answer. Were the flag set first, a failure to
  // serialize could no longer be reported, because the rejection would count as a second answer.
  std::string body;
  try {
    body = dump_json(value);
  } catch (const std::exception& e) {
    reject(e.what());
    return;
  }
  send(true, std::move(body));
}

void Responder::resolve(JsonText text) {
  send(true, std::move(text.text));
}

void Responder::reject(std::string_view text) {
  send(false, dump_json(Json(std::string(text))));
}

// True also for a responder without shared state, since there is nothing left to answer through.
bool Responder::answered() const {
  return !shared_ || shared_->answered.load();
}

// The stored alternative picks the overload: a `Json` is serialized, a `JsonText` goes out as
// written. It consumes the result, hence the rvalue qualifier.
void HandlerResult::send_to(Responder& responder) && {
  std::visit([&](auto& value) { responder.resolve(std::move(value)); }, value_);
}

// --- Call ------------------------------------------------------------------

void Call::missing_state(std::string_view parameter) const {
  throw CallRejected("state not managed for field `" + std::string(parameter) + "` on command `" +
                     invocation_.command +
                     "`. You must call `.manage()` before using this command");
}

void Call::invalid(std::string_view key, const std::string& reason) const {
  throw CallRejected("invalid args `" + std::string(key) + "` for command `" + invocation_.command +
                     "`: " + reason);
}

// For key "path" of command "open" the full text is "invalid args `path` for command `open`:
// command open missing required key path".
void Call::missing(std::string_view key) const {
  invalid(key, "command " + invocation_.command + " missing required key " + std::string(key));
}

// The pointer leads into the invocation's own arguments and is good only as long as they are
// unchanged. Arguments that are not an object count as having no keys, so a required reader
// reports the key as missing.
const Json* Call::lookup(std::string_view key) const {
  if (invocation_.bytes_payload) {
    invalid(key, "command " + invocation_.command + " expected a value for key " +
                     std::string(key) + " but the IPC call used a bytes payload");
  }
  if (!invocation_.args.is_object()) return nullptr;
  auto it = invocation_.args.find(key);
  return it == invocation_.args.end() ? nullptr : &*it;
}

std::string Call::text(std::string_view key) const {
  const Json* value = lookup(key);
  if (!value) missing(key);
  // An explicit null ends up here as a type mismatch, not as a missing key; the optional readers
  // treat both as no value.
  if (!value->is_string()) invalid(key, mismatch(*value, "a string"));
  return value->get<std::string>();
}

std::optional<std::string> Call::optional_text(std::string_view key) const {
  const Json* value = lookup(key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) invalid(key, mismatch(*value, "a string"));
  return value->get<std::string>();
}

bool Call::boolean(std::string_view key) const {
  const Json* value = lookup(key);
  if (!value) missing(key);
  if (!value->is_boolean()) invalid(key, mismatch(*value, "a boolean"));
  return value->get<bool>();
}

std::optional<bool> Call::optional_boolean(std::string_view key) const {
  const Json* value = lookup(key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_boolean()) invalid(key, mismatch(*value, "a boolean"));
  return value->get<bool>();
}

// One item of the wrong type rejects the whole call, and the message describes that item rather
// than the list. An empty array is a valid, empty result.
std::vector<std::string> Call::text_list(std::string_view key) const {
  const Json* value = lookup(key);
  if (!value) missing(key);
  if (!value->is_array()) invalid(key, mismatch(*value, "a sequence"));
  std::vector<std::string> items;
  items.reserve(value->size());
  for (const auto& item : *value) {
    if (!item.is_string()) invalid(key, mismatch(item, "a string"));
    items.push_back(item.get<std::string>());
  }
  return items;
}

std::optional<uint64_t> Call::optional_u64(std::string_view key) const {
  const Json* value = lookup(key);
  if (!value || value->is_null()) return std::nullopt;
  // Unsigned goes first because the integer test below also accepts unsigned values, and one above
  // the int64 range would not survive the signed read.
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  if (value->is_number_integer()) {
    if (value->get<int64_t>() >= 0) return static_cast<uint64_t>(value->get<int64_t>());
    // -3 has the right type but the wrong range, so it reads "invalid value: integer `-3`,
    // expected u64". A float such as 2.0 falls through to the type mismatch instead.
    invalid(key, "invalid value: " + describe(*value) + ", expected u64");
  }
  invalid(key, mismatch(*value, "u64"));
}

Json Call::any(std::string_view key) const {
  const Json* value = lookup(key);
  if (!value) missing(key);
  return *value;
}

Json Call::optional_any(std::string_view key) const {
  const Json* value = lookup(key);
  // An absent key and an explicit null look the same to the caller; `any` tells them apart by
  // rejecting the absent one.
  return value ? *value : Json();
}

// --- the table and dispatch ------------------------------------------------

void CommandTable::add(std::span<const Command> commands) {
  commands_.insert(commands_.end(), commands.begin(), commands.end());
}

// Scans in the order of adding, so the first of two commands with the same name wins. The pointer
// is into the vector and a later `add` may invalidate it.
const Command* CommandTable::find(std::string_view name) const {
  auto it = std::find_if(commands_.begin(), commands_.end(),
                         [&](const Command& c) { return c.name == name; });
  return it == commands_.end() ? nullptr : &*it;
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

namespace {

// Runs the handler and answers with its value or its failure's text. Nothing
// that the handler throws escapes: every call is answered.
void run_handler(shell::App& app, const Command& command, Invocation& invocation) {
  try {
    Call call(app, invocation);
    command.handler(call).send_to(invocation.responder);
  } catch (const CallRejected& rejected) {
    invocation.responder.reject(rejected.what());
  } catch (const AppError& error) {
    invocation.responder.reject(error.display());
  } catch (const std::exception& error) {
    logging::logger(logging::target::lib)
        ->error("command {} failed unexpectedly: {}", invocation.command, error.what());
    invocation.responder.reject(std::string("internal error: ") + error.what());
  }
}

}  // namespace

bool dispatch_command(shell::App& app, const CommandTable& table, Invocation&& invocation) {
  const Command* command = table.find(invocation.command);
  // Nothing has been moved out yet, so the caller still holds a usable responder to reject the
  // unknown name with.
  if (!command) return false;
  if (!command->async) {
    run_handler(app, *command, invocation);
    return true;
  }
  // `std::function` needs a copyable callable and the invocation is move-only through its
  // responder, so the task shares it by pointer. If the task is dropped unrun, destroying the
  // invocation rejects the call.
  auto owned = std::make_shared<Invocation>(std::move(invocation));
  app.runtime().post([&app, command, owned] { run_handler(app, *command, *owned); });
  return true;
}

}  // namespace vantiro
