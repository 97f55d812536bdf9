// The client of the AI service (the Anthropic Messages API): one request, one
// reply text or one error whose text the user reads unchanged. Nothing here
// logs, and the key never reaches an error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantiro::ai {

// The service's base address: TARNWICK_AI_BASE_URL when set (tests), else
// the build setting. Plain http is accepted only for a loopback address.
inline constexpr std::string_view kBaseUrlVariable = "TARNWICK_AI_BASE_URL";
inline constexpr std::string_view kMessagesPath = "/v1/messages";
inline constexpr std::string_view kApiVersion = "2023-06-01";
// Replies are read into memory; a larger one counts as a failed read.
inline constexpr size_t kMaxReplyBytes = 4 * 1024 * 1024;
// Service texts shown in an error are cut to this many characters.
inline constexpr size_t kMaxDetailChars = 300;

struct MessagesRequest {
  std::string api_key;  // trimmed
  std::string model;
  std::string system;
  std::string user_text;
  std::chrono::seconds timeout{0};  // the whole request, connect to last byte
  uint32_t max_tokens = 0;
};

// The request body: compact JSON, members in ascending key order.
std::string request_body(const MessagesRequest& request);

// Sends the request and answers the reply's text, trimmed and not empty.
// Blocks the calling thread for at most the request's time-out.
std::string call_messages_api(const MessagesRequest& request);

// The reply text of a finished exchange, or the error its status or body
// calls for. `body` is what was read (empty when the read failed).
std::string reply_text(long status, std::string_view body);

}  // namespace vantiro::ai
