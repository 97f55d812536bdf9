// Random identifiers and times as the store writes them.
#pragma once

#include <cstdint>
#include <string>

namespace vantiro {

// `bytes` random bytes from the system's generator, as lower-case hex.
std::string random_hex(size_t bytes);

// A random version-4 UUID, lower-case and hyphenated.
std::string new_uuid_v4();

// The current UTC time in Unix milliseconds.
int64_t now_millis();

}  // namespace vantiro
