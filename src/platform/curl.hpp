// What every libcurl client of the program shares: the library's one-time
// set-up, an owned easy handle, and the rule that plain http is accepted only
// for a loopback address (test servers); everything else must use https.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string_view>

namespace vantiro::platform {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

// A fresh easy handle, after the library's global set-up (done once); null
// when libcurl cannot make one.
CurlPtr new_curl_handle();

// True for "http://127.0.0.1…", "http://localhost…" and "http://[::1]…".
bool is_loopback_http(std::string_view base);

}  // namespace vantiro::platform
