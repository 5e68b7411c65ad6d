/*
 * Takes the reduction script's JSON to a persisted page in two stages. `ReducedDOM::decode` checks
 * the shape and throws on a mismatch, keeping URLs and flags as plain text. `pageCapture` then
 * gives those texts their types, and there a bad URL or an unknown flag costs that entry, not the
 * page.
 */
#include "core/capture/ReducedDOM.h"

#include <algorithm>
#include <utility>

#include "core/net/URLNormalizer.h"
#include "core/project/ProjectJSON.h"

namespace mossferry {

namespace {

using namespace JSONReader;

/// Entries that are not absolute URLs are dropped.
std::vector<URL> parsedURLs(const std::vector<std::string>& texts) {
    std::vector<URL> urls;
    urls.reserve(texts.size());
    for (const std::string& text : texts)
        if (auto url = URL::parse(text)) urls.push_back(std::move(*url));
    return urls;
}

// Sorting has to come first, because `std::unique` removes equal neighbours only: b, a, b becomes
// a, b, b and then a, b.
std::vector<URL> sortedUniqueURLs(const std::vector<std::string>& texts) {
    std::vector<URL> urls = parsedURLs(texts);
    std::sort(urls.begin(), urls.end());
    urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
    return urls;
}

/// Values that name no flag (from a newer or older script) are dropped.
std::vector<FeatureFlag> knownFlags(const std::vector<std::string>& raws) {
    std::vector<FeatureFlag> flags;
    for (const std::string& raw : raws)
        if (auto flag = FeatureFlags::fromRaw(raw)) flags.push_back(*flag);
    return flags;
}

// A missing "head" and an explicit null both give nullopt; a head that is present but malformed
// still throws.
std::optional<PageHead> decodeHead(const JSONValue& json) {
    const JSONValue* value = json.object() ? json.find("head") : nullptr;
    if (!value || value->isNull()) return std::nullopt;
    try {
        return ProjectJSON::decodePageHead(*value);
    } catch (const DecodingError& error) {
        // The head is decoded as if it were a document of its own, so its error paths lack the
        // outer key. An error on the whole value, "document", becomes "head", and one at "a.b"
        // becomes "head.a.b".
        throw DecodingError(error.path == "document" ? "head" : "head." + error.path, error.reason);
    }
}

}  // namespace

ReducedDOM ReducedDOM::decode(const JSONValue& json) {
    const Node root{json, Location{}};
    return {.title = asString(member(root, "title")),
            .description = asString(member(root, "description")),
            .html = asString(member(root, "html")),
            .truncated = asBool(member(root, "truncated")),
            .links = decodeList(member(root, "links"), asString),
            .assets = decodeList(member(root, "assets"), asString),
            .forms = decodeList(member(root, "forms"), ProjectJSON::decodeCapturedForm),
            .flags = decodeList(member(root, "flags"), asString),
            .nav = decodeList(member(root, "nav"), ProjectJSON::decodeNavigationItem),
            .lang = asString(member(root, "lang")),
            .docHeight = asNumber(member(root, "docHeight")),
            .head = decodeHead(json)};
}

PageCapture pageCapture(const ReducedDOM& dom, const URL& url, std::string_view basePath,
                        std::vector<std::string> screenshotFiles) {
    // The path is taken relative to the crawl's base; when `relativePath` gives none, the URL's
    // own page path stands in.
    std::string originalPath =
        URLNormalizer::relativePath(url, basePath).value_or(URLNormalizer::pagePath(url));
    // The sanitized path is derived here, before `originalPath` is moved into the result below.
    // Links keep their order and duplicates, since the crawl offers them to the frontier in order,
    // while assets become a sorted set. `docHeight` is not carried over.
    std::string path = URLNormalizer::sanitizedPath(originalPath);
    return {.url = url,
            .path = std::move(path),
            .originalPath = std::move(originalPath),
            .title = dom.title,
            .metaDescription = dom.description,
            .reducedHTML = dom.html,
            .truncated = dom.truncated,
            .assetURLs = sortedUniqueURLs(dom.assets),
            .links = parsedURLs(dom.links),
            .forms = dom.forms,
            .flags = knownFlags(dom.flags),
            .nav = dom.nav,
            .lang = dom.lang,
            .screenshotFiles = std::move(screenshotFiles),
            .transferBytes = std::nullopt,  // measured by the renderer, not in the page
            .requestCount = std::nullopt,
            .head = dom.head};
}

}  // namespace mossferry
