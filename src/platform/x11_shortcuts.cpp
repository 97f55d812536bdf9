// Global shortcuts on X11: XGrabKey on the root window for the combination
// under every state of the lock modifiers (Caps, Num and Scroll Lock), with
// detectable auto-repeat so a held key gives one press and one release. A
// thread of its own reads the events; while the key is down it also watches
// the keyboard, so a release the server never sent still ends the hold.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/global_shortcuts.hpp"
#include "platform/x11_errors.hpp"

namespace vantiro::platform {
namespace {

// Keys outside the table are taken as X names themselves, so "a" stays "a"; unknown names give
// NoSymbol, which register_shortcut turns into an error.
KeySym keysym_for(const std::string& key) {
  static const std::map<std::string, std::string> kNames{
      {"space", "space"},         {"enter", "Return"},        {"tab", "Tab"},
      {"escape", "Escape"},       {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"insert", "Insert"},       {"home", "Home"},           {"end", "End"},
      {"pageup", "Prior"},        {"pagedown", "Next"},       {"up", "Up"},
      {"down", "Down"},           {"left", "Left"},           {"right", "Right"},
      {"minus", "minus"},         {"equal", "equal"},         {"comma", "comma"},
      {"period", "period"},       {"slash", "slash"},         {"grave", "grave"},
      {"semicolon", "semicolon"},
  };
  if (auto named = kNames.find(key); named != kNames.end()) {
    return XStringToKeysym(named->second.c_str());
  }
  // "f5" becomes "F5"; the length check leaves the letter f to the last line.
  if (key.size() > 1 && key[0] == 'f') return XStringToKeysym(("F" + key.substr(1)).c_str());
  return XStringToKeysym(key.c_str());
}

unsigned modifier_mask(uint8_t modifiers) {
  unsigned mask = 0;
  if (modifiers & kCtrl) mask |= ControlMask;
  if (modifiers & kShift) mask |= ShiftMask;
  if (modifiers & kAlt) mask |= Mod1Mask;
  if (modifiers & kSuper) mask |= Mod4Mask;
  return mask;
}

// The modifier bit that a lock key (Num Lock, Scroll Lock) sets, or 0.
unsigned mask_of_keysym(Display* display, KeySym keysym) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  // Unused slots in the modifier map hold 0, so going on with code 0 would match one of them.
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned mask = 0;
  for (int modifier = 0; modifier < 8 && !mask; ++modifier) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      // The map is eight rows of max_keypermod keycodes. With 4 per row, a match in slot 17 is in
      // row 4, which gives 1 << 4 = 16, Mod2Mask.
      if (map->modifiermap[modifier * map->max_keypermod + i] == code) mask = 1u << modifier;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

bool key_is_down(Display* display, KeyCode code) {
  char keys[32];
  XQueryKeymap(display, keys);
  return (keys[code / 8] >> (code % 8)) & 1;
}

// mutex_ guards the connection, grabs_ and held_ between callers and the event thread. The
// connection and the thread come with the first register_shortcut; handlers run on that thread.
class X11Shortcuts : public GlobalShortcuts {
 public:
  ~X11Shortcuts() override {
    stopping_ = true;
    // No thread exists if no connection was ever opened. Joining comes before closing, since the
    // loop uses the connection.
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
  }

  void register_shortcut(const KeyCombo& combo, Handler handler) override {
    std::lock_guard lock(mutex_);
    connect();
    const KeySym keysym = keysym_for(combo.key);
    const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display_, keysym);
    if (code == 0) throw ShortcutError("the key '" + combo.key + "' is not on this keyboard");
    Grab grab{code, modifier_mask(combo.modifiers), std::move(handler)};
    const Window root = DefaultRootWindow(display_);
    X11ErrorTrap trap(display_);
    for (unsigned locks : lock_combinations()) {
      XGrabKey(display_, code, grab.modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
    }
    // A refused XGrabKey shows up only as an X error, which trap.error() waits for. Some lock
    // states may have been granted, so all are given back before throwing, and grabs_ stays
    // unchanged.
    if (auto error = trap.error()) {
      for (unsigned locks : lock_combinations()) {
        XUngrabKey(display_, code, grab.modifiers | locks, root);
      }
      XSync(display_, False);
      throw ShortcutError(*error == BadAccess ? "the combination is taken by another application"
                                              : trap.describe(*error));
    }
    grabs_.push_back(std::move(grab));
  }

  void unregister_all() override {
    std::lock_guard lock(mutex_);
    if (!display_) return;
    const Window root = DefaultRootWindow(display_);
    for (const auto& grab : grabs_) {
      for (unsigned locks : lock_combinations()) {
        XUngrabKey(display_, grab.code, grab.modifiers | locks, root);
      }
    }
    XSync(display_, False);
    grabs_.clear();
    // Ends a hold without a Released call, as its grab is gone.
    held_.reset();
  }

