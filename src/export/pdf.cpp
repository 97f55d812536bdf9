#include "export/pdf.hpp"

#include <cstdlib>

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

class FakePrinter : public PagePrinter {
 public:
  explicit FakePrinter(std::string mode) : mode_(std::move(mode)) {}
  void print(const std::string&, const std::string& dest, ReplySender reply) override {
    if (mode_ == "dropped") return;
    if (mode_ == "start-failure") {
      reply.send({"the print operation could not start (0x80004005)"});
    } else if (mode_ == "not-ok") {
      reply.send({std::string(kRenderingFailed)});
    } else {
      write_file_atomically(dest, kBlankPdf);
      reply.send({});
    }
  }

 private:
  std::string mode_;
};

Json export_pdf(Call& call) {
  std::string label = current_webview_window(call);
  std::string dest = call.text("dest");
  require_no_nul(dest);
  auto& app = call.app();
  auto printer = app.try_state<PagePrinter>();
  if (!printer) throw AppError::msg(std::string(kNoWebView));
  if (!app.ui().running()) throw AppError::msg("webview unavailable: the event loop has ended");

  ReplyChannel channel;
  app.ui().post([printer, label, dest, sender = channel.take_sender()] {
    printer->print(label, dest, sender);
  });
  std::optional<Reply> reply;
  try {
    reply = app.blocking().submit([&channel] { return channel.wait(kPrintTimeout); }).get();
  } catch (const std::exception& e) {
    throw AppError::msg(std::string("export task failed: ") + e.what());
  }
  if (!reply) throw AppError::msg("PDF export timed out");
  if (reply->error) throw AppError::msg(*reply->error);
  return nullptr;
}

}  // namespace

std::shared_ptr<PagePrinter> fake_printer_from_env() {
  const char* mode = std::getenv("TARNWICK_FAKE_PRINTER");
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
