#pragma once
#include <cstdint>
#include <map>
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
    /// Whether the page's rebuild has ended, so that no later progress may replace it.
    bool isFinal() const { return kind == Kind::done || kind == Kind::failed; }
    bool operator==(const BuildStatus&) const = default;
};

/// A project's rebuild statuses by page key.
using BuildStatuses = std::map<std::string, BuildStatus>;

/// `statuses` once a rebuild that stopped early is undone: each page still queued shows again
/// its status in `before`, or leaves the list when it had none there.
BuildStatuses withUnstartedPutBack(BuildStatuses statuses, const BuildStatuses& before);

}  // namespace mossferry
