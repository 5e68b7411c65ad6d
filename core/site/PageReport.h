#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/project/Project.h"
#include "core/site/LinkRewriter.h"
#include "core/site/SiteLinkCheck.h"

namespace mossferry {

/// A captured form that the rebuilt page does not hold in full.
struct MissingForm {
    std::vector<std::string> fields;         ///< every named field of the original form, by label or name
    std::vector<std::string> missingFields;  ///< those that no form of the rebuilt page has
    bool operator==(const MissingForm&) const = default;
};

/// What of one original page survived in its rebuilt page, as assembled.
struct PageReport {
    /// A page counts as having kept all its text from this share of its words on: the new
    /// site's shared header and footer stand in for the builder's own, so a skip link or a
    /// "Powered by" line is gone from nearly every page, while a dropped paragraph or price
    /// list takes more than this from a page of ordinary length.
    static constexpr double allTextKept = 0.98;

    std::string path;
    bool rebuilt = false;
    std::optional<double> textKept;        ///< 0 to 1; absent when not rebuilt
    std::vector<std::string> missingText;  ///< the longest missing passages, longest first
    std::vector<std::string> linksMissing;   ///< the original's addresses
    std::vector<std::string> imagesMissing;  ///< the original's addresses
    std::vector<MissingForm> formsMissing;
    std::vector<std::string> headIssues;   ///< short sentences ("No h1 heading")
    /// Links of the rebuilt page to pages that were not migrated (beyond the page limit), by
    /// the page linked to, with how often; filled by the site's link check.
    std::vector<SiteLinkCheck::Unmigrated> linksToUnmigratedPages;
    /// Other addresses of the page that the host does not answer at once (a fault of the
    /// assembly); filled by the site's link check.
    std::vector<SiteLinkCheck::Broken> brokenReferences;
    std::optional<std::int64_t> bytesBefore;     ///< the original's transfer, when measured
    std::optional<std::int64_t> bytesAfter;      ///< the page, its stylesheets, scripts and images
    std::optional<std::int64_t> requestsBefore;
    std::optional<std::int64_t> requestsAfter;

    /// The original page against its rebuilt page as the assembler wrote it (`assembledPage`).
    /// `rewriter` is the one the assembler used; `siteFileSizes` holds the bytes of the new
    /// site's files by site-relative path ("site.css", "assets/a.jpg") for the weight.
    static PageReport compare(const PageCapture& original, std::string_view assembledPage,
                              const LinkRewriter& rewriter,
                              const std::map<std::string, std::int64_t>& siteFileSizes);
    /// A page that has no rebuilt version yet: only its path and the original's weight.
    static PageReport notRebuilt(const PageCapture& original);

    /// Rebuilt with at least `allTextKept` of its text.
    bool keptAllText() const { return textKept && *textKept >= allTextKept; }
    /// Whether anything is listed as missing or wrong.
    bool hasFindings() const;
    bool operator==(const PageReport&) const = default;
};

}  // namespace mossferry
