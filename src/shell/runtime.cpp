#include "shell/runtime.hpp"

#include "lib/logging.hpp"

namespace vantiro::shell {

void UiLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

int UiLoop::run() {
  {
    std::lock_guard lock(mutex_);
    ui_thread_ = std::this_thread::get_id();
    running_ = true;
  }
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return exit_code_ || !tasks_.empty(); });
      if (exit_code_) {
        running_ = false;
        return *exit_code_;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      // A task's failure must not end the loop that serves every window.
      logging::logger(logging::target::lib)->error("ui task failed: {}", e.what());
    }
  }
}

void UiLoop::quit(int exit_code) {
  {
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = exit_code;
  }
  wake_.notify_all();
}

bool UiLoop::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace vantiro::shell
