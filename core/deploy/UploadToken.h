#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace mossferry {

/// A direct-upload token as the Pages API issues it (a JWT), with the two claims the upload
/// heeds: when it expires and how many files a deployment may hold. Claims that cannot be
/// read are absent; the service still judges the token itself.
struct UploadToken {
    std::string jwt;
    std::optional<std::chrono::system_clock::time_point> expiry;  ///< "exp"
    std::optional<std::int64_t> maxFileCount;                     ///< "max_file_count_allowed"

    /// The token with the claims of its payload (the second "."-separated piece, base64url
    /// JSON).
    static UploadToken fromJWT(std::string jwt);

    /// Whether it has expired by `at`, by its own claim; false when it names no expiry.
    bool expiredBy(std::chrono::system_clock::time_point at) const { return expiry && *expiry <= at; }

    bool operator==(const UploadToken&) const = default;
};

}  // namespace mossferry
