#include "shell/gui/navigation.hpp"

#include <gtest/gtest.h>

namespace vantiro::shell::gui {
namespace {

constexpr std::string_view kOrigin = "http://127.0.0.1:47615";

TEST(Navigation, OnlyOurOriginLoadsAndOnlyChosenWebAddressesLeave) {
  struct Case {
    std::string_view uri;
    bool user_gesture;
    Navigation expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:47615/index.html?token=abc", false, Navigation::load},
      {"http://127.0.0.1:47615", false, Navigation::load},
      {"http://127.0.0.1:47615#top", false, Navigation::load},
      {"about:blank", false, Navigation::load},
      // Look-alikes of our origin.
      {"http://127.0.0.1:476150/", true, Navigation::open_in_browser},
      {"http://127.0.0.1:47615@evil.example/", true, Navigation::open_in_browser},
      {"http://127.0.0.1:47615.evil.example/", false, Navigation::refuse},
      {"http://localhost:47615/", false, Navigation::refuse},
      // Links the user followed go to the browser; scripted ones go nowhere.
      {"https://example.com/page", true, Navigation::open_in_browser},
      {"mailto:someone@example.com", true, Navigation::open_in_browser},
      {"https://example.com/page", false, Navigation::refuse},
      // Never a local file or another scheme.
      {"file:///etc/passwd", true, Navigation::refuse},
      {"javascript:alert(1)", true, Navigation::refuse},
      {"data:text/html,<b>x</b>", true, Navigation::refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_navigation(c.uri, kOrigin, c.user_gesture), c.expected) << c.uri;
  }
}

TEST(Navigation, PageAddressCarriesTheWindowToken) {
  EXPECT_EQ(page_address(kOrigin, "/splashscreen.html", "t1"),
            "http://127.0.0.1:47615/splashscreen.html?token=t1");
  EXPECT_EQ(page_address(kOrigin, "index.html?pill=1&app=Vantiro", "t2"),
            "http://127.0.0.1:47615/index.html?pill=1&app=Vantiro&token=t2");
}

}  // namespace
}  // namespace vantiro::shell::gui