 private:
  struct Grab {
    KeyCode code;
    unsigned modifiers;
    Handler handler;
  };

  // The caller holds mutex_, so the new thread cannot read events until the registration is done.
  // If opening fails, display_ stays null and the next registration tries again.
  void connect() {
    if (display_) return;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) throw ShortcutError("no X display (DISPLAY is not set)");
    display_ = XOpenDisplay(name);
    if (!display_) throw ShortcutError(std::string("cannot open the X display '") + name + "'");
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    detectable_repeat_ = supported;
    num_lock_ = mask_of_keysym(display_, XK_Num_Lock);
    scroll_lock_ = mask_of_keysym(display_, XK_Scroll_Lock);
    thread_ = std::thread([this] { event_loop(); });
  }

  // Doubles the list for each lock bit that exists. With Caps 2, Num 16 and no Scroll Lock it goes
  // {0}, {0, 2}, {0, 2, 16, 18}. X matches modifiers exactly, so without these a shortcut would
  // not fire while a lock is on.
  std::vector<unsigned> lock_combinations() const {
    std::vector<unsigned> masks{0};
    for (unsigned lock : {unsigned(LockMask), num_lock_, scroll_lock_}) {
      if (lock == 0) continue;
      const size_t count = masks.size();
      for (size_t i = 0; i < count; ++i) masks.push_back(masks[i] | lock);
    }
    return masks;
  }

  void event_loop() {
    pollfd watch{ConnectionNumber(display_), POLLIN, 0};
    while (!stopping_) {
      ::poll(&watch, 1, 50);
      std::vector<std::pair<Handler, KeyState>> calls;
      {
        std::lock_guard lock(mutex_);
        read_events(calls);
        watch_held_key(calls);
      }
      // Called after mutex_ is released, so a handler may register or unregister shortcuts without
      // deadlock. The handlers are copies, so one gathered before unregister_all can still be
      // called after it.
      for (auto& [handler, state] : calls) handler(state);
    }
  }

  // Turns the pending key events into handler calls; the caller holds mutex_.
  void read_events(std::vector<std::pair<Handler, KeyState>>& calls) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      const auto& key = event.xkey;
      // Lock and mouse button bits are dropped: Ctrl with Num Lock at 16 arrives as 4 | 16 = 20
      // and compares as 4.
      const unsigned wanted = key.state & (ControlMask | ShiftMask | Mod1Mask | Mod4Mask);
      for (const auto& grab : grabs_) {
        if (grab.code != key.keycode) continue;
        if (event.type == KeyPress) {
          if (held_ == grab.code || wanted != grab.modifiers) continue;  // a repeat
          held_ = grab.code;
          calls.emplace_back(grab.handler, KeyState::Pressed);
        } else {
          if (!detectable_repeat_ && is_repeat(key)) continue;
          // Modifiers are not compared on release, because Ctrl may be let go before the key and
          // the hold must still end.
          if (held_ != grab.code) continue;
          held_.reset();
          calls.emplace_back(grab.handler, KeyState::Released);
        }
      }
    }
  }

  // Without detectable auto-repeat the server sends release and press pairs
  // with one time stamp while the key is held.
  bool is_repeat(const XKeyEvent& release) {
    // XPeekEvent blocks on an empty queue, so the queue is checked first. QueuedAfterReading also
    // takes in what has already arrived on the socket.
    if (XEventsQueued(display_, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(display_, &next);
    return next.type == KeyPress && next.xkey.keycode == release.keycode &&
           next.xkey.time == release.time;
  }

  // Runs after read_events, so a release already queued is reported there and clears held_, and is
  // not reported twice.
  void watch_held_key(std::vector<std::pair<Handler, KeyState>>& calls) {
    if (!held_ || key_is_down(display_, *held_)) return;
    for (const auto& grab : grabs_) {
      if (grab.code == *held_) calls.emplace_back(grab.handler, KeyState::Released);
    }
    held_.reset();
  }

  std::mutex mutex_;
  Display* display_ = nullptr;
  bool detectable_repeat_ = false;
  unsigned num_lock_ = 0;
  unsigned scroll_lock_ = 0;
  std::vector<Grab> grabs_;
  std::optional<KeyCode> held_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

// Needs no display yet: a missing one shows up as ShortcutError from register_shortcut.
std::shared_ptr<GlobalShortcuts> x11_shortcuts() {
  return std::make_shared<X11Shortcuts>();
}

}  // namespace vantiro::platform
