// PDF export as the page calls it, through stand-in printers chosen by the
// environment (the real web view prints in the native-window tests).
#include <gtest/gtest.h>

#include <filesystem>

#include "support/http_client.hpp"
#include "support/temp_home.hpp"

namespace vantiro::test {
namespace {

std::string rejection(const HttpReply& reply) {
  auto text = Json::parse(reply.body, nullptr, false);
  return text.is_string() ? text.get<std::string>() : reply.body;
}

TEST(PdfExport, HeadlessHasNoWebViewToPrint) {
  TempHome home;
  RunningApp app(home.root().string());
  auto dest = home.root() / "note.pdf";
  auto reply = app.invoke("export_pdf", {{"dest", dest.string()}});
  EXPECT_EQ(reply.status, 422u);
  EXPECT_TRUE(rejection(reply).starts_with("webview unavailable: ")) << reply.body;
  EXPECT_NE(rejection(reply).find("without --headless"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dest));
}

TEST(PdfExport, EachOutcomeOfThePrinterReachesThePage) {
  struct Case {
    std::string printer;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"ok", true, ""},
      {"not-ok", false, "PDF rendering failed — is the file open elsewhere?"},
      {"start-failure", false, "the print operation could not start (0x80004005)"},
      // A job dropped without a reply does not wait the full minute.
      {"dropped", false, "PDF export timed out"},
  };
  for (const auto& c : cases) {
    TempHome home;
    RunningApp app(home.root().string(), {}, {{"TARNWICK_FAKE_PRINTER", c.printer}});
    auto dest = home.root() / "a note #1.pdf";
    auto reply = app.invoke("export_pdf", {{"dest", dest.string()}});
    if (c.ok) {
      EXPECT_EQ(reply.status, 200u) << c.printer << ": " << reply.body;
      EXPECT_TRUE(read_file(dest).starts_with("%PDF-")) << c.printer;
    } else {
      EXPECT_EQ(reply.status, 422u) << c.printer;
      EXPECT_EQ(rejection(reply), c.text) << c.printer;
    }
  }
}

TEST(PdfExport, DestinationIsRequiredText) {
  TempHome home;
  RunningApp app(home.root().string(), {}, {{"TARNWICK_FAKE_PRINTER", "ok"}});
  auto reply = app.invoke("export_pdf", {{"dest", 5}});
  EXPECT_EQ(reply.status, 422u);
  EXPECT_TRUE(rejection(reply).starts_with("invalid args `dest` for command `export_pdf`"))
      << reply.body;
}

}  // namespace
}  // namespace vantiro::test
