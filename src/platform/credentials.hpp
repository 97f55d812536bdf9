// The per-user credential store: the desktop keyring (Secret Service) when one
// answers, otherwise a file readable only by the user in the configuration
// folder. Secrets never pass through logs or error texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantiro::platform {

// The stored secret of that name, or none. Never throws.
std::optional<std::string> credential_get(std::string_view name);
// Stores the secret; throws AppError::msg with the store's reason (never the
// secret) when neither the keyring nor the file can hold it.
void credential_set(std::string_view name, std::string_view secret);
// Removes the secret from every store; throws AppError::msg on failure.
void credential_delete(std::string_view name);

}  // namespace vantiro::platform
