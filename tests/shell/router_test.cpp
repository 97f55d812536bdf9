/*
 * Sends named calls with JSON arguments through a command table and checks the text that comes
 * back. The fixture's handlers mostly return the arguments they read, so an answer shows what the
 * argument readers made of the input. A call becomes an Invocation whose Responder fulfils a
 * promise, and the test blocks on the matching future, which suits handlers that answer at once as
 * well as those that answer from a task. Bodies are JSON text, so a rejection is a JSON string
 * that is parsed before it is compared. The last tests drive Responder alone, without an app.
 */
#include "shell/router.hpp"

#include <gtest/gtest.h>

#include <future>

#include "db/database.hpp"
#include "lib/error.hpp"

namespace vantiro {
namespace {

struct Answer {
  bool ok = false;
  std::string body;
};

// Routes one call through a table of test commands and waits for its answer.
class RouterTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so the array is complete here although it is
  // declared further down.
  RouterTest() { table_.add(commands_); }

  // An empty result means that the table did not take the name; a command that was taken and
  // failed gives an answer with `ok` false.
  std::optional<Answer> call(const std::string& name, Json args, bool bytes = false) {
    // The callback may run on another thread, so it shares ownership of the promise. A
    // std::promise is move-only, and holding it by shared pointer also keeps the lambda copyable.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Invocation invocation;
    invocation.command = name;
    invocation.args = std::move(args);
    invocation.bytes_payload = bytes;
    invocation.window_label = "main";
    invocation.responder = Responder([promise](bool ok, std::string body) {
      // A second set_value would throw, so this relies on the responder answering once per call.
      promise->set_value({ok, std::move(body)});
    });
    if (!dispatch_command(*app_, table_, std::move(invocation))) return std::nullopt;
    return future.get();
  }

  std::string rejection(const std::string& name, Json args) {
    auto answer = call(name, std::move(args));
    EXPECT_TRUE(answer && !answer->ok);
    // Parsing strips the JSON quotes and escapes from the text. Without an answer the result is
    // "", so the caller's comparison fails instead of an empty optional being read.
    return answer ? Json::parse(answer->body).get<std::string>() : "";
  }

  std::shared_ptr<shell::App> app_ = shell::App::create();
  std::vector<std::string> seen_;
  // The flag is true for the commands that answer from a task. The array bound has to change along
  // with the number of rows.
  const Command commands_[10] = {
      {"get_note", false, [](Call& c) -> Json { return c.text("id"); }},
      {"list_notes", false,
       [](Call& c) -> Json {
         // `sort` is read before `trashed`, which decides the argument named when both would fail,
         // as with a bytes payload.
         auto sort = c.optional_text("sort");
         auto trashed = c.optional_boolean("trashed");
         return Json{sort ? Json(*sort) : Json(nullptr), trashed ? Json(*trashed) : Json(nullptr)};
       }},
      {"related_notes", true,
       [](Call& c) -> Json {
         // The value is dropped, but reading it first rejects a bad `id` before `k` is looked at.
         c.text("id");
         auto k = c.optional_u64("k");
         return k ? Json(*k) : Json(nullptr);
       }},
      {"set_note_tags", false, [](Call& c) -> Json { return c.text_list("tags"); }},
      {"set_setting", false, [](Call& c) -> Json { return c.any("value"); }},
      {"needs_db", false,
       [](Call& c) -> Json {
         // The fixture manages no database, so this lookup fails and the return below is not
         // reached.
         c.state<db::Db>("db");
         return nullptr;
       }},
      {"fails", false, [](Call&) -> Json { throw AppError::db("Query returned no rows"); }},
      {"throws", true, [](Call&) -> Json { throw std::runtime_error("boom"); }},
      {"written", false, [](Call&) -> HandlerResult { return JsonText{"[1, \"two\"]"}; }},
      {"written_later", true, [](Call&) -> HandlerResult { return JsonText{"{ }"}; }},
  };
  CommandTable table_;
};

TEST_F(RouterTest, UnknownNamesAreNotTakenAndMatchingIsExact) {
  // The names differ from `get_note` by case, by a trailing space and by one more letter; the last
  // one is empty.
  for (const char* name : {"Get_Note", "get_note ", "get_notes", ""}) {
    EXPECT_FALSE(call(name, Json::object())) << name;
  }
  // Two spaces are expected: the name's own trailing one and the one before "not found".
  EXPECT_EQ(command_not_found("get_note "), "Command get_note  not found");
}

// Unknown keys are ignored, and an array counts as arguments without keys. An explicit null equals
// a left-out key for an optional argument, but for `any` it is a value: {"value": null} succeeds
// while a missing `value` is rejected.
TEST_F(RouterTest, ArgumentKindsAcceptTheirJsonAndRejectTheRest) {
  struct Case {
    std::string command;
    Json args;
    std::string expected;  // the answer's JSON, or the rejection text
    bool ok;
  };
  const Case cases[] = {
      {"get_note", {{"id", "a"}, {"extra", 1}}, R"("a")", true},
      {"get_note",
       {{"id", 5}},
       "invalid args `id` for command `get_note`: invalid type: integer `5`, expected a string",
       false},
      {"get_note", Json::object(),
       "invalid args `id` for command `get_note`: command get_note missing required key id", false},
      {"get_note", Json::array(),
       "invalid args `id` for command `get_note`: command get_note missing required key id", false},
      {"list_notes", Json::object(), "[null,null]", true},
      {"list_notes", {{"sort", nullptr}, {"trashed", nullptr}}, "[null,null]", true},
      {"list_notes", {{"sort", "title"}, {"trashed", true}}, R"(["title",true])", true},
      {"list_notes",
       {{"trashed", "yes"}},
       "invalid args `trashed` for command `list_notes`: invalid type: string \"yes\", expected "
       "a boolean",
       false},
      {"set_note_tags", {{"tags", {"a", "b"}}}, R"(["a","b"])", true},
      {"set_note_tags",
       {{"tags", {"a", 1}}},
       "invalid args `tags` for command `set_note_tags`: invalid type: integer `1`, expected a "
       "string",
       false},
      {"set_setting", {{"value", nullptr}}, "null", true},
      {"set_setting",
       {{"key", "theme"}},
       "invalid args `value` for command `set_setting`: command set_setting missing required key "
       "value",
       false},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    ASSERT_TRUE(answer) << c.command;
    EXPECT_EQ(answer->ok, c.ok) << c.command << " " << c.args.dump();
    // A success is compared as raw JSON text, so spacing and quotes count; a rejection is compared
    // as the decoded string.
    std::string got = answer->ok ? answer->body : Json::parse(answer->body).get<std::string>();
    EXPECT_EQ(got, c.expected) << c.command << " " << c.args.dump();
  }
}

TEST_F(RouterTest, OptionalIntegerTakesOnlyNonNegativeWholeNumbers) {
  struct Case {
    Json k;
    std::string expected;
    bool ok;
  };
  // The largest accepted value is 2^64 - 1. 5.0 is refused although it is whole, because the JSON
  // number's stored kind decides, not its value.
  const Case cases[] = {
      {nullptr, "null", true},
      {7, "7", true},
      {Json(18446744073709551615ull), "18446744073709551615", true},
      {-1, "invalid value: integer `-1`, expected u64", false},
      {2.5, "invalid type: floating point `2.5`, expected u64", false},
      {5.0, "invalid type: floating point `5.0`, expected u64", false},
  };
  for (const auto& c : cases) {
    Json args = {{"id", "n"}};
    // A null row leaves the key out, so it covers the absent argument.
    if (!c.k.is_null()) args["k"] = c.k;
    auto answer = call("related_notes", args);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, c.ok) << c.k.dump();
    if (c.ok) {
      EXPECT_EQ(answer->body, c.expected);
    } else {
      EXPECT_EQ(Json::parse(answer->body).get<std::string>(),
                "invalid args `k` for command `related_notes`: " + c.expected);
    }
  }
}

