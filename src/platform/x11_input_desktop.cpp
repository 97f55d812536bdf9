// The desktop for delivery on X11: the active window (_NET_ACTIVE_WINDOW, or
// the input focus without a window manager) with its _NET_WM_PID and process
// name, the keyboard state from XQueryKeymap, typing with XTest (characters
// missing from the keyboard map are put on a spare keycode one at a time),
// and a CLIPBOARD owned by a hidden window of ours that serves UTF8_STRING.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/input_desktop.hpp"
#include "platform/x11_errors.hpp"

namespace vantiro::platform {
namespace {

using namespace std::chrono_literals;

// Prefers the name the exe link points to, falls back to the kernel's comm name when the link
// cannot be read (another user's process, for example), then to a fixed phrase, so the answer is
// never empty.
std::string process_name(uint32_t pid) {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  std::string name = error ? "" : exe.filename().string();
  if (name.empty()) std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
  if (name.empty()) return "the focused app";
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && name != "..") name.erase(dot);
  return name;
}

// One connection is shared by the callers and the thread that serves the selection; mutex_ guards
// the Xlib calls made on it while that thread runs. An X11ErrorTrap is taken after mutex_, in that
// order throughout.
class X11Desktop : public InputDesktop {
 public:
  X11Desktop() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) throw DesktopError("no X display (DISPLAY is not set)");
    display_ = XOpenDisplay(name);
    if (!display_) throw DesktopError(std::string("cannot open the X display '") + name + "'");
    int event_base, error_base, major, minor;
    has_xtest_ = XTestQueryExtension(display_, &event_base, &error_base, &major, &minor);
    root_ = DefaultRootWindow(display_);
    owner_ = XCreateSimpleWindow(display_, root_, 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = atom("CLIPBOARD");
    utf8_ = atom("UTF8_STRING");
    targets_ = atom("TARGETS");
    property_ = atom("VANTIRO_CLIPBOARD");
    thread_ = std::thread([this] { serve_selection(); });
  }
  // The thread must end before the connection closes, as it polls the socket and reads events from
  // it. It notices stopping_ within about 50 ms, the poll timeout.
  ~X11Desktop() override {
    stopping_ = true;
    thread_.join();
    XDestroyWindow(display_, owner_);
    XCloseDisplay(display_);
  }

  std::optional<FocusedApp> focused_app() override {
    std::lock_guard lock(mutex_);
    Window window = active_window();
    if (window == None) return std::nullopt;
    const auto pid = window_pid(window);
    if (!pid) return std::nullopt;
    return FocusedApp{process_name(*pid), window, *pid};
  }

  bool modifiers_held() override {
    std::lock_guard lock(mutex_);
    // One bit for each of 256 keycodes: keycode 37 is bit 5 of byte 4, as 37 / 8 = 4 and 37 % 8 =
    // 5.
    char keys[32];
    XQueryKeymap(display_, keys);
    for (KeySym sym : {XK_Control_L, XK_Control_R, XK_Shift_L, XK_Shift_R, XK_Alt_L, XK_Alt_R,
                       XK_Super_L, XK_Super_R}) {
      const KeyCode code = XKeysymToKeycode(display_, sym);
      if (code && ((keys[code / 8] >> (code % 8)) & 1)) return true;
    }
    return false;
  }

  bool window_exists(uint64_t window) override {
    std::lock_guard lock(mutex_);
    X11ErrorTrap trap(display_);
    XWindowAttributes attributes;
    const Status ok = XGetWindowAttributes(display_, static_cast<Window>(window), &attributes);
    return ok && !trap.error();
  }

