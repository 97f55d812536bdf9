// Memory for large buffers written once and soon released.
#pragma once

#include <cstddef>
#include <string>

namespace vantiro::platform {

// Reserves room for a long text. Where the kernel allows, the room is backed
// by huge pages: writing tens of megabytes into fresh memory then costs a
// few page faults instead of one per 4 KiB page, which dominated the time of
// writing a long answer. Room never written costs no memory either way.
void reserve_large_text(std::string& text, size_t bytes);

}  // namespace vantiro::platform
