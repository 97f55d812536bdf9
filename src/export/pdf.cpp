#include "export/pdf.hpp"

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "lib/error.hpp"
#include "lib/file_util.hpp"

namespace vantiro::exporting {
namespace {

constexpr std::string_view kNoWebView =
    "webview unavailable: PDF export prints the desktop window's page; start Vantiro "
    "without --headless";

// A one-page PDF with no content: what the stand-in printer writes.
constexpr std::string_view kBlankPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";

class FakePrinter : public PagePrinter, public std::enable_shared_from_this<FakePrinter> {
 public:
  explicit FakePrinter(std::string mode) : mode_(std::move(mode)) {}
  void print(const std::string& label, const std::string& dest, ReplySender reply) override {
    // Returning destroys the sender unused, which is how a job that never replies looks to the
    // waiter.
    if (mode_ == "dropped") return;
    if (mode_ == "slow") return print_slowly(label, dest, std::move(reply));
    if (mode_ == "start-failure") {
      reply.send({"the print operation could not start (0x80004005)"});
    } else if (mode_ == "not-ok") {
      reply.send({std::string(kRenderingFailed)});
    } else {
      // An unknown mode also ends up here. The file is written before the reply, so success means
      // it is in place.
      write_file_atomically(dest, kBlankPdf);
      reply.send({});
    }
  }

 private:
  // Like the web view, printing goes on after `print` returned, and a second
  // job on a window that is still printing is a fault (there: a crash).
  void print_slowly(const std::string& label, const std::string& dest, ReplySender reply) {
    {
      std::lock_guard lock(mutex_);
      if (!printing_.insert(label).second) {
        reply.send({"a second print job started while the window was printing"});
        return;
      }
    }
    // The thread is detached, so it holds a shared pointer to keep the printer, its mutex and its
    // set alive until it is done.
    std::thread([self = shared_from_this(), label, dest, reply] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      write_file_atomically(dest, kBlankPdf);
      {
        // The label is cleared before the reply, because the reply may lead to the window's next
        // job, which would otherwise count as a second one.
        std::lock_guard lock(self->mutex_);
        self->printing_.erase(label);
      }
      reply.send({});
    }).detach();
  }

  std::string mode_;
  std::mutex mutex_;
  std::set<std::string> printing_;
};

class OneJobPerWindow : public PagePrinter, public std::enable_shared_from_this<OneJobPerWindow> {
 public:
  OneJobPerWindow(shell::UiLoop& ui, std::shared_ptr<PagePrinter> printer)
      : ui_(ui), printer_(std::move(printer)) {}

  // UI thread, like every use of the queues.
  void print(const std::string& label, const std::string& dest, ReplySender reply) override {
    auto& queue = queues_[label];
    queue.push_back({dest, std::move(reply)});
    // The job being printed stays at the front until it has ended, so a size of 1 after the push
    // means the window was idle.
    if (queue.size() == 1) start(label);
  }

 private:
  struct Job {
    std::string dest;
    ReplySender reply;
  };

  void start(const std::string& label) {
    const Job& job = queues_[label].front();
    // This callback can run on whichever thread replies, so it posts the queue change to the UI
    // thread. The weak pointer lets a late reply still reach its caller after this object is gone,
    // without starting another job.
    auto ended = ReplySender::to_callback(
        [weak = weak_from_this(), label, reply = job.reply](std::optional<Reply> outcome) {
          if (outcome) reply.send(std::move(*outcome));
          auto self = weak.lock();
          if (!self) return;
          self->ui_.post([self, label] { self->finish(label); });
        });
    printer_->print(label, job.dest, std::move(ended));
  }

  void finish(const std::string& label) {
    auto& queue = queues_[label];
    queue.pop_front();  // a job that never replied drops its caller's sender here
    if (queue.empty()) {
      queues_.erase(label);
    } else {
      start(label);
    }
  }

  shell::UiLoop& ui_;
  std::shared_ptr<PagePrinter> printer_;
  std::map<std::string, std::deque<Job>> queues_;
};

Json export_pdf(Call& call) {
  std::string label = current_webview_window(call);
  std::string dest = call.text("dest");
  require_export_destination(dest);
  auto& app = call.app();
  auto printer = app.try_state<PagePrinter>();
  if (!printer) throw AppError::msg(std::string(kNoWebView));
  if (!app.ui().running()) throw AppError::msg("webview unavailable: the event loop has ended");

  ReplyChannel channel;
  // The task owns copies of all it needs, since the wait can time out and this function return
  // before the task has run.
  app.ui().post([printer, label, dest, sender = channel.take_sender()] {
    printer->print(label, dest, sender);
  });
  std::optional<Reply> reply;
  try {
    // The job may refer to the local channel because get() holds this function until the wait is
    // over.
    reply = app.blocking().submit([&channel] { return channel.wait(kPrintTimeout); }).get();
  } catch (const std::exception& e) {
    throw AppError::msg(std::string("export task failed: ") + e.what());
  }
  // No reply means that the 60 seconds passed or that the sender was dropped unused.
  if (!reply) throw AppError::msg("PDF export timed out");
  if (reply->error) throw AppError::msg(*reply->error);
  return nullptr;
}

}  // namespace

std::shared_ptr<PagePrinter> one_job_per_window(shell::UiLoop& ui,
                                                std::shared_ptr<PagePrinter> printer) {
  return std::make_shared<OneJobPerWindow>(ui, std::move(printer));
}

std::shared_ptr<PagePrinter> fake_printer_from_env() {
  const char* mode = std::getenv("TARNWICK_FAKE_PRINTER");
  // An empty value counts as unset.
  if (!mode || !*mode) return nullptr;
  return std::make_shared<FakePrinter>(mode);
}

std::string current_webview_window(Call& call) {
  const std::string& label = call.window_label();
  if (label.empty() || !call.app().windows().exists(label)) {
    throw AppError::msg("current webview is not a WebviewWindow");
  }
  return label;
}

std::span<const Command> pdf_commands() {
  static const Command kCommands[] = {{"export_pdf", true, export_pdf}};
  return kCommands;
}

}  // namespace vantiro::exporting
