#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossferry {

/// What the requests of one kind of resource cost a load.
struct ResourceCost {
    std::int64_t bytes = 0;     ///< on the wire, headers included
    std::int64_t requests = 0;
    bool operator==(const ResourceCost&) const = default;
};

/// One accessibility rule a page breaks, with the elements that break it (from axe-core).
struct AccessibilityFinding {
    std::string rule;                  ///< axe's rule id, "label"
    std::string impact;                ///< "critical", "serious", "moderate", "minor", or empty
    std::vector<std::string> targets;  ///< a CSS selector per element
    bool operator==(const AccessibilityFinding&) const = default;
};

/// One load of one side (the original or the rebuilt page) at one viewport, as the browser
/// measured it.
struct LoadMeasurement {
    /// The resource kinds a load's costs are split by.
    static constexpr std::string_view kinds[] = {"document", "script", "style", "image", "font", "other"};

    std::map<std::string, ResourceCost> costs;  ///< by kind; a kind with no request is left out
    std::optional<double> lcpMilliseconds;      ///< Largest Contentful Paint; absent when none came
    std::optional<double> fcpMilliseconds;      ///< First Contentful Paint
    double cumulativeLayoutShift = 0;
    /// Requests that failed or answered 400 or above: "address (reason)".
    std::vector<std::string> failedRequests;
    /// Redirects taken: "from -> to".
    std::vector<std::string> redirects;
    /// Addresses away from the page's own server that were refused (rebuilt pages only).
    std::vector<std::string> outsideRequests;
    std::vector<AccessibilityFinding> findings;
    /// The first screen as a JPEG, relative to the project's folder; empty when none was taken.
    std::string screenFile;

    std::int64_t totalBytes() const;
    std::int64_t totalRequests() const;
    /// Findings whose impact is `impact`.
    std::int64_t findingsOfImpact(std::string_view impact) const;
    /// Broken references: failed requests and outside ones.
    std::int64_t brokenReferences() const {
        return static_cast<std::int64_t>(failedRequests.size() + outsideRequests.size());
    }
    bool operator==(const LoadMeasurement&) const = default;
};

/// Both sides of a page at one viewport.
struct ViewportAudit {
    LoadMeasurement original;
    LoadMeasurement rebuilt;
    /// How alike the two first screens look, 0 to 1 (structural similarity); absent when
    /// either screen is missing.
    std::optional<double> likeness;
    bool operator==(const ViewportAudit&) const = default;
};

/// The audit of one page: its original and its rebuilt page measured in the same browser,
/// at a phone's and a desktop's size. Kept with the page's capture.
struct PageAudit {
    using Date = std::chrono::system_clock::time_point;
    Date takenAt;
    /// What was measured: the capture's and the rebuilt page's fingerprints at the time.
    std::string captureHash;
    std::string rebuiltHash;
    ViewportAudit phone;
    ViewportAudit desktop;

    /// Whether the capture or the rebuilt page changed since the audit.
    bool isStale(std::string_view currentCaptureHash, std::string_view currentRebuiltHash) const {
        return captureHash != currentCaptureHash || rebuiltHash != currentRebuiltHash;
    }
    bool operator==(const PageAudit&) const = default;
};

}  // namespace mossferry
