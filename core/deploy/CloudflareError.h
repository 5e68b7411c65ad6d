#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>

#include "core/common/Error.h"

namespace mossferry {

/// Every failure the Cloudflare API reports, and those the deployer finds itself before
/// asking it (status 0). Description: "Cloudflare API error <status>: <message>".
class CloudflareError : public Error {
public:
    CloudflareError(std::int64_t status, std::string message);

    std::int64_t status;  ///< the failing answer's HTTP status; 0 for a local failure
    std::string message;  ///< the service's own words where it gave any

    bool operator==(const CloudflareError& other) const {
        return status == other.status && message == other.message;
    }
};

/// Writes the description, for test failure messages.
std::ostream& operator<<(std::ostream& out, const CloudflareError& error);

}  // namespace mossferry
