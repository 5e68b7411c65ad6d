/*
 * Builds the error's description from status and message, and prints that description to streams.
 */
#include "core/deploy/CloudflareError.h"

#include <ostream>

namespace mossferry {

// The base is initialised first, so it reads `message` before the move empties it.
CloudflareError::CloudflareError(std::int64_t status, std::string message)
    : Error("Cloudflare API error " + std::to_string(status) + ": " + message),
      status(status),
      message(std::move(message)) {}

std::ostream& operator<<(std::ostream& out, const CloudflareError& error) {
    return out << error.description();
}

}  // namespace mossferry
