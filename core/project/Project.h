#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/common/UUID.h"
#include "core/net/URL.h"
#include "core/project/FeatureFlag.h"
#include "core/project/PageAudit.h"
#include "core/project/PageHead.h"
#include "core/project/SitePlatform.h"

namespace mossferry {

using Date = std::chrono::system_clock::time_point;

struct FormField {
    std::string name;
    std::string type;
    std::string label;
    bool required = false;
    bool operator==(const FormField&) const = default;
};

struct CapturedForm {
    std::vector<FormField> fields;
    bool operator==(const CapturedForm&) const = default;
};

struct NavItem {
    std::string text;
    std::string href;
    bool operator==(const NavItem&) const = default;
};

/// One page of the source site as the crawl captured it. Identified by `path`.
struct PageCapture {
    URL url;
    std::string path;
    std::string originalPath;
    std::string title;
    std::string metaDescription;
    std::string reducedHTML;
    bool truncated = false;
    std::vector<URL> assetURLs;
    std::vector<URL> links;
    std::vector<CapturedForm> forms;
    std::vector<FeatureFlag> flags;
    std::vector<NavItem> nav;
    std::string lang;
    std::vector<std::string> screenshotFiles;
    /// What the original page cost to load, from the network events of its capture: bytes
    /// on the wire and requests, the document included. Absent for captures made before it
    /// was measured.
    std::optional<std::int64_t> transferBytes = std::nullopt;
    std::optional<std::int64_t> requestCount = std::nullopt;
    /// What the page's head told search engines and link previews. Absent for captures made
    /// before it was recorded.
    std::optional<PageHead> head = std::nullopt;
    /// The last audit of the page against its rebuilt page; absent until one was taken.
    std::optional<PageAudit> audit = std::nullopt;

    /// Fingerprint of the content that a rebuild depends on: title, description, reduced
    /// HTML and the asset addresses in order (64 lower-case hex digits of a SHA-256).
    std::string contentHash() const;
    bool operator==(const PageCapture&) const = default;
};

/// The shared look produced by the design call.
struct DesignSystem {
    std::string css;
    std::string headerHTML;
    std::string footerHTML;
    std::string headHTML;
    std::string notes;
    bool operator==(const DesignSystem&) const = default;
};

/// One page rebuilt by Claude. Identified by `path`.
struct BuiltPage {
    std::string path;
    std::string title;
    std::string metaDescription;
    std::string bodyHTML;
    std::string pageCSS;
    std::string notes;
    std::string sourceHash;
    /// Fingerprint of what the page shows: title, description, body and its own style.
    std::string contentHash() const;
    bool operator==(const BuiltPage&) const = default;
};

struct ModelPricing;

struct ClaudeUsage {
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t cacheReadTokens = 0;
    std::int64_t cacheCreationTokens = 0;
    /// The dollars this usage costs at `pricing` (core/ModelPricing.h).
    double cost(const ModelPricing& pricing) const;
    ClaudeUsage operator+(const ClaudeUsage& other) const;
    ClaudeUsage& operator+=(const ClaudeUsage& other) { return *this = *this + other; }
    bool operator==(const ClaudeUsage&) const = default;
};

/// One migration.
struct Project {
    UUID id;
    URL sourceURL;
    std::string displayName;
    SitePlatform platform = SitePlatform::unknown;
    std::string pagesProjectName;
    std::int64_t pageLimit = 50;
    bool ownershipConfirmed = false;
    std::string contactTo;
    std::string contactFrom;
    Date createdAt;
    std::vector<PageCapture> captures;
    std::optional<DesignSystem> design;
    std::map<std::string, BuiltPage> builtPages;
    std::map<std::string, std::string> assetMap;
    std::vector<URL> failedAssets;
    std::optional<URL> lastDeploymentURL;
    std::optional<URL> productionURL;
    ClaudeUsage totalUsage;
    /// Same-site pages the last crawl found but left out because of the page limit.
    std::int64_t pagesOverLimit = 0;

    /// A new project for a normalised source address, with every other field at its default.
    static Project fromSourceURL(const URL& sourceURL);

    /// Union of every capture's flags.
    std::set<FeatureFlag> flags() const;
    bool operator==(const Project&) const = default;
};

}  // namespace mossferry
