/*
 * Keeps a table of what sets one site builder apart from another and answers questions from it.
 * One function per builder fills a row, `rows` puts the rows in the platforms' order, and `all`
 * builds the table on its first call and hands out a view of it. `of`, `withImageHost` and
 * `displayNames` read the table through `all`, and `originalImage` gets its rule through
 * `withImageHost`. The host matchers compare letter for letter against names lowered when the rows
 * are made, so a caller lowers a host before asking.
 */
#include "core/project/SiteBuilder.h"

#include <algorithm>
#include <stdexcept>

#include "core/common/Settings.h"
#include "core/common/Text.h"

namespace mossferry {

namespace {

// Host names come from build settings, which may be written with capitals; pages and
// addresses are compared in lower case.
std::string lower(std::string_view text) { return Text::lowercased(text); }

BuilderHost exactly(std::string_view host) { return {lower(host), false}; }
BuilderHost withSubdomains(std::string_view domain) { return {lower(domain), true}; }

// The markers and hosts are lowered because they are compared; `promptImageHost` stays as written
// because it only goes into the text of a prompt. The file host has no folder, so documents there
// are told by their extension, and "/s/" counts only at the start of a path.
SiteBuilder squarespace() {
    return {
        .platform = SitePlatform::squarespace,
        .raw = "squarespace",
        .displayName = "Squarespace",
        .markers = {lower(Settings::squarespaceStaticHost), lower(Settings::squarespaceCDNDomain),
                    "<!-- this is squarespace", lower(Settings::squarespaceDomain) + "/universal",
                    "content=\"squarespace\""},
        .imageHosts = {withSubdomains(Settings::squarespaceCDNDomain), exactly(Settings::squarespaceStaticHost)},
        .originalImage = {OriginalImageRule::SizeIn::query, "format=original"},
        .imageSizes = {{"data-image-dimensions", ""}},
        .promptImageHost = Settings::squarespaceCDNHost,
        .fileHosts = {{exactly(Settings::squarespaceStaticHost), std::nullopt}},
        .siteFileFolders = {{"/s/", true}},
        .sharedDomains = {withSubdomains(Settings::squarespaceDomain)},
        .storeRedirects = {"/cart", "/commerce/*", "/shop/*"},
        .blogRedirects = {},
        .selectors = {.blog = ".blog-item, .blog-list, .blog-basic-grid, article.BlogItem",
                      .store = ".ProductItem, .products-flex-container, .sqs-add-to-cart-button",
                      .members = ".user-accounts-link, .customer-account-link",
                      .gallery = ".sqs-gallery, .gallery-grid, .gallery-masonry, .gallery-slideshow, "
                                 ".gallery-strips"},
    };
}

// The media host serves both images and documents, so its "/ugd/" must open the path, while on the
// two file domains it may stand anywhere. The `content` marker leaves its quote open, so a page
// matches whatever follows the domain in that attribute.
SiteBuilder wix() {
    return {
        .platform = SitePlatform::wix,
        .raw = "wix",
        .displayName = "Wix",
        .markers = {lower(Settings::wixMediaHost), lower(Settings::wixScriptHost), "wix-bolt", "x-wix-",
                    "content=\"" + lower(Settings::wixDomain), lower(Settings::wixFreeSiteDomain)},
        .imageHosts = {exactly(Settings::wixMediaHost)},
        .originalImage = {OriginalImageRule::SizeIn::pathAfterName, "media"},
        .imageSizes = {{"data-image-info", "imageData"}},
        .promptImageHost = Settings::wixMediaHost,
        .fileHosts = {{exactly(Settings::wixMediaHost), BuilderPath{"/ugd/", true}},
                      {withSubdomains(Settings::wixFilesDomain), BuilderPath{"/ugd/", false}},
                      {withSubdomains(Settings::wixOldFilesDomain), BuilderPath{"/ugd/", false}}},
        .siteFileFolders = {{"/_files/ugd/", false}},
        .sharedDomains = {withSubdomains(Settings::wixFreeSiteDomain), withSubdomains(Settings::editorXDomain)},
        .storeRedirects = {"/product-page/*", "/shop/*"},
        .blogRedirects = {"/post/*"},
        .selectors = {.blog = "[data-hook='post-list'], [data-hook='post-page']",
                      .store = "[data-hook='product-page'], [data-hook='product-list'], [data-hook='add-to-cart']",
                      .members = "[data-hook='login-button'], [data-testid='handle-button']",
                      .gallery = "[data-testid*='gallery'], wix-pro-gallery, .pro-gallery, "
                                 "[data-hook='gallery-item-container']"},
    };
}

// A site on no known builder still gets the common store sections redirected.
SiteBuilder unknown() {
    // The fields left out stay empty, so loops over image hosts, shared domains or prompt hosts
    // pass over this row without a special case.
    return {
        .platform = SitePlatform::unknown,
        .raw = "unknown",
        .displayName = "Unknown platform",
        .storeRedirects = {"/cart", "/commerce/*", "/shop/*"},
    };
}

// A new platform needs its row at the same place here as in the enumeration, with `unknown` last.
// A row out of order throws on the first use of the table rather than letting `of` return another
// builder's row.
std::vector<SiteBuilder> rows() {
    std::vector<SiteBuilder> table{squarespace(), wix(), unknown()};
    // `of` finds a row by its platform's place in the enumeration.
    for (std::size_t i = 0; i < table.size(); ++i)
        if (static_cast<std::size_t>(table[i].platform) != i)
            throw std::logic_error("SiteBuilders: row " + std::to_string(i) + " is out of the platforms' order");
    return table;
}

}  // namespace

bool BuilderHost::matches(std::string_view host) const {
    // An empty name would otherwise equal an empty host, and with subdomains it would also match a
    // host that ends in a dot.
    if (name.empty()) return false;
    if (host == name) return true;
    // The dot keeps the match on a label boundary: for the name "cdn.test", "a.cdn.test" has '.'
    // at index 10 - 8 - 1 = 1 and matches, while "mycdn.test" has 'y' there and does not. The size
    // test comes first so that the index cannot wrap below zero.
    return withSubdomains && host.size() > name.size() && host.ends_with(name) &&
           host[host.size() - name.size() - 1] == '.';
}

bool BuilderPath::matches(std::string_view path) const {
    // Both searches below succeed for an empty text, which would make it match every path.
    if (text.empty()) return false;
    return atStart ? path.starts_with(text) : path.find(text) != std::string_view::npos;
}

std::span<const SiteBuilder> SiteBuilders::all() {
    // The vector is never changed after this, so spans, row references and row pointers taken from
    // it stay valid until the program's statics are destroyed. If `rows` throws, the static stays
    // unset and the next call tries again.
    static const std::vector<SiteBuilder> table = rows();
    return table;
}

// Relies on the order `rows` has checked; the index itself is not checked, so `platform` must be
// an enumerator that has a row.
const SiteBuilder& SiteBuilders::of(SitePlatform platform) { return all()[static_cast<std::size_t>(platform)]; }

const SiteBuilder* SiteBuilders::withImageHost(std::string_view host) {
    // The first row with a matching host wins, so two builders should not list overlapping image
    // hosts.
    for (const auto& builder : all())
        if (std::any_of(builder.imageHosts.begin(), builder.imageHosts.end(),
                        [&](const BuilderHost& candidate) { return candidate.matches(host); }))
            return &builder;
    return nullptr;
}

std::string SiteBuilders::displayNames(std::string_view lastSeparator) {
    std::vector<std::string_view> names;
    for (const auto& builder : all())
        if (builder.platform != SitePlatform::unknown) names.push_back(builder.displayName);
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The last separator goes only before the final name: two names with " or " give
        // "Squarespace or Wix", and a third would give "A, B or C".
        if (i > 0) joined += i + 1 == names.size() ? lastSeparator : std::string_view(", ");
        joined += names[i];
    }
    return joined;
}

