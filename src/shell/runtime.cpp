#include "shell/runtime.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "lib/logging.hpp"

namespace vantiro::shell {

namespace {

void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    // A task's failure must not end the loop that serves every window.
    logging::logger(logging::target::lib)->error("ui task failed: {}", e.what());
  }
}

}  // namespace

void UiLoop::set_driver(UiDriver* driver) {
  std::lock_guard lock(mutex_);
  driver_ = driver;
}

void UiLoop::post(std::function<void()> task) {
  UiDriver* driver = nullptr;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    driver = driver_;
  }
  wake_.notify_one();
  if (driver) driver->wake();
}

std::optional<std::function<void()>> UiLoop::next_task_locked() {
  if (tasks_.empty()) return std::nullopt;
  if (exit_code_) {
    if (queued_before_quit_ == 0) return std::nullopt;
    --queued_before_quit_;
  }
  std::function<void()> task = std::move(tasks_.front());
  tasks_.pop_front();
  return task;
}

void UiLoop::run_pending() {
  for (;;) {
    std::optional<std::function<void()>> task;
    {
      std::lock_guard lock(mutex_);
      task = next_task_locked();
      if (!task) return;
    }
    run_guarded(*task);
  }
}

int UiLoop::run() {
  UiDriver* driver = nullptr;
  {
    std::lock_guard lock(mutex_);
    ui_thread_ = std::this_thread::get_id();
    running_ = true;
    driver = driver_;
  }
  if (driver) return run_driven(*driver);
  for (;;) {
    std::optional<std::function<void()>> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return exit_code_ || !tasks_.empty(); });
      task = next_task_locked();
      if (!task && exit_code_) {
        running_ = false;
        return *exit_code_;
      }
    }
    if (task) run_guarded(*task);
  }
}

int UiLoop::run_driven(UiDriver& driver) {
  // Tasks posted before the loop started are waiting; a quit() that came
  // first has already asked the driver to stop as soon as it runs.
  driver.wake();
  driver.run();
  // The native loop may stop before it ran the tasks queued ahead of quit().
  run_pending();
  std::lock_guard lock(mutex_);
  running_ = false;
  return exit_code_.value_or(0);
}

void UiLoop::quit(int exit_code) {
  end_loop(exit_code, true);
}

void UiLoop::quit_now(int exit_code) {
  end_loop(exit_code, false);
}

void UiLoop::end_loop(int exit_code, bool run_queued) {
  UiDriver* driver = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!exit_code_) {
      exit_code_ = exit_code;
      queued_before_quit_ = tasks_.size();
    }
    if (!run_queued) queued_before_quit_ = 0;
    driver = driver_;
  }
  wake_.notify_all();
  if (driver) driver->stop();
}

void UiLoop::discard_pending() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
  }
  // Destroyed outside the lock: a dropped task's captures may post again.
}

bool UiLoop::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

struct TaskPool::Impl {
  explicit Impl(size_t threads) : pool(threads) {}
  boost::asio::thread_pool pool;
};

TaskPool::TaskPool(size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

TaskPool::~TaskPool() {
  shutdown();
}

void TaskPool::post(std::function<void()> task) {
  boost::asio::post(impl_->pool, std::move(task));
}

void TaskPool::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<boost::asio::steady_timer>(impl_->pool.get_executor(), delay);
  // The timer lives in its own handler until it fires or the pool stops.
  timer->async_wait([timer, task = std::move(task)](const boost::system::error_code& ec) {
    if (!ec) task();
  });
}

void TaskPool::shutdown() {
  impl_->pool.stop();
  impl_->pool.join();
}

}  // namespace vantiro::shell