TEST_F(RouterTest, BytesPayloadFailsEveryArgumentRequiredOrOptional) {
  // With a JSON payload these same empty arguments would give [null,null], so the rejection comes
  // from the payload kind alone.
  auto answer = call("list_notes", Json::object(), /*bytes=*/true);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(Json::parse(answer->body).get<std::string>(),
            "invalid args `sort` for command `list_notes`: command list_notes expected a value for "
            "key sort but the IPC call used a bytes payload");
}

TEST_F(RouterTest, AsyncCommandIsTakenThenRejectedByItsTask) {
  // A bad argument of an async command is still "found": the task answers.
  EXPECT_EQ(rejection("related_notes", {{"id", 3}}),
            "invalid args `id` for command `related_notes`: invalid type: integer `3`, expected a "
            "string");
}

TEST_F(RouterTest, FailuresBecomeRejectionTexts) {
  // An AppError brings its own category into the text, while a plain std::runtime_error is
  // reported as internal.
  EXPECT_EQ(rejection("fails", Json::object()), "database error: Query returned no rows");
  EXPECT_EQ(rejection("throws", Json::object()), "internal error: boom");
  EXPECT_EQ(rejection("needs_db", Json::object()),
            "state not managed for field `db` on command `needs_db`. You must call `.manage()` "
            "before using this command");
}

// Text a handler wrote itself goes out unchanged, at once or from a task;
// a value is still written compactly.
TEST_F(RouterTest, WrittenTextIsSentAsIs) {
  auto now = call("written", Json::object());
  auto later = call("written_later", Json::object());
  ASSERT_TRUE(now && later);
  EXPECT_TRUE(now->ok && later->ok);
  // Parsing and writing this text again would lose the space after the comma, and "{ }" would
  // become "{}", so both bodies show that no such round trip happens.
  EXPECT_EQ(now->body, "[1, \"two\"]");
  EXPECT_EQ(later->body, "{ }");
  EXPECT_EQ(call("get_note", {{"id", "a b"}})->body, "\"a b\"");
}

TEST(Responder, AnswersExactlyOnceAndADroppedCallIsRejected) {
  std::vector<std::pair<bool, std::string>> sent;
  {
    Responder responder([&](bool ok, std::string body) { sent.emplace_back(ok, body); });
    // The keys are expected back in insertion order, b before a, not sorted.
    responder.resolve(Json{{"b", 1}, {"a", 2}});
    responder.reject("too late");
  }
  {
    // Leaving the scope without an answer makes the destructor send the rejection, which becomes
    // the second entry.
    Responder dropped([&](bool ok, std::string body) { sent.emplace_back(ok, body); });
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], std::make_pair(true, std::string(R"({"b":1,"a":2})")));
  EXPECT_FALSE(sent[1].first);
  EXPECT_EQ(sent[1].second, R"("internal error: the command ended without an answer")");
}

TEST(Responder, InvalidUtf8InAnAnswerIsReplacedNotThrown) {
  // Declared before the responder so that it outlives it, since a responder may still call back
  // while it is destroyed.
  std::string body;
  Responder responder([&](bool, std::string text) { body = std::move(text); });
  // The byte 0xFF cannot occur in UTF-8; the answer carries U+FFFD instead, which is EF BF BD.
  responder.resolve(Json("bad \xFF byte"));
  EXPECT_EQ(body, "\"bad \xEF\xBF\xBD byte\"");
}

}  // namespace
}  // namespace vantiro
