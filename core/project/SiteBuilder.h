#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/project/SitePlatform.h"

namespace mossferry {

/// A host a builder serves from: exactly `name`, or with `withSubdomains` also every host
/// below it. Names are lower case.
struct BuilderHost {
    std::string name;
    bool withSubdomains = false;
    /// Whether a lower-case host is this one (an empty name matches nothing).
    bool matches(std::string_view host) const;
};

/// A part of a lower-case path: at its start, or anywhere in it.
struct BuilderPath {
    std::string text;
    bool atStart = true;
    bool matches(std::string_view path) const;
};

/// Where a builder's image host writes an image's size, and so how the address of the
/// full-resolution file behind a resized one is formed.
struct OriginalImageRule {
    enum class SizeIn {
        nowhere,        ///< the builder has no image host
        query,          ///< the query is replaced by `parameter` ("format=original")
        pathAfterName,  ///< "/<parameter>/<name>/<size...>?<query>" becomes "/<parameter>/<name>"
    };
    SizeIn sizeIn = SizeIn::nowhere;
    std::string parameter;
};

/// A host a builder keeps a site owner's uploaded documents on, and which of its paths they
/// are: those under `folder`, or without one those with a file's extension.
struct BuilderFileHost {
    BuilderHost host;
    std::optional<BuilderPath> folder;
};

/// The CSS selectors, each a list joined by ", ", that show a builder's sections on a page.
struct BuilderSelectors {
    std::string blog;
    std::string store;
    std::string members;
    std::string gallery;
};

/// Where a builder records an image's original size in its pages: `attribute` of the image
/// written "<width>x<height>", or with a `jsonKey`, JSON in `attribute` of the image or of an
/// element around it whose `jsonKey` member holds "width" and "height".
struct ImageSizeRecord {
    std::string attribute;
    std::string jsonKey;
};

/// What Mossferry knows of one site builder: a row of `SiteBuilders::all()`.
struct SiteBuilder {
    SitePlatform platform;
    std::string_view raw{};          ///< its name in project documents and journals
    std::string_view displayName{};  ///< "Squarespace"
    std::vector<std::string> markers{};  ///< lower-case texts in a page's HTML, any one of which shows the builder
    std::vector<BuilderHost> imageHosts{};
    OriginalImageRule originalImage{};
    std::vector<ImageSizeRecord> imageSizes{};  ///< read in the page, before the loaded file's own size
    std::string promptImageHost{};  ///< the image host the rebuild's instructions name; may be empty
    std::vector<BuilderFileHost> fileHosts{};
    std::vector<BuilderPath> siteFileFolders{};  ///< where on the site's own host uploaded files live
    std::vector<BuilderHost> sharedDomains{};    ///< a site below one of these cannot keep its address
    std::vector<std::string_view> storeRedirects{};  ///< the store's old sections, sent to the home page
    std::vector<std::string_view> blogRedirects{};
    BuilderSelectors selectors{};
};

namespace SiteBuilders {

/// Every row, the builders in detection order (the first whose marker a page carries wins),
/// then the row of `SitePlatform::unknown`. Built once, on first use, from the build settings.
std::span<const SiteBuilder> all();
/// The row of a platform.
const SiteBuilder& of(SitePlatform platform);
/// The row whose image hosts include a lower-case host; null for any other host.
const SiteBuilder* withImageHost(std::string_view host);
/// The builders' display names joined for a sentence: "Squarespace or Wix" with " or ",
/// "Squarespace/Wix" with "/" (the unknown row left out).
std::string displayNames(std::string_view lastSeparator);

/// The path and query of the full-resolution image behind a resized address on a builder's
/// image host, or absent when the address is not one or has no such form. `host` is lower
/// case; `query` absent means none.
struct OriginalImage {
    std::string path;
    std::optional<std::string> query;
};
std::optional<OriginalImage> originalImage(std::string_view host, std::string_view path);

}  // namespace SiteBuilders

}  // namespace mossferry
