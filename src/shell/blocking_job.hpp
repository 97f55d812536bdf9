// Runs a command's work as one job on the blocking pool and waits for it.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "lib/error.hpp"
#include "shell/app.hpp"

namespace vantiro::shell {

// An AppError of the job passes through unchanged; any other failure becomes
// "{what} task failed: {description}".
template <class Job>
auto run_blocking(App& app, std::string_view what, Job&& job) -> decltype(job()) {
  auto pending = app.blocking().submit(std::forward<Job>(job));
  try {
    return pending.get();
  } catch (const AppError&) {
    throw;
  } catch (const std::exception& error) {
    throw AppError::msg(std::string(what) + " task failed: " + error.what());
  }
}

}  // namespace vantiro::shell
