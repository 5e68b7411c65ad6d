#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/common/JSONValue.h"
#include "core/project/FeatureFlag.h"
#include "core/project/Project.h"
#include "core/project/SitePlatform.h"
#include "core/site/SitePages.h"

namespace mossferry {

/// One line of the new site's redirects file.
struct RedirectRule {
    /// The old path, or a pattern ending in "/*" for everything below it; percent-encoded.
    std::string from;
    std::string to;  ///< the new path, percent-encoded
    std::int64_t status = 301;  ///< 301 for a moved page, 302 for a builder section sent home

    /// {"from": ..., "to": ..., "status": ...}
    JSONValue encoded() const;
    /// Reads the form `encoded` writes; a missing key or a value of the wrong type throws
    /// `DecodingError` naming the key. Unknown keys are ignored.
    static RedirectRule decoded(const JSONValue& value);

    bool operator==(const RedirectRule&) const = default;
};

/// The redirects that keep the source site's old addresses working on the static site.
namespace RedirectMapper {

/// Moved pages first (301, in ascending order of the new path, each to its public address
/// in `pages`), then the same old addresses written with a final "/" or ".html", as far as
/// the host's static rules reach, then builder-only sections such as the shop or the
/// members' area, sent to the home page (302), for the given platform and the union of the
/// captures' flags. A rule never shadows a page of the new site. Every static rule comes
/// before the first one with a "*", as the host reads static rules only there; a rule whose
/// line would be longer than the host takes (1,000 characters) is left out.
std::vector<RedirectRule> rules(const std::vector<PageCapture>& captures, SitePlatform platform,
                                const std::set<FeatureFlag>& flags, const SitePages& pages);
/// The same with every capture a page of the new site.
std::vector<RedirectRule> rules(const std::vector<PageCapture>& captures, SitePlatform platform,
                                const std::set<FeatureFlag>& flags);

/// The redirects file: "from to status\n" per rule, in order; "" for no rules.
std::string render(const std::vector<RedirectRule>& rules);

/// `path` percent-encoded for a URL path (`URLNormalizer::encodedPath`): ASCII letters, digits
/// and !$&'()*+,-./:=@_~ stay, every other byte (space, "%", each byte of a non-ASCII letter)
/// becomes an upper-case escape.
std::string percentEncodedPath(std::string_view path);

}  // namespace RedirectMapper

}  // namespace mossferry

template <>
struct std::hash<mossferry::RedirectRule> {
    std::size_t operator()(const mossferry::RedirectRule& rule) const noexcept {
        std::size_t seed = std::hash<std::string>{}(rule.from);
        for (const std::size_t part : {std::hash<std::string>{}(rule.to), std::hash<std::int64_t>{}(rule.status)})
            seed ^= part + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};
