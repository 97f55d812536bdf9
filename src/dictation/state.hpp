// The managed states of dictation: the running take and the note open in the
// editor. Both start empty.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace vantiro::dictation {

struct ActiveNote {
  std::mutex mutex;
  std::optional<std::string> note_id;
};

struct DictationState {
  std::mutex mutex;
  // The running take arrives with the dictation worker; empty means idle.
  bool take_running = false;
};

}  // namespace vantiro::dictation
