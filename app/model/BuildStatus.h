#pragma once
#include <cstdint>
#include <string>

namespace mossferry {

/// The state of one page in a rebuild. Equality compares the case and its payload.
struct BuildStatus {
    enum class Kind { queued, running, done, failed };
    Kind kind = Kind::queued;
    std::int64_t chars = 0;  ///< output characters so far, for `running`
    std::string message;     ///< the failure, for `failed`

    static BuildStatus queued() { return {}; }
    static BuildStatus running(std::int64_t chars) { return {Kind::running, chars, {}}; }
    static BuildStatus done() { return {Kind::done, 0, {}}; }
    static BuildStatus failed(std::string message) { return {Kind::failed, 0, std::move(message)}; }
    bool operator==(const BuildStatus&) const = default;
};

}  // namespace mossferry