  void activate_window(uint64_t window) override {
    std::lock_guard lock(mutex_);
    X11ErrorTrap trap(display_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // a pager-like request: honoured by most window managers
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XRaiseWindow(display_, static_cast<Window>(window));
    XSetInputFocus(display_, static_cast<Window>(window), RevertToParent, CurrentTime);
    // The answer is not used: a window that has gone or is not viewable makes these requests fail,
    // and the trap keeps that from ending the process.
    trap.error();
  }

  // Stops at the first key that fails, so the count is also the index of the first key not typed:
  // 3 means keys 0 to 2 went out. A server without XTest gives 0.
  size_t type_keys(std::span<const TypedKey> keys) override {
    std::lock_guard lock(mutex_);
    if (!has_xtest_) return 0;
    size_t typed = 0;
    for (const auto& key : keys) {
      if (!type_key(key)) break;
      ++typed;
    }
    return typed;
  }

  bool send_paste() override {
    std::lock_guard lock(mutex_);
    if (!has_xtest_) return false;
    const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(display_, XK_v);
    if (!control || !v) return false;
    const bool sent =
        XTestFakeKeyEvent(display_, control, True, 0) && XTestFakeKeyEvent(display_, v, True, 0) &&
        XTestFakeKeyEvent(display_, v, False, 0) && XTestFakeKeyEvent(display_, control, False, 0);
    XSync(display_, False);
    return sent;
  }

  // Asks the owner to convert its text, then waits for the event thread to deliver it through
  // take_converted. None comes back when nobody owns the clipboard, the owner refuses, the type is
  // not UTF8_STRING or 500 ms pass.
  std::optional<std::string> clipboard_text() override {
    {
      std::lock_guard lock(mutex_);
      if (XGetSelectionOwner(display_, clipboard_) == owner_) return text_;
      if (XGetSelectionOwner(display_, clipboard_) == None) return std::nullopt;
      // Clears an answer that arrived after an earlier call had given up, which would otherwise be
      // returned as this one's.
      converted_.reset();
      converting_ = true;
      XConvertSelection(display_, clipboard_, utf8_, property_, owner_, CurrentTime);
      XFlush(display_);
    }
    std::unique_lock lock(mutex_);
    // The wait releases the mutex, as the event thread needs it to store the answer. An answer
    // that comes before the wait begins is not lost, since the predicate is tested first.
    changed_.wait_for(lock, 500ms, [&] { return !converting_; });
    converting_ = false;
    return std::exchange(converted_, std::nullopt);
  }

  void set_clipboard_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    text_ = text;
    // Cleared before ownership is claimed, so wait_clipboard_fetched reports a fetch of this text
    // and not of the previous one.
    fetched_ = false;
    XSetSelectionOwner(display_, clipboard_, owner_, CurrentTime);
    if (XGetSelectionOwner(display_, clipboard_) != owner_) {
      throw DesktopError("the clipboard is busy (held by another app)");
    }
    XFlush(display_);
  }

