// Where a native web view may go. It only ever shows our own pages: any other
// address the user follows opens in the default browser, and nothing else
// (scripted redirects, frames, new windows) leaves our origin.
#pragma once

#include <string>
#include <string_view>

namespace vantiro::shell::gui {

enum class Navigation {
  load,             // our own page
  open_in_browser,  // a web or mail address the user chose
  refuse,
};

// `origin` is "http://127.0.0.1:PORT" with no trailing slash.
Navigation judge_navigation(std::string_view uri, std::string_view origin, bool user_gesture);

// The address of a window's page: our origin, its path and its token.
std::string page_address(std::string_view origin, std::string_view page, std::string_view token);

}  // namespace vantiro::shell::gui
