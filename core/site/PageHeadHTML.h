#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/URL.h"
#include "core/project/PageHead.h"
#include "core/site/LinkRewriter.h"

namespace mossferry {

/// The head tags that search engines and link previews read, written for a page of the new
/// site from what the capture recorded of the original's head. Pure.
namespace PageHeadHTML {

/// The absolute address a page is public at: the site's public address followed by the
/// page's site-root address (`SitePages::publicAddress`, the form the site's links write).
/// The one place that says so.
std::string publicAddress(const URL& publicBase, std::string_view siteAddress);

/// Everything one page's head tags are made of.
struct Page {
    std::string title;
    std::string description;
    std::string siteName;
    std::optional<std::string> publicAddress;  ///< absent when the site's public address is not known
    std::optional<URL> publicBase;
    const PageHead* head = nullptr;  ///< the original's, when the capture recorded it
    std::string shareImage;          ///< site path of the 1200 px sharing image, or empty
};

/// What the head refers to beyond the page: the rewriter for old addresses, and the new
/// site's page addresses as the rewriter writes them (an alternate that is not one of them is
/// left out).
struct Site {
    const LinkRewriter& rewriter;
    const std::set<std::string>& pageAddresses;
};

/// The canonical link, Open Graph and Twitter tags, structured data, icons and language
/// alternates of `page`, one per line, each ending in a line feed; feeds are not linked, as
/// the new site has none of its own.
std::string tags(const Page& page, const Site& site);

/// A structured-data block (JSON text) with every address of the old site made one of the new
/// site (absolute on `publicBase`, or site-relative without it), written so that it can sit
/// inside `<script type="application/ld+json">`: no "<" appears as such, so nothing in it can
/// end the element early. Absent when `json` does not parse.
std::optional<std::string> structuredData(std::string_view json, const LinkRewriter& rewriter,
                                          const std::optional<URL>& publicBase);

/// The site path of the icon that "/favicon.ico" should answer with: the first ".ico" icon
/// of `heads` found in `assetMap`, else the first icon found there; absent when none is.
std::optional<std::string> faviconSource(const std::vector<const PageHead*>& heads,
                                         const std::map<std::string, std::string>& assetMap);

}  // namespace PageHeadHTML

}  // namespace mossferry
