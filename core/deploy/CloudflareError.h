#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>

#include "core/common/Error.h"

namespace mossferry {

/// Every failure of a deploy to Cloudflare: an answer the API refused, a request that got no
/// answer, and what the deployer finds itself before asking (status 0). The description says
/// in plain words what happened and what to do; `details()` keeps the service's own words
/// ("Cloudflare API error <status>: <message>") or the network library's, for the log.
class CloudflareError : public Error {
public:
    enum class Kind { answer, local, unreachable };

    /// An answer outside 2xx (`answer`), or with status 0 a failure found before asking (`local`).
    CloudflareError(std::int64_t status, std::string message);
    /// No answer came: `cause` is the transport's failure. `mayHavePublished` when the request
    /// that failed was the one that publishes, so that the site may be live all the same.
    static CloudflareError unreachable(const TransportError& cause, bool mayHavePublished);

    Kind kind;
    std::int64_t status;  ///< the failing answer's HTTP status; 0 for a local failure or no answer
    std::string message;  ///< the service's own words where it gave any; the transport's for no answer
    int transportCode = 0;          ///< `unreachable` only: libcurl's code
    bool mayHavePublished = false;  ///< `unreachable` only

    std::string details() const override;

    bool operator==(const CloudflareError& other) const {
        return kind == other.kind && status == other.status && message == other.message &&
               transportCode == other.transportCode && mayHavePublished == other.mayHavePublished;
    }

private:
    CloudflareError(Kind kind, std::int64_t status, std::string message, int transportCode, bool mayHavePublished);
};

/// Writes the description, for test failure messages.
std::ostream& operator<<(std::ostream& out, const CloudflareError& error);

}  // namespace mossferry
