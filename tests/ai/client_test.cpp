#include "ai/client.hpp"

#include <gtest/gtest.h>

#include "lib/error.hpp"
#include "support/log_capture.hpp"
#include "support/messages_stand_in.hpp"

namespace vantiro::ai {
namespace {

using test::MessagesStandIn;

// The display text of the call's failure, or "ok: TEXT".
template <class F>
std::string outcome(F&& call) {
  try {
    return "ok: " + call();
  } catch (const AppError& error) {
    return error.display();
  }
}

std::string reply_outcome(long status, std::string_view body) {
  return outcome([&] { return reply_text(status, body); });
}

MessagesRequest sample_request(std::chrono::seconds timeout = std::chrono::seconds(10)) {
  return {.api_key = "sk-test-key",
          .model = "claude-sonnet-4-6",
          .system = "Be \"brief\" — ok",
          .user_text = "line one\nline two\t/ \x01",
          .timeout = timeout,
          .max_tokens = 2048};
}

TEST(MessagesReply, StatusAndBodyGiveTheTextOrTheError) {
  std::string long_body(1000, 'x');
  std::string long_message(2000, 'm');
  struct Case {
    long status;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {200, R"({"content":[{"type":"text","text":"  Hello\n"}]})", "ok: Hello"},
      {200,
       R"({"content":[{"type":"text","text":"A"},{"type":"tool_use","id":"x"},)"
       R"({"type":"text","text":"B"}],"stop_reason":null})",
       "ok: AB"},
      {200, R"({"stop_reason":"end_turn"})", "the model returned an empty response"},
      {200, "{}", "the model returned an empty response"},
      {200, R"({"content":[{"type":"text","text":" \n\t "}]})",
       "the model returned an empty response"},
      {200, R"({"content":[{"type":"text"}]})", "the model returned an empty response"},
      {200, R"({"content":[{"type":"text","text":"Sure"}],"stop_reason":"refusal"})",
       "the model declined to process this note"},
      {200, "null", "unexpected API response: invalid type: expected struct ApiResponse"},
      {200, R"({"content":[{"text":"x"}]})", "unexpected API response: missing field `type`"},
      {200, R"({"content":null})",
       "unexpected API response: invalid type for `content`: expected a sequence"},
      {529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       "Anthropic API is overloaded — try again shortly (Overloaded)"},
      {429, R"({"error":{"message":"slow down"}})",
       "Anthropic API rate limit hit — try again in a moment (slow down)"},
      {401, R"({"error":{"message":"invalid x-api-key"}})",
       "Anthropic API key was rejected — check it in Settings → Cloud AI (invalid x-api-key)"},
      {500, long_body, "Anthropic API error 500: " + long_body.substr(0, 300)},
      {500, R"({"error":{"message":"boom"}})", "Anthropic API error 500: boom"},
      {500, R"({"error":{"message":"boom"}} trailing)",
       R"(Anthropic API error 500: {"error":{"message":"boom"}} trailing)"},
      {418, "", "Anthropic API error 418: "},
      {302, " <a>", "Anthropic API error 302:  <a>"},
      // A service message is cut like any other service text.
      {400, R"({"error":{"message":")" + long_message + R"("}})",
       "Anthropic API error 400: " + long_message.substr(0, 300)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply_outcome(c.status, c.body), c.expected) << c.status << " " << c.body;
  }
  EXPECT_TRUE(reply_outcome(200, "").starts_with("unexpected API response: "));
  // The cut counts characters, never splitting one.
  std::string greek;
  for (int i = 0; i < 400; ++i) greek += "\xCE\xB1";
  EXPECT_EQ(reply_outcome(503, greek), "Anthropic API error 503: " + greek.substr(0, 600));
}

TEST(MessagesRequestBody, MembersAreSortedAndCompact) {
  EXPECT_EQ(request_body(sample_request()),
            R"({"max_tokens":2048,"messages":[{"content":"line one\nline two\t/ \u0001",)"
            R"("role":"user"}],"model":"claude-sonnet-4-6","system":"Be \"brief\" — ok"})");
}

class MessagesClient : public ::testing::Test {
 protected:
  std::string call(const MessagesRequest& request = sample_request()) {
    return outcome([&] { return call_messages_api(request); });
  }
  MessagesStandIn service;
  test::ScopedEnv base{"TARNWICK_AI_BASE_URL", service.base()};
};

TEST_F(MessagesClient, SendsTheRequestByteForByte) {
  service.answer(MessagesStandIn::text("The answer"));
  EXPECT_EQ(call(), "ok: The answer");
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  std::string body = request_body(sample_request());
  std::string host = service.base().substr(7);
  EXPECT_EQ(requests[0], "POST /v1/messages HTTP/1.1\r\nHost: " + host +
                             "\r\nx-api-key: sk-test-key\r\nanthropic-version: 2023-06-01\r\n"
                             "content-type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST_F(MessagesClient, ConnectionFailuresAndTimeOutsHaveTheirTexts) {
  service.answer({.body = "", .drop = true});
  EXPECT_TRUE(call().starts_with("cannot reach the Anthropic API: ")) << call();

  // No head within the deadline.
  service.answer({.body = "{}", .head_delay = std::chrono::milliseconds(3000)});
  EXPECT_TRUE(call(sample_request(std::chrono::seconds(1)))
                  .starts_with("cannot reach the Anthropic API: "));

  // The head arrives, then the body stalls past the deadline: read as empty.
  service.answer({.body = R"({"content":[{"type":"text","text":"partial"}])", .stall_body = true});
  EXPECT_TRUE(
      call(sample_request(std::chrono::seconds(1))).starts_with("unexpected API response: "));
  service.answer({.status = 500, .body = "partial", .stall_body = true});
  EXPECT_EQ(call(sample_request(std::chrono::seconds(1))), "Anthropic API error 500: ");
}

TEST_F(MessagesClient, RefusesARepliesLargerThanTheCap) {
  service.answer({.body = "", .endless_body = kMaxReplyBytes + 1024 * 1024});
  EXPECT_TRUE(call().starts_with("unexpected API response: ")) << call();
}

TEST_F(MessagesClient, RedirectsAreNotFollowed) {
  service.answer({.status = 307, .body = "moved"});
  EXPECT_EQ(call(), "Anthropic API error 307: moved");
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(MessagesClient, AKeyThatWouldWriteHeadersIsNeverSent) {
  auto request = sample_request();
  request.api_key = "sk-test\r\nX-Injected: 1";
  EXPECT_EQ(call(request), "cannot reach the Anthropic API: invalid header value");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(MessagesClient, PlainHttpIsOnlyForLoopback) {
  test::ScopedEnv remote{"TARNWICK_AI_BASE_URL", "http://example.com"};
  EXPECT_EQ(call(), "network error: the AI service address must use https: http://example.com");
}

TEST_F(MessagesClient, TheKeyAndTheNoteNeverReachTheLog) {
  test::LogCapture log;
  service.answer({.status = 401, .body = R"({"error":{"message":"bad key"}})"});
  std::string failure = call();
  service.answer(MessagesStandIn::text("fine"));
  call();
  EXPECT_EQ(failure.find("sk-test-key"), std::string::npos);
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("sk-test-key"), std::string::npos) << line;
    EXPECT_EQ(line.find("line two"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vantiro::ai
