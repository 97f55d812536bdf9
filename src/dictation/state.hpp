// The managed states of dictation: the running take and the note open in the
// editor. Both start empty.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "dictation/stop_channel.hpp"

namespace vantiro::dictation {

struct ActiveNote {
  std::mutex mutex;
  std::optional<std::string> note_id;

  void set(std::optional<std::string> id) {
    std::lock_guard lock(mutex);
    note_id = std::move(id);
  }
  std::optional<std::string> get() {
    std::lock_guard lock(mutex);
    return note_id;
  }
};

// The one take of the process. Only the take's worker removes it.
struct ActiveDictation {
  StopSender stop;
  std::string mode;
  bool ptt = false;
};

struct DictationState {
  std::mutex mutex;
  std::optional<ActiveDictation> take;
};

}  // namespace vantiro::dictation