  // True once answer() has handed out the text since the last set_clipboard_text, even if that
  // happened before this call; false on timeout.
  bool wait_clipboard_fetched(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return fetched_; });
  }

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  Window active_window() {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    Window window = None;
    if (XGetWindowProperty(display_, root_, atom("_NET_ACTIVE_WINDOW"), 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        data && count == 1) {
      window = *reinterpret_cast<Window*>(data);
    }
    if (data) XFree(data);
    if (window != None) return window;
    int revert;
    XGetInputFocus(display_, &window, &revert);
    // PointerRoot is a focus mode and not a window, so it counts as none.
    return window == PointerRoot ? None : window;
  }

  // The pid of the window or of the nearest ancestor that names one.
  std::optional<uint32_t> window_pid(Window window) {
    // The window may vanish during the walk. Callers must not hold a trap of their own, as traps
    // cannot nest.
    X11ErrorTrap trap(display_);
    // Climbs towards the root, at most 16 levels, since the focus may be on a child window that
    // carries no pid itself.
    for (int depth = 0; window != None && window != root_ && depth < 16; ++depth) {
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, window, atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type,
                             &format, &count, &after, &data) == Success &&
          data && count == 1) {
        const auto pid = static_cast<uint32_t>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
        return pid;
      }
      if (data) XFree(data);
      Window root, parent, *children = nullptr;
      unsigned int child_count;
      if (!XQueryTree(display_, window, &root, &parent, &children, &child_count)) break;
      if (children) XFree(children);
      window = parent;
    }
    return std::nullopt;
  }

  // A key already on the keyboard is pressed as it is (with Shift for its
  // second level); any other character goes onto a spare keycode first.
  bool type_key(const TypedKey& key) {
    // Keysyms for characters below 0x100 equal the character: 'A' is 0x41. Others are the code
    // point with 0x01000000 added: U+20AC gives 0x010020AC.
    KeySym sym = key.kind == TypedKey::Enter ? XK_Return
                 : key.kind == TypedKey::Tab ? XK_Tab
                 : key.character < 0x100     ? static_cast<KeySym>(key.character)
                                             : 0x01000000 | key.character;
    KeyCode code = XKeysymToKeycode(display_, sym);
    bool shift = false;
    // On a common layout 'A' is found on the key whose level 0 is 'a' and level 1 is 'A', so Shift
    // is used. If neither level fits, the key counts as missing.
    if (code && keysym_at(code, 0) != sym) {
      shift = keysym_at(code, 1) == sym;
      if (!shift) code = 0;  // only on a level we cannot reach with Shift
    }
    if (!code) {
      code = spare_keycode();
      if (!code) return false;
      // The character fills both levels, so the same symbol comes out whether or not Shift is
      // down.
      KeySym both[2] = {sym, sym};
      XChangeKeyboardMapping(display_, code, 2, both, 1);
      XSync(display_, False);
      shift = false;
    }
    const KeyCode shift_code = XKeysymToKeycode(display_, XK_Shift_L);
    bool ok = true;
    if (shift) ok = ok && XTestFakeKeyEvent(display_, shift_code, True, 0);
    ok = ok && XTestFakeKeyEvent(display_, code, True, 0) &&
         XTestFakeKeyEvent(display_, code, False, 0);
    // The release stands before ok in the expression, so it is sent even after a failed press and
    // Shift does not stay down.
    if (shift) ok = XTestFakeKeyEvent(display_, shift_code, False, 0) && ok;
    XSync(display_, False);
    if (code == spare_) std::this_thread::sleep_for(10ms);  // let clients read the new map
    return ok;
  }

  KeySym keysym_at(KeyCode code, int level) {
    int per_code = 0;
    KeySym* syms = XGetKeyboardMapping(display_, code, 1, &per_code);
    const KeySym sym = syms && level < per_code ? syms[level] : NoSymbol;
    if (syms) XFree(syms);
    return sym;
  }

  KeyCode spare_keycode() {
    // Kept once found: after the first mapping that keycode is no longer empty, and a new search
    // would use up another.
    if (spare_) return spare_;
    int min_code, max_code, per_code;
    XDisplayKeycodes(display_, &min_code, &max_code);
    KeySym* syms = XGetKeyboardMapping(display_, min_code, max_code - min_code + 1, &per_code);
    for (int code = max_code; code >= min_code && !spare_; --code) {
      bool empty = true;
      // Each keycode has per_code slots in one flat array: with min_code 8 and per_code 7, keycode
      // 10 takes slots 14 to 20.
      for (int i = 0; i < per_code; ++i)
        empty = empty && syms[(code - min_code) * per_code + i] == NoSymbol;
      if (empty) spare_ = static_cast<KeyCode>(code);
    }
    if (syms) XFree(syms);
    return spare_;
  }

  void serve_selection() {
    pollfd watch{ConnectionNumber(display_), POLLIN, 0};
    while (!stopping_) {
      ::poll(&watch, 1, 50);
      std::lock_guard lock(mutex_);
      // Other methods' calls may already have read events off the socket into Xlib's queue, where
      // poll cannot see them. XPending counts those too, and the 50 ms timeout bounds how long
      // they wait for a look.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == SelectionRequest) answer(event.xselectionrequest);
        if (event.type == SelectionNotify) take_converted(event.xselection);
      }
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = request.property == None ? request.target : request.property;
    if (request.target == targets_) {
      const Atom offered[] = {targets_, utf8_, XA_STRING};
      XChangeProperty(display_, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 3);
    } else if (request.target == utf8_ || request.target == XA_STRING) {
      XChangeProperty(display_, request.requestor, reply.property, request.target, 8,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(text_.data()),
                      static_cast<int>(text_.size()));
      // Set only when the text itself is requested; a TARGETS query merely asks for the formats
      // and does not count as a fetch.
      fetched_ = true;
      changed_.notify_all();
    } else {
      // A None property tells the requestor that the conversion was refused, so it need not wait
      // for data.
      reply.property = None;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  void take_converted(const XSelectionEvent& event) {
    if (event.property != None) {
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      // The length counts 32-bit units, so 1 << 20 asks for up to 4 MiB; True deletes the property
      // once it is read whole.
      if (XGetWindowProperty(display_, owner_, property_, 0, 1 << 20, True, AnyPropertyType, &type,
                             &format, &count, &after, &data) == Success &&
          data && type == utf8_) {
        converted_ = std::string(reinterpret_cast<char*>(data), count);
      }
      if (data) XFree(data);
    }
    // Cleared on failure too, so that clipboard_text wakes at once with none and not after the
    // full 500 ms.
    converting_ = false;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Display* display_ = nullptr;
  Window root_ = None;
  Window owner_ = None;
  Atom clipboard_ = None, utf8_ = None, targets_ = None, property_ = None;
  bool has_xtest_ = false;
  KeyCode spare_ = 0;
  std::string text_;
  bool fetched_ = false;
  bool converting_ = false;
  std::optional<std::string> converted_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

// Throws DesktopError when DISPLAY is unset or the display cannot be opened.
std::shared_ptr<InputDesktop> x11_input_desktop() {
  return std::make_shared<X11Desktop>();
}

}  // namespace vantiro::platform
