#include "shell/runtime.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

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
