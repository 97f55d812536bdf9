#pragma once

#include <string_view>

namespace vantiro::shell {

// The Content-Type for a file name's extension (compared ignoring ASCII case);
// "application/octet-stream" for extensions not in the table.
std::string_view content_type_for(std::string_view file_name);

}  // namespace vantiro::shell