namespace {

/// "/<folder>/<name>" from a path whose first two non-empty pieces are the folder and a name.
std::optional<std::string> namedFileIn(std::string_view folder, std::string_view path) {
    std::vector<std::string_view> pieces;
    // For "/media/a.jpg/v1/w_300" the first slash yields an empty piece that is skipped, then
    // "media" and "a.jpg" are taken and the loop stops before the size pieces. At the end of the
    // path `start` becomes size + 1, which ends the loop.
    for (std::size_t start = 0; start <= path.size() && pieces.size() < 2;) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) pieces.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    // The folder is compared with its letter case, and a path with a folder but no name has no
    // original to point at.
    if (pieces.size() < 2 || pieces[0] != folder) return std::nullopt;
    return "/" + std::string(folder) + "/" + std::string(pieces[1]);
}

}  // namespace

std::optional<SiteBuilders::OriginalImage> SiteBuilders::originalImage(std::string_view host, std::string_view path) {
    const SiteBuilder* builder = withImageHost(host);
    if (!builder) return std::nullopt;
    const auto& rule = builder->originalImage;
    switch (rule.sizeIn) {
    case OriginalImageRule::SizeIn::query:
        // The path is kept and the rule's parameter becomes the whole query, so a size asked for
        // in the old query is dropped.
        return OriginalImage{std::string(path), rule.parameter};
    case OriginalImageRule::SizeIn::pathAfterName:
        // Here the size sits in the path, so cutting it after the name is enough and the result
        // has no query.
        if (auto named = namedFileIn(rule.parameter, path)) return OriginalImage{std::move(*named), std::nullopt};
        return std::nullopt;
    case OriginalImageRule::SizeIn::nowhere:
        break;
    }
    return std::nullopt;
}

}  // namespace mossferry
