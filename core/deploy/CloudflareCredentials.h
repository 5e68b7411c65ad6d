#pragma once
#include <string>

namespace mossferry {

/// The Cloudflare account a deploy goes to, read from the keychain for each job.
struct CloudflareCredentials {
    std::string accountID;
    /// A token with rights on Pages for that account; sent only as the bearer token of the
    /// "Authorization" header, never logged and never part of an error text.
    std::string apiToken;
    bool operator==(const CloudflareCredentials&) const = default;
};

}  // namespace mossferry
