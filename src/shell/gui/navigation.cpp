#include "shell/gui/navigation.hpp"

namespace vantiro::shell::gui {
namespace {

bool is_own_page(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return false;
  uri.remove_prefix(origin.size());
  // "http://127.0.0.1:4761" must not admit "http://127.0.0.1:47615" or
  // "http://127.0.0.1:4761@evil.example".
  return uri.empty() || uri.front() == '/' || uri.front() == '?' || uri.front() == '#';
}

bool is_web_or_mail(std::string_view uri) {
  return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
}

}  // namespace

Navigation judge_navigation(std::string_view uri, std::string_view origin, bool user_gesture) {
  if (is_own_page(uri, origin) || uri == "about:blank") return Navigation::load;
  if (user_gesture && is_web_or_mail(uri)) return Navigation::open_in_browser;
  return Navigation::refuse;
}

std::string page_address(std::string_view origin, std::string_view page, std::string_view token) {
  std::string address(origin);
  if (!page.starts_with('/')) address += '/';
  address += page;
  address += page.find('?') == std::string_view::npos ? '?' : '&';
  address += "token=";
  address += token;
  return address;
}

}  // namespace vantiro::shell::gui
