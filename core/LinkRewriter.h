#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/URL.h"

namespace mossferry {

/// Turns the source site's addresses in generated HTML and CSS into addresses of the new
/// static site: downloaded assets become their local paths, absolute links to pages of the
/// source site become clean page paths, and everything else is left as written.
/// An immutable value; safe to use from any thread at once.
class LinkRewriter {
public:
    /// `siteRoot` is the project's source address; `assetMap` maps an asset's absolute
    /// address to the site-root path of its downloaded copy.
    LinkRewriter(URL siteRoot, std::map<std::string, std::string> assetMap);

    /// The address to write in place of `value` (one address as written in the document,
    /// possibly with "&amp;" in it). Anything that cannot be handled comes back unchanged.
    std::string rewriteURL(std::string_view value) const;

    /// `text` with every address in href, src, srcset, poster and data-src attributes, and
    /// then in CSS url(...) references, rewritten. Nothing else in the text changes.
    std::string rewrite(std::string_view text) const;

    /// The attribute pattern (PCRE2, compiled case-insensitive with "." matching line breaks):
    /// 1 = name, 2 = quote, 3 = value.
    static constexpr std::string_view attributePatternText =
        R"re(\b(href|src|srcset|poster|data-src)\s*=\s*(["'])(.*?)\2)re";
    /// The CSS address pattern (PCRE2, no options): 1 = optional quote, 2 = address.
    static constexpr std::string_view cssURLPatternText = R"re(url\(\s*(["']?)([^"')]+)\1\s*\))re";

    const URL& siteRoot() const { return siteRoot_; }
    const std::map<std::string, std::string>& assetMap() const { return assetMap_; }

    bool operator==(const LinkRewriter& other) const {
        return siteRoot_ == other.siteRoot_ && assetMap_ == other.assetMap_;
    }

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    /// Addresses already rewritten during one `rewrite` call.
    using Memo = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

    const std::string* mappedAsset(const std::string& key) const;
    std::optional<std::string> rewrittenWithoutParsing(std::string_view value, const std::string& decoded) const;
    std::string rewritePagePath(std::string_view value, const URL& parsed) const;
    const std::string& rewriteURL(std::string_view value, Memo& memo) const;
    std::string rewriteSrcset(std::string_view value, Memo& memo) const;
    std::string rewriteSrcsetCandidate(std::string_view candidate, Memo& memo) const;
    std::string rewriteAttributes(std::string_view text, Memo& memo) const;
    std::string rewriteCSSAddresses(std::string text, Memo& memo) const;

    URL siteRoot_;
    std::map<std::string, std::string> assetMap_;
    std::string basePath_;  // derived from siteRoot_, kept to spare a normalisation per address
    // Derived from the fields above, so that most addresses that cannot change are known
    // without a URL parse (see rewrittenWithoutParsing).
    std::string siteOrigin_;        // "https://host" as the site root writes it
    std::string siteRootNoFragment_;
    std::string siteKey_;
    std::set<std::string, std::less<>> keyOrigins_;  // lower-cased "scheme://authority" of map keys
    std::set<std::string, std::less<>> keySchemes_;  // lower-cased schemes of map keys
    bool shortcuts_ = false;  // false when a key or the root does not have a plain form
};

}  // namespace mossferry
