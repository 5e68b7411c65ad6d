#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/net/URL.h"
#include "core/site/SitePages.h"

namespace mossferry {

/// Turns the source site's addresses in generated HTML and CSS into addresses of the new
/// static site: downloaded assets become their local paths, absolute links to pages of the
/// source site become the pages' public addresses (`SitePages::publicAddress`), relative
/// links to a page of `pages` written another way ("/About-Us", "/about/", "/about.html")
/// become its public address too, and everything else is left as written.
/// An immutable value; safe to use from any thread at once.
class LinkRewriter {
public:
    /// `siteRoot` is the project's source address; `assetMap` maps an asset's absolute
    /// address to the site-root path of its downloaded copy; `pages` are the new site's pages
    /// (with none, relative links are left as they are).
    LinkRewriter(URL siteRoot, std::map<std::string, std::string> assetMap, SitePages pages = {});

    /// The address to write in place of `value` (one address as written in the document,
    /// possibly with "&amp;" in it). Anything that cannot be handled comes back unchanged.
    std::string rewriteURL(std::string_view value) const;

    /// `rewriteURL` without any of the shortcuts that spare a URL parse: every address takes
    /// the full way. Gives the same result; there so that tests can compare the two.
    std::string rewriteURLWithoutShortcuts(std::string_view value) const;

    /// `text` with every address in href, src, srcset, poster and data-src attributes, and
    /// then in CSS url(...) references, rewritten. Nothing else in the text changes.
    std::string rewrite(std::string_view text) const;
    /// Appends `rewrite(text)` to `out`, sparing a copy of a large text.
    void rewrite(std::string_view text, std::string& out) const;

    /// The attribute pattern (PCRE2, compiled case-insensitive with "." matching line breaks):
    /// 1 = name, 2 = quote, 3 = value.
    static constexpr std::string_view attributePatternText =
        R"re(\b(href|src|srcset|poster|data-src)\s*=\s*(["'])(.*?)\2)re";
    /// The CSS address pattern (PCRE2, no options): 1 = optional quote, 2 = address.
    static constexpr std::string_view cssURLPatternText = R"re(url\(\s*(["']?)([^"')]+)\1\s*\))re";

    const URL& siteRoot() const { return siteRoot_; }
    const std::map<std::string, std::string>& assetMap() const { return assetMap_; }
    const SitePages& pages() const { return pages_; }

    bool operator==(const LinkRewriter& other) const {
        return siteRoot_ == other.siteRoot_ && assetMap_ == other.assetMap_ && pages_ == other.pages_;
    }

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    /// Addresses that are not plain, already rewritten during one `rewrite` call.
    using Memo = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

    /// An address made only of characters the URL parser keeps as written, in its absolute form.
    struct PlainAddress {
        std::string absolute;
        // Offsets in `absolute`; fragmentStart is just after "#", npos without a fragment.
        std::size_t hostStart = 0, hostEnd = 0, pathEnd = 0, fragmentStart = std::string::npos;
    };

    void preparePlainRoot();
    void prepareShortcuts();
    const std::string* mappedAsset(const std::string& key) const;
    std::string rewrittenURL(std::string_view value, bool shortcuts) const;
    std::string rewrittenByParsing(std::string_view value, const std::string& decoded) const;
    /// The absolute form of `decoded` when it is an http(s) address, or a path relative to a
    /// plain root, made only of characters the URL parser keeps as written; absent otherwise.
    std::optional<PlainAddress> plainAddress(std::string_view decoded) const;
    /// `rewriteURL` worked out without a URL parse, for a plain address whose `decoded` form
    /// has already been looked up in the asset map; absent when the address is not plain.
    std::optional<std::string> rewrittenPlainAddress(std::string_view value, const std::string& decoded) const;
    std::string rewritePlainPagePath(std::string_view value, const PlainAddress& address) const;
    /// The local copy of a downloaded file (or asset) of the site that a link writes another
    /// way than it was found: with a place in it ("#page=2", kept after the local path), or
    /// with the site's host with or without "www.". Absent when there is none.
    std::optional<std::string> mappedPlainFile(const PlainAddress& address) const;
    void prepareSiteHostForms();
    /// The path of a download whose address is `address`, or is it with the site's host the
    /// other way.
    const std::string* mappedSiteFile(std::string_view address) const;
    std::optional<std::string> mappedFile(const URL& parsed) const;
    std::optional<std::string> rewrittenWithoutParsing(std::string_view value, const std::string& decoded) const;
    std::string rewritePagePath(std::string_view value, const URL& parsed) const;
    /// A relative address (not an asset) that names a page of `pages_` another way than by
    /// its public address, given that address; the value unchanged otherwise.
    std::string rewriteRelativePageLink(std::string_view value, const std::string& decoded) const;
    std::string rewriteURL(std::string_view value, Memo& memo) const;
    std::string rewriteSrcset(std::string_view value, Memo& memo) const;
    std::string rewriteSrcsetCandidate(std::string_view candidate, Memo& memo) const;
    void appendRewrittenAttributes(std::string_view text, std::string& out, Memo& memo) const;
    void rewriteCSSAddressesFrom(std::string& out, std::size_t start, Memo& memo) const;

    URL siteRoot_;
    std::map<std::string, std::string> assetMap_;
    SitePages pages_;
    // The same entries as assetMap_, for lookups that do not compare long shared prefixes.
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> assetIndex_;
    std::string basePath_;  // derived from siteRoot_, kept to spare a normalisation per address
    // Derived from the fields above, so that most addresses that cannot change are known
    // without a URL parse (see rewrittenWithoutParsing).
    std::string siteOrigin_;        // "https://host" as the site root writes it
    std::string otherOrigin_;       // lower-cased, with the host's "www." added or dropped
    std::string siteRootNoFragment_;
    std::string siteKey_;
    std::set<std::string, std::less<>> keyOrigins_;  // lower-cased "scheme://authority" of map keys
    std::set<std::string, std::less<>> keySchemes_;  // lower-cased schemes of map keys
    bool shortcuts_ = false;  // false when a key or the root does not have a plain form
    // For plain relative addresses (see plainAddress): "https://host" and the root's folder
    // ("/" or "/en/"); empty when the root itself is not plain.
    std::string plainOrigin_;
    std::string plainFolder_;
    std::optional<std::string> rootSiteKey_;  // siteKey of the root's host, when it has one
    // Map keys on the site's own host, written with the host the other way ("www." added or
    // dropped), to their paths: a link may name a downloaded file of the site either way.
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> otherHostForms_;
};

}  // namespace mossferry
