// The managed state `Transcriber`: the cached speech-model context and the id
// of the model it was loaded from. Empty until the first transcription.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace vantiro::transcribe {

struct Transcriber {
  std::mutex mutex;
  std::optional<std::string> model_id;
};

}  // namespace vantiro::transcribe
