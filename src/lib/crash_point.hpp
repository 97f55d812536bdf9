// Named points where crash tests kill the process. `VANTIRO_CRASH_AT` names
// one point ("NAME", or "NAME@K" for its K-th pass); when the process gets
// there it kills itself with SIGKILL, as a power cut or the out-of-memory
// killer would, so a test can restart on what is left. The variable is read
// once; without it a point costs one test of a pointer.
#pragma once

#include <string_view>

namespace vantiro {

void crash_point(std::string_view name);

}  // namespace vantiro
