// Writing a text the page composed (a note's Markdown, an HTML page) to the
// file the user chose.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/router.hpp"

namespace vantiro::exporting {

// Creates or truncates the file and writes exactly the text's bytes: no
// byte-order mark, no line-ending change, no final line break. The parent
// folder is not created. Throws AppError::io.
void write_text_file(const std::string& dest, std::string_view contents);

std::span<const Command> export_commands();

}  // namespace vantiro::exporting
