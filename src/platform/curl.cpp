/*
 * Hands out libcurl handles after a one-time global set-up, and tells whether a base address is
 * plain http to the local machine.
 */
#include "platform/curl.hpp"

#include <mutex>

namespace vantiro::platform {

CurlPtr new_curl_handle() {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return CurlPtr(curl_easy_init());
}

bool is_loopback_http(std::string_view base) {
  constexpr std::string_view kScheme = "http://";
  if (!base.starts_with(kScheme)) return false;
  auto rest = base.substr(kScheme.size());
  size_t host_end = std::string_view::npos;
  // A bracketed address has colons of its own, so it ends at the bracket: "[::1]:8080" gives
  // "[::1]".
  if (rest.starts_with('[')) {
    host_end = rest.find(']');
    if (host_end != std::string_view::npos) ++host_end;
  } else {
    host_end = rest.find_first_of(":/?#");
  }
  auto host = rest.substr(0, host_end);
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace vantiro::platform
