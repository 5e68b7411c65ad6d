#pragma once
#include <map>
#include <string>
#include <string_view>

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

    const URL& siteRoot() const { return siteRoot_; }
    const std::map<std::string, std::string>& assetMap() const { return assetMap_; }

    bool operator==(const LinkRewriter& other) const {
        return siteRoot_ == other.siteRoot_ && assetMap_ == other.assetMap_;
    }

private:
    const std::string* mappedAsset(const std::string& key) const;
    std::string rewritePagePath(std::string_view value, const URL& parsed) const;
    std::string rewriteSrcset(std::string_view value) const;
    std::string rewriteSrcsetCandidate(std::string_view candidate) const;
    std::string rewriteAttributes(std::string_view text) const;
    std::string rewriteCSSAddresses(std::string_view text) const;

    URL siteRoot_;
    std::map<std::string, std::string> assetMap_;
    std::string basePath_;  // derived from siteRoot_, kept to spare a normalisation per address
};

}  // namespace mossferry
