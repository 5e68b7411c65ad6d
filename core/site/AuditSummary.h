#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/project/Project.h"

namespace mossferry {

/// One page's audit in the figures the report and the summary show: a phone's weight, Largest
/// Contentful Paint and accessibility issues, the original's beside the rebuilt page's.
struct AuditedPage {
    std::string path;
    std::int64_t phoneBytesBefore = 0, phoneBytesAfter = 0;
    std::optional<double> lcpBefore, lcpAfter;  ///< a phone's, in milliseconds
    /// Elements breaking a rule (a rule on the page as a whole counts once), at either size.
    std::int64_t issuesBefore = 0, issuesAfter = 0;
    /// The rebuilt page's failed and refused addresses, at either size, each once.
    std::vector<std::string> brokenReferences;
    std::optional<double> phoneLikeness, desktopLikeness;
    /// The capture or the rebuilt page changed since the audit.
    bool stale = false;
    bool heavier() const { return phoneBytesAfter > phoneBytesBefore; }
    bool operator==(const AuditedPage&) const = default;
};

/// The audit of a whole project: its pages' figures and the one-line verdict.
struct AuditSummary {
    std::vector<AuditedPage> pages;  ///< in the captures' order
    std::int64_t phoneBytesBefore = 0, phoneBytesAfter = 0;
    std::optional<double> medianLCPBefore, medianLCPAfter;
    std::int64_t issuesBefore = 0, issuesAfter = 0;
    std::int64_t brokenReferences = 0;

    /// The figures of every page of `project` that has an audit and is still rebuilt; absent
    /// when none has.
    static std::optional<AuditSummary> of(const Project& project);

    /// Pages whose rebuilt page is heavier on a phone than its original.
    std::vector<std::string> heavierPaths() const;
    /// "Audit: the new site is 58% lighter on a phone, LCP 1.4 s instead of 3.2 s (median), 0
    /// broken references, 14 accessibility issues fewer; 2 pages are heavier than before:
    /// /gallery, /menu."
    std::string sentence() const;
    /// Milliseconds as seconds with one decimal: "1.4 s".
    static std::string seconds(double milliseconds);
};

}  // namespace mossferry
