#pragma once
#include <cstdint>

namespace mossferry {

/// One step of a deploy, reported in this order: `preparing` once, `hashing` once,
/// `uploading` with done 0 and then after every batch, `creatingDeployment` once.
struct DeployProgress {
    enum class Kind { preparing, hashing, uploading, creatingDeployment };

    Kind kind = Kind::preparing;
    std::int64_t files = 0;  ///< `hashing`: the number of files found
    std::int64_t done = 0;   ///< `uploading`: files uploaded so far
    std::int64_t total = 0;  ///< `uploading`: files to upload in all (0 when none are missing)

    static DeployProgress preparing() { return {}; }
    static DeployProgress hashing(std::int64_t files) { return {Kind::hashing, files, 0, 0}; }
    static DeployProgress uploading(std::int64_t done, std::int64_t total) {
        return {Kind::uploading, 0, done, total};
    }
    static DeployProgress creatingDeployment() { return {Kind::creatingDeployment, 0, 0, 0}; }

    bool operator==(const DeployProgress&) const = default;
};

}  // namespace mossferry
