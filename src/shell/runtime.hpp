// The three kinds of thread the shell runs work on: the UI thread (a task
// queue on the main thread), the async runtime for tasks, and a separate
// blocking pool for work that waits on files, the database or the CPU.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace vantiro::shell {

// A native event loop (GTK's) that the UI thread runs in place of the plain
// task queue. It calls UiLoop::run_pending on the UI thread after wake().
class UiDriver {
 public:
  virtual ~UiDriver() = default;
  // Any thread: have run_pending called on the UI thread soon.
  virtual void wake() = 0;
  // UI thread: runs until stop().
  virtual void run() = 0;
  // Any thread.
  virtual void stop() = 0;
};

// Runs posted tasks one at a time, in order, on the thread that calls run().
class UiLoop {
 public:
  // Hands the loop to a native event loop; call before run().
  void set_driver(UiDriver* driver);
  // Runs the tasks queued so far (the driver calls it on the UI thread).
  void run_pending();
  void post(std::function<void()> task);
  // Runs tasks until quit(); answers the exit code given to quit(). The tasks
  // queued when quit() is called still run (a save the page sent just before
  // the window closed); those posted after it do not.
  int run();
  void quit(int exit_code);
  // Ends the loop without running the tasks still queued (a failed start,
  // where no call may be served).
  void quit_now(int exit_code);
  // Drops the tasks still queued, once the loop ended and nothing posts any
  // more: a task holding the app would otherwise keep it, and everything it
  // owns, alive past the end.
  void discard_pending();
  bool is_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
  bool running() const;

  // Runs `task` on the UI thread and waits for its result (at once when
  // called from the UI thread itself).
  template <class F>
  auto call(F&& task) -> std::invoke_result_t<F> {
    if (is_ui_thread()) return task();
    auto packaged =
        std::make_shared<std::packaged_task<std::invoke_result_t<F>()>>(std::forward<F>(task));
    auto result = packaged->get_future();
    post([packaged] { (*packaged)(); });
    return result.get();
  }

 private:
  int run_driven(UiDriver& driver);
  void end_loop(int exit_code, bool run_queued);
  // Under the lock: takes the next task that may still run, if any.
  std::optional<std::function<void()>> next_task_locked();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_code_;
  // After quit(): how many of the queued tasks were queued before it.
  size_t queued_before_quit_ = 0;
  bool running_ = false;
  std::thread::id ui_thread_;
  UiDriver* driver_ = nullptr;
};

// A fixed set of worker threads. The thread pool itself stays out of this
// header, which nearly every file includes.
class TaskPool {
 public:
  explicit TaskPool(size_t threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::function<void()> task);
  // Runs `task` on the pool once `delay` has passed, unless the pool has been
  // shut down by then.
  void post_after(std::chrono::milliseconds delay, std::function<void()> task);

  // Runs `task` on the pool; the future carries its result or exception.
  template <class F>
  auto submit(F&& task) -> std::future<std::invoke_result_t<F>> {
    auto packaged =
        std::make_shared<std::packaged_task<std::invoke_result_t<F>()>>(std::forward<F>(task));
    auto result = packaged->get_future();
    post([packaged] { (*packaged)(); });
    return result;
  }

  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantiro::shell
