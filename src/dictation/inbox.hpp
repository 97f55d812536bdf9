// The Inbox note: where dictation without a target note lands. Found by the
// setting `inbox_note_id`, else by its title, else created.
#pragma once

#include <string>

#include "db/database.hpp"

namespace vantiro::dictation {

// The Inbox note's id; takes `Db` for the whole look-up-or-create, so two
// callers never create two. Throws AppError::db.
std::string ensure_inbox_note(db::Db& db);

}  // namespace vantiro::dictation
