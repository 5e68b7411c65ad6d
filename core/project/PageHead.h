#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossferry {

/// A meta tag of the Open Graph or Twitter kind: its property or name ("og:image") and content.
struct HeadMeta {
    std::string key;
    std::string content;
    bool operator==(const HeadMeta&) const = default;
};

/// An icon the page declares: "icon", "shortcut icon", "apple-touch-icon", or "manifest" for
/// one listed in its web manifest.
struct HeadIcon {
    std::string rel;
    std::string href;   ///< absolute
    std::string sizes;  ///< as declared ("180x180", "any"), or empty
    std::string type;   ///< as declared ("image/png"), or empty
    bool operator==(const HeadIcon&) const = default;
};

/// The same page in another language.
struct HeadAlternate {
    std::string hreflang;
    std::string href;  ///< absolute
    bool operator==(const HeadAlternate&) const = default;
};

/// A feed the page links to.
struct HeadFeed {
    std::string type;  ///< "application/rss+xml", "application/atom+xml", ...
    std::string title;
    std::string href;  ///< absolute
    bool operator==(const HeadFeed&) const = default;
};

/// What search engines and link previews read from a captured page's head.
struct PageHead {
    std::string canonical;              ///< absolute, or empty when the page declares none
    std::vector<HeadMeta> meta;         ///< og:, twitter: and article: tags in document order
    std::vector<std::string> jsonLD;    ///< each structured-data block that parsed, as compact JSON
    std::int64_t jsonLDDropped = 0;     ///< blocks that did not parse as JSON
    std::vector<HeadIcon> icons;
    std::vector<HeadAlternate> alternates;
    std::vector<HeadFeed> feeds;

    /// The content of the first meta tag named `key` (compared without case); absent when none.
    std::optional<std::string> metaContent(std::string_view key) const;
    /// The images to download with the page's assets: its sharing image (og:image, else
    /// twitter:image) and every icon, without duplicates, in that order.
    std::vector<std::string> downloadAddresses() const;
    bool operator==(const PageHead&) const = default;
};

}  // namespace mossferry
