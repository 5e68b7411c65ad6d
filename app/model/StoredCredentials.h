#pragma once
#include <functional>
#include <optional>
#include <string>

#include "core/project/Keychain.h"

namespace mossferry {

/// Which of the four credentials are stored, as the views need to know: a credential counts
/// when it is present and not empty. Never the secrets themselves.
struct StoredCredentials {
    using Reader = std::function<std::optional<std::string>(Keychain::Key)>;

    bool anthropicAPIKey = false;
    bool cloudflareAccountID = false;
    bool cloudflareAPIToken = false;
    bool resendAPIKey = false;
    /// Why the keyring could not be read at all (`KeyringUnavailableError`'s description);
    /// absent when it answered. With a problem, nothing counts as stored.
    std::optional<std::string> keyringProblem = std::nullopt;

    /// Reads all four through `read`; one that cannot be read counts as not stored, and an
    /// unreachable keyring is kept as the problem.
    static StoredCredentials read(const Reader& read);
    bool hasCloudflare() const { return cloudflareAccountID && cloudflareAPIToken; }
    bool operator==(const StoredCredentials&) const = default;
};

}  // namespace mossferry
