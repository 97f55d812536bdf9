/*
 * Sends one blocking POST through libcurl and ends in either trimmed reply text or a thrown
 * AppError. call_messages_api checks the address and the key before it contacts the service,
 * builds the JSON body, gathers the reply in memory and hands status and body to reply_text. That
 * function looks at the status first: outside 200 to 299 the body only supplies error detail,
 * while inside that range it is parsed strictly for its text blocks.
 */
#include "ai/client.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "lib/error.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/unicode.hpp"
#include "platform/curl.hpp"

#ifndef VANTIRO_AI_BASE_URL
#define VANTIRO_AI_BASE_URL "https://api.anthropic.com"
#endif

namespace vantiro::ai {
namespace {

// An empty variable counts as unset. Trailing slashes are dropped because kMessagesPath starts
// with one, so the joined URL has a single slash there.
std::string base_url() {
  // getenv needs a terminated string, which a string_view does not promise; the temporary copy
  // lives until the call returns.
  const char* override_url = std::getenv(std::string(kBaseUrlVariable).c_str());
  std::string base = override_url && *override_url ? override_url : VANTIRO_AI_BASE_URL;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// A header value may not hold line breaks or other control characters: they
// would end the header and let the value write further ones.
bool fits_in_header(std::string_view value) {
  for (char c : value) {
    // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, and the test
    // against 0x20 would refuse them.
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

struct Reply {
  std::string body;
};

// libcurl calls this once for each piece of the body. Returning fewer bytes than offered makes
// curl_easy_perform fail, so a reply of exactly 4194304 bytes passes and one byte more ends the
// transfer.
size_t collect(char* data, size_t size, size_t count, void* target) {
  auto& reply = *static_cast<Reply*>(target);
  size_t bytes = size * count;
  if (reply.body.size() + bytes > kMaxReplyBytes) return 0;  // ends it as a failed read
  reply.body.append(data, bytes);
  return bytes;
}

// Owns the header list. libcurl uses the list without copying it, so this object must outlive the
// transfer; curl_slist_append does copy each line, so add may be given a temporary.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// The JSON reader's own words, without nlohmann's "[json.exception…] " tag.
std::string reader_message(const std::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    // Cuts through the first "] ": "[json.exception.parse_error.101] parse error" becomes "parse
    // error".
    auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

std::string cut_detail(std::string_view text) {
  return take_chars(text, kMaxDetailChars);
}

// The `message` of an error body {"error": {"message": "…"}}, when the whole
// body is exactly one such value.
std::optional<std::string> api_error_message(std::string_view body) {
  auto value = parse_json<SortedJson>(body);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto error = value.find("error");
  if (error == value.end() || !error->is_object()) return std::nullopt;
  auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}

[[noreturn]] void fail_for_status(long status, std::string_view body) {
  // The service's own message is shown, cut like any other service text.
  std::string detail = cut_detail(api_error_message(body).value_or(std::string(body)));
  switch (status) {
    case 529:
      throw AppError::msg(
          fmt::format("Anthropic API is overloaded — try again shortly ({})", detail));
    case 429:
      throw AppError::msg(
          fmt::format("Anthropic API rate limit hit — try again in a moment ({})", detail));
    case 401:
      throw AppError::msg(fmt::format(
          "Anthropic API key was rejected — check it in Settings → Cloud AI ({})", detail));
    default:
      throw AppError::msg(fmt::format("Anthropic API error {}: {}", status, detail));
  }
}

[[noreturn]] void unexpected(const std::string& description) {
  throw AppError::msg("unexpected API response: " + description);
}

// The joined text of the reply's "text" blocks, read strictly: the body is
// one object, `content` (when present) a list of objects with a string
// `type`, a present `text` a string, a present `stop_reason` a string or null.
std::string joined_text(std::string_view body) {
  SortedJson reply;
  try {
    reply = parse_json_or_throw<SortedJson>(body);
  } catch (const std::exception& error) {
    unexpected(reader_message(error));
  }
  if (!reply.is_object()) unexpected("invalid type: expected struct ApiResponse");
  auto stop_reason = reply.find("stop_reason");
  if (stop_reason != reply.end() && !stop_reason->is_null() && !stop_reason->is_string()) {
    unexpected("invalid type for `stop_reason`: expected a string");
  }
  std::string text;
  auto content = reply.find("content");
  if (content != reply.end()) {
    // A missing `content` is let through and ends as an empty response in reply_text; a null one
    // is rejected here.
    if (!content->is_array()) unexpected("invalid type for `content`: expected a sequence");
    for (const auto& block : *content) {
      if (!block.is_object()) unexpected("invalid type: expected struct ContentBlock");
      auto type = block.find("type");
      if (type == block.end()) unexpected("missing field `type`");
      if (!type->is_string()) unexpected("invalid type for `type`: expected a string");
      auto block_text = block.find("text");
      if (block_text != block.end() && !block_text->is_string()) {
        unexpected("invalid type for `text`: expected a string");
      }
      // Blocks of other types are checked but add nothing, and no separator is put in: text "a", a
      // block of another type, then text "b" give "ab".
      if (*type == "text" && block_text != block.end()) text += block_text->get<std::string>();
    }
  }
  // Tested before reply_text looks for empty text, so a refusal that carries no text still gets
  // its own message.
  if (stop_reason != reply.end() && *stop_reason == "refusal") {
    throw AppError::msg("the model declined to process this note");
  }
  return text;
}

}  // namespace

std::string request_body(const MessagesRequest& request) {
  SortedJson body = SortedJson::object();
  body["max_tokens"] = request.max_tokens;
  // The named builders fix the shape; from bare braces nlohmann would infer whether an object or
  // an array is meant.
  body["messages"] =
      SortedJson::array({SortedJson::object({{"content", request.user_text}, {"role", "user"}})});
  body["model"] = request.model;
  body["system"] = request.system;
  return dump_json(body);
}

std::string reply_text(long status, std::string_view body) {
  if (status < 200 || status > 299) fail_for_status(status, body);
  std::string text = joined_text(body);
  auto trimmed = trim_unicode(text);
  if (trimmed.empty()) throw AppError::msg("the model returned an empty response");
  // Copied because `trimmed` is a view into the local `text`.
  return std::string(trimmed);
}

std::string call_messages_api(const MessagesRequest& request) {
  std::string base = base_url();
  bool plain_loopback = platform::is_loopback_http(base);
  // Stops before the key is put into a header. The same loopback result later decides whether
  // libcurl may speak plain http.
  if (!base.starts_with("https://") && !plain_loopback) {
    throw AppError::http(fmt::format("the AI service address must use https: {}", base));
  }
  platform::CurlPtr curl = platform::new_curl_handle();
  if (!curl) throw AppError::http("cannot create an HTTP client");
  if (!fits_in_header(request.api_key)) {
    throw AppError::msg("cannot reach the Anthropic API: invalid header value");
  }

  std::string url = base + std::string(kMessagesPath);
  std::string body = request_body(request);
  HeaderList headers;
  headers.add("x-api-key: " + request.api_key);
  headers.add("anthropic-version: " + std::string(kApiVersion));
  headers.add("content-type: application/json");
  // Headers libcurl would add by itself.
  headers.add("Accept:");
  // A name with nothing after the colon tells libcurl to leave that header out.
  headers.add("Expect:");

  // Zeroed so that an empty first byte means libcurl wrote no message; the error text then comes
  // from curl_easy_strerror.
  char error_buffer[CURL_ERROR_SIZE] = {};
  Reply reply;
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, plain_loopback ? "http,https" : "https");
  // A redirect would carry the key to another address: never followed.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its time-outs, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // 30 seconds become 30000. libcurl reads 0, the default in MessagesRequest, as no limit, so a
  // caller has to set a time-out.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(request.timeout).count()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
  // Makes the request a POST. libcurl keeps the pointer and copies nothing, so `body` must stay
  // unchanged until the transfer ends.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);

  CURLcode code = curl_easy_perform(handle);
  long status = 0;
  // Read even after a failure: 0 means no response head arrived. A 429 whose body was cut off is
  // thus still reported as a rate limit, while a 200 in that state fails as an unexpected
  // response.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    if (status == 0) {
      throw AppError::msg(fmt::format("cannot reach the Anthropic API: {}",
                                      error_buffer[0] ? error_buffer : curl_easy_strerror(code)));
    }
    reply.body.clear();  // the head arrived but the body did not: read as empty
  }
  return reply_text(status, to_valid_utf8(std::move(reply.body)));
}

}  // namespace vantiro::ai
