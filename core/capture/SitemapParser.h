#pragma once
#include <string_view>
#include <vector>

#include "core/net/URL.h"

namespace mossferry {

/// What one sitemap document lists: page locations of a URL set and child sitemaps of a
/// sitemap index, each in document order with duplicates kept.
struct SitemapResult {
    std::vector<URL> pageURLs;
    std::vector<URL> childSitemaps;
    bool operator==(const SitemapResult&) const = default;
};

namespace SitemapParser {

/// Reads the "loc" of every "url" and "sitemap" entry of `bytes`. Never fails: a location
/// that is not a URL is skipped, and a malformed document yields what came before the
/// first error (empty or non-XML input yields two empty lists).
SitemapResult parse(std::string_view bytes);

}  // namespace SitemapParser

}  // namespace mossferry
