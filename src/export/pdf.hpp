// PDF export: the page of the calling window, as it renders for print at that
// moment, printed to a file by the web view's own print operation. The page
// puts its print content in place first and removes it when the call ends.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "export/pdf_reply.hpp"
#include "shell/router.hpp"
#include "shell/runtime.hpp"

namespace vantiro::exporting {

inline constexpr std::chrono::seconds kPrintTimeout{60};
inline constexpr std::string_view kRenderingFailed =
    "PDF rendering failed — is the file open elsewhere?";

// Prints a window's page; runs on the UI thread and replies once, later.
// Registered as a managed state where a web view exists (native windows).
class PagePrinter {
 public:
  virtual ~PagePrinter() = default;
  virtual void print(const std::string& window_label, const std::string& dest,
                     ReplySender reply) = 0;
};

// The printer with the print jobs of each window run one at a time, in the
// order asked: a job starts once the one before it replied or was dropped.
// WebKit's print operation does not survive a second one started on a view
// that is still printing. `ui` is the loop `print` is called on.
std::shared_ptr<PagePrinter> one_job_per_window(shell::UiLoop& ui,
                                                std::shared_ptr<PagePrinter> printer);

// The stand-in printer TARNWICK_FAKE_PRINTER asks for ("ok" writes a small
// PDF, "slow" writes it 300 ms later from another thread and fails a job
// that starts while another of its window is printing, "not-ok",
// "start-failure", "dropped"), or null when it is unset.
std::shared_ptr<PagePrinter> fake_printer_from_env();

// The calling window's label, or the rejection "current webview is not a
// WebviewWindow" when the caller is no window of ours.
std::string current_webview_window(Call& call);

std::span<const Command> pdf_commands();

}  // namespace vantiro::exporting
