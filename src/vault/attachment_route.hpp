// GET /attachment/PATH: serves an image below the notes folder to the page.
#pragma once

#include <string>

#include "shell/app.hpp"
#include "shell/server.hpp"

namespace vantiro::vault {

// The answer for a percent-encoded path relative to the notes folder: 200 with
// the file and a Content-Type by extension, or 404 with an empty body when the
// path is unsafe, leads out of the notes folder (links included), or names no
// regular file. Never throws.
shell::HttpAnswer handle_attachment_request(shell::App& app, const std::string& encoded_path);

// The Content-Type of an attachment: the image types by extension (ignoring
// ASCII case), "application/octet-stream" for anything else.
std::string attachment_content_type(std::string_view relative_path);

}  // namespace vantiro::vault
