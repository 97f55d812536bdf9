/*
 * Keeps the windows' state under one mutex and passes changes on to whoever carries them out.
 * Operations on an open window go through update, which changes the record while locked and then
 * hands the matching JSON operation to the sink. Callbacks, focus hooks and the sink are copied
 * under the lock and called after it is released, so they may call back in here. A closed window
 * keeps its record, marked closed, and counts as absent until its label is created again.
 */
#include "shell/windows.hpp"

#include <algorithm>

namespace vantiro::shell {

void WindowManager::create(const WindowConfig& config) {
  std::function<void(const WindowConfig&)> created;
  {
    std::lock_guard lock(mutex_);
    // A window starts focused only when it is visible, asks for the focus and may take it.
    WindowState state{config, config.visible, config.visible && config.focus && config.focusable,
                      false};
    // Replaces the record of an earlier window with the same label, which is how a closed label
    // comes back into use.
    windows_[config.label] = state;
    created = created_;
  }
  if (created) created(config);
}

std::optional<WindowState> WindowManager::get(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.closed) return std::nullopt;
  return it->second;
}

std::vector<std::string> WindowManager::labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> result;
  for (const auto& [label, state] : windows_) {
    if (!state.closed) result.push_back(label);
  }
  return result;
}

bool WindowManager::update(const std::string& label,
                           const std::function<void(WindowState&)>& change, Json operation) {
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.closed) return false;
    // Runs under the lock, so a change must touch the members directly: calling a method that
    // locks mutex_ would deadlock.
    change(it->second);
  }
  forward(label, std::move(operation));
  return true;
}

bool WindowManager::show(const std::string& label) {
  return update(label, [](WindowState& w) { w.visible = true; }, {{"window", "show"}});
}

bool WindowManager::hide(const std::string& label) {
  return update(label, [](WindowState& w) { w.visible = w.focused = false; }, {{"window", "hide"}});
}

bool WindowManager::set_focus(const std::string& label) {
  // Called under the lock: only one window holds the focus, and never one
  // that may not take it.
  return update(label,
                [this](WindowState& w) {
                  // Such a window changes no record, yet the operation is still forwarded and the
                  // call returns true.
                  if (!w.config.focusable) return;
                  for (auto& [other, state] : windows_) state.focused = false;
                  w.focused = true;
                },
                {{"window", "focus"}});
}

bool WindowManager::set_title(const std::string& label, const std::string& title) {
  return update(label, [&](WindowState& w) { w.config.title = title; },
                {{"window", "set_title"}, {"title", title}});
}

bool WindowManager::set_always_on_top(const std::string& label, bool on_top) {
  return update(label, [&](WindowState& w) { w.config.always_on_top = on_top; },
                {{"window", "set_always_on_top"}, {"always_on_top", on_top}});
}

bool WindowManager::toggle_maximize(const std::string& label) {
  return update(label, [](WindowState& w) { w.maximized = !w.maximized; },
                {{"window", "toggle_maximize"}});
}

bool WindowManager::close(const std::string& label) {
  bool none_left = false;
  bool closed = update(label,
                       [&](WindowState& w) {
                         w.closed = true;
                         w.visible = w.focused = false;
                         // Checked in the same locked step as the closing, so of two windows
                         // closed at once just the later one finds all closed. Closing a window
                         // again fails in update and cannot repeat the callback.
                         none_left =
                             std::all_of(windows_.begin(), windows_.end(),
                                         [](const auto& entry) { return entry.second.closed; });
                       },
                       {{"window", "close"}});
  if (closed && none_left) {
    std::function<void()> callback;
    {
      std::lock_guard lock(mutex_);
      callback = all_closed_;
    }
    if (callback) callback();
  }
  return closed;
}

void WindowManager::prepare(const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  // A later configuration for the same label replaces the earlier one and moves to the end.
  std::erase_if(prepared_, [&](const WindowConfig& c) { return c.label == config.label; });
  prepared_.push_back(config);
}

std::vector<WindowConfig> WindowManager::prepared() const {
  std::lock_guard lock(mutex_);
  return prepared_;
}

std::optional<Monitor> WindowManager::monitor() const {
  std::lock_guard lock(mutex_);
  return monitor_;
}

void WindowManager::set_monitor(std::optional<Monitor> monitor) {
  std::lock_guard lock(mutex_);
  monitor_ = monitor;
}

// Records a focus change that has already happened, so unlike set_focus it forwards nothing to the
// sink. Reports for unknown or closed windows are dropped.
void WindowManager::report_focus(const std::string& label, bool focused) {
  std::vector<FocusHook> hooks;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.closed) return;
    it->second.focused = focused;
    auto [begin, end] = focus_hooks_.equal_range(label);
    for (auto hook = begin; hook != end; ++hook) hooks.push_back(hook->second);
  }
  for (auto& hook : hooks) hook(focused);
}

void WindowManager::on_focus_change(const std::string& label, FocusHook hook) {
  std::lock_guard lock(mutex_);
  focus_hooks_.emplace(label, std::move(hook));
}

void WindowManager::set_operation_sink(OperationSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void WindowManager::on_create(std::function<void(const WindowConfig&)> callback) {
  std::lock_guard lock(mutex_);
  created_ = std::move(callback);
}

void WindowManager::on_all_closed(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  all_closed_ = std::move(callback);
}

void WindowManager::forward(const std::string& label, Json operation) {
  OperationSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = sink_;
  }
  // Without a sink the operation is dropped, while the change already made to the record stands.
  if (sink) sink(label, operation);
}

}  // namespace vantiro::shell
