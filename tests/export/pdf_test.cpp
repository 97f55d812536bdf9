// PDF export as the page calls it, through stand-in printers chosen by the
// environment (the real web view prints in the native-window tests).
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "export/pdf.hpp"
#include "shell/runtime.hpp"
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

// Two callers of one window at once (the desktop window and a browser tab
// with its address): the second job waits for the first, where starting it
// at once would crash the web view's print operation.
TEST(PdfExport, OverlappingExportsOfAWindowAllSucceedOneAfterAnother) {
  TempHome home;
  RunningApp app(home.root().string(), {}, {{"TARNWICK_FAKE_PRINTER", "slow"}});
  std::vector<std::future<HttpReply>> replies;
  for (int i = 0; i < 3; ++i) {
    auto dest = home.root() / ("note " + std::to_string(i) + ".pdf");
    replies.push_back(std::async(std::launch::async, [&app, dest] {
      return app.invoke("export_pdf", {{"dest", dest.string()}});
    }));
  }
  for (int i = 0; i < 3; ++i) {
    auto reply = replies[i].get();
    EXPECT_EQ(reply.status, 200u) << i << ": " << reply.body;
    EXPECT_TRUE(
        read_file(home.root() / ("note " + std::to_string(i) + ".pdf")).starts_with("%PDF-"));
  }
}

// A printer that keeps every job until the test ends it.
class HeldPrinter : public exporting::PagePrinter {
 public:
  struct Job {
    std::string label;
    std::string dest;
    std::optional<exporting::ReplySender> reply;
  };
  void print(const std::string& label, const std::string& dest,
             exporting::ReplySender reply) override {
    std::lock_guard lock(mutex);
    jobs.push_back({label, dest, std::move(reply)});
  }
  std::vector<std::string> started() {
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    for (const auto& job : jobs) names.push_back(job.label + ":" + job.dest);
    return names;
  }
  // Ends a job with a reply, or by dropping it unanswered.
  void end(size_t index, std::optional<exporting::Reply> reply) {
    std::lock_guard lock(mutex);
    if (reply) jobs.at(index).reply->send(*reply);
    jobs.at(index).reply.reset();
  }
  std::mutex mutex;
  std::vector<Job> jobs;
};

TEST(PrintQueue, AWindowsJobsStartOnlyAfterTheOneBeforeEndedAndOtherWindowsDoNotWait) {
  shell::UiLoop ui;
  std::thread loop([&] { ui.run(); });
  auto held = std::make_shared<HeldPrinter>();
  auto printer = exporting::one_job_per_window(ui, held);
  std::vector<exporting::ReplyChannel> callers(4);
  const std::pair<std::string, std::string> asked[] = {
      {"main", "a"}, {"main", "b"}, {"pill", "c"}, {"main", "d"}};
  for (size_t i = 0; i < callers.size(); ++i) {
    ui.post([&, i, sender = callers[i].take_sender()] {
      printer->print(asked[i].first, asked[i].second, sender);
    });
  }
  auto started_are = [&](std::vector<std::string> expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (held->started() != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return held->started() == expected;
  };
  EXPECT_TRUE(started_are({"main:a", "pill:c"}));

  held->end(0, exporting::Reply{});
  EXPECT_TRUE(started_are({"main:a", "pill:c", "main:b"}));
  auto first = callers[0].wait(std::chrono::seconds(30));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->error, std::nullopt);

  // A job dropped without a reply frees the window too; its caller hears
  // nothing instead of waiting out its time.
  held->end(2, std::nullopt);
  held->end(1, std::nullopt);
  EXPECT_EQ(callers[1].wait(std::chrono::seconds(30)), std::nullopt);
  EXPECT_TRUE(started_are({"main:a", "pill:c", "main:b", "main:d"}));
  held->end(3, exporting::Reply{"PDF rendering failed"});
  auto last = callers[3].wait(std::chrono::seconds(30));
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->error, "PDF rendering failed");

  ui.quit(0);
  loop.join();
  ui.discard_pending();
}

}  // namespace
}  // namespace vantiro::test
