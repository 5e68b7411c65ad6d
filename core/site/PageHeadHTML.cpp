/*
 * Writes the head tags of a new page from its own data and from what was captured of the
 * original's head. `tags` puts them together: the canonical link and sharing tags need no captured
 * head, while structured data, icons and language alternates do. Old addresses pass through the
 * link rewriter, and a result equal to the input means it had no new place for them. Text is
 * escaped as it goes into attributes, and structured data gets its own treatment for use inside a
 * script element. `faviconSource` works apart from this, across the heads of several pages.
 */
#include "core/site/PageHeadHTML.h"

#include <algorithm>
#include <array>

#include "core/common/Error.h"
#include "core/common/HTMLText.h"
#include "core/common/JSONValue.h"

namespace mossferry::PageHeadHTML {

namespace {

// Lets a base be joined to a path that begins with "/" without doubling the slash.
std::string trimmedSlashes(std::string text) {
    while (text.ends_with('/')) text.pop_back();
    return text;
}

/// `address` as the new site has it: old-site addresses become site paths, then absolute on
/// the public address when there is one. Anything else stays as written.
std::string newSiteAddress(const std::string& address, const LinkRewriter& rewriter, const std::optional<URL>& base) {
    const std::string local = rewriter.rewriteURL(address);
    // Only a path from the site's root may be put after the public base. An unchanged address was
    // not mapped, and one beginning with "//" names another host.
    if (local == address || !local.starts_with('/') || local.starts_with("//")) return local;
    return base ? trimmedSlashes(base->absoluteString()) + local : local;
}

bool isAbsoluteHTTP(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

// Builds a changed copy, going down through arrays and objects. Keys stay as they are, and so does
// a string that merely mentions an address further in, since only strings that begin with one are
// rewritten.
JSONValue rewritten(const JSONValue& value, const LinkRewriter& rewriter, const std::optional<URL>& base) {
    if (const std::string* text = value.string())
        return isAbsoluteHTTP(*text) ? JSONValue(newSiteAddress(*text, rewriter, base)) : value;
    if (const auto* array = value.array()) {
        JSONValue::Array out;
        out.reserve(array->size());
        for (const auto& element : *array) out.push_back(rewritten(element, rewriter, base));
        return JSONValue(std::move(out));
    }
    if (const auto* object = value.object()) {
        JSONValue::Object out;
        for (const auto& [key, member] : *object) out.emplace(key, rewritten(member, rewriter, base));
        return JSONValue(std::move(out));
    }
    return value;
}

// `attribute` goes in unescaped, so callers must pass a fixed word such as "property" or "name";
// key and content may hold any text.
std::string metaTag(std::string_view attribute, std::string_view key, std::string_view content) {
    return "<meta " + std::string(attribute) + "=\"" + HTMLText::escaped(key) + "\" content=\"" + HTMLText::escaped(content) + "\">\n";
}

/// The tags written from the page itself; captured tags with these keys are not repeated.
bool isWrittenKey(std::string key) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // non-ASCII bytes can be where char is signed.
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::array<std::string_view, 8> written = {"og:title", "og:description", "og:url", "og:type",
                                                            "og:site_name", "twitter:card", "twitter:title",
                                                            "twitter:description"};
    // The prefixes also catch keys such as "og:image:width", which would describe the original's
    // image and not the one written here. They are dropped even when the page has no sharing
    // image.
    return std::find(written.begin(), written.end(), key) != written.end() || key.starts_with("og:image") ||
           key.starts_with("twitter:image") || key == "twitter:url";
}

std::string sharingTags(const Page& page, const Site& site) {
    const PageHead* head = page.head;
    // Gives nothing when there is no captured head, so the defaults below cover that case too.
    auto captured = [&](std::string_view key) { return head ? head->metaContent(key) : std::nullopt; };
    std::string out = metaTag("property", "og:title", page.title);
    if (!page.description.empty()) out += metaTag("property", "og:description", page.description);
    if (page.publicAddress) out += metaTag("property", "og:url", *page.publicAddress);
    out += metaTag("property", "og:type", captured("og:type").value_or("website"));
    out += metaTag("property", "og:site_name", captured("og:site_name").value_or(page.siteName));
    const bool image = !page.shareImage.empty();
    if (image) {
        // The path is joined as it stands, so it must begin with "/". Without a public base the
        // tag holds the site path alone.
        const std::string address = page.publicBase ? trimmedSlashes(page.publicBase->absoluteString()) + page.shareImage
                                                    : page.shareImage;
        out += metaTag("property", "og:image", address);
        if (auto alt = captured("og:image:alt")) out += metaTag("property", "og:image:alt", *alt);
    }
    out += metaTag("name", "twitter:card", image ? "summary_large_image" : "summary");
    if (!head) return out;
    // The rest as the original had them (twitter:site, article:published_time, og:locale...).
    for (const auto& tag : head->meta) {
        if (isWrittenKey(tag.key)) continue;
        // Open Graph and article keys go into a "property" attribute, the others into "name".
        const bool property = tag.key.starts_with("og:") || tag.key.starts_with("article:");
        const std::string content = isAbsoluteHTTP(tag.content)
                                        ? newSiteAddress(tag.content, site.rewriter, page.publicBase)
                                        : tag.content;
        out += metaTag(property ? "property" : "name", tag.key, content);
    }
    return out;
}

std::string iconTags(const PageHead& head, const Site& site) {
    std::string out;
    std::set<std::string> written;
    for (const auto& icon : head.icons) {
        const std::string local = site.rewriter.rewriteURL(icon.href);
        // Keeps only icons that now lead to a file under "/assets/". The insert comes last, so
        // just the accepted ones are remembered; when two icons lead to the same file, the first
        // is written with its sizes and type.
        if (local == icon.href || !local.starts_with("/assets/") || !written.insert(local).second) continue;
        const std::string rel = icon.rel == "manifest" ? "icon" : icon.rel;
        out += "<link rel=\"" + HTMLText::escaped(rel) + "\" href=\"" + HTMLText::escaped(local) + "\"" +
               (icon.sizes.empty() ? "" : " sizes=\"" + HTMLText::escaped(icon.sizes) + "\"") +
               (icon.type.empty() ? "" : " type=\"" + HTMLText::escaped(icon.type) + "\"") + ">\n";
    }
    return out;
}

// An alternate ends in one of three ways: an absolute address the rewriter left alone is kept, a
// page of the new site gets its new address, and anything else leaves `address` empty and is
// dropped, so no tag points to a page the new site lacks.
std::string alternateTags(const PageHead& head, const Site& site, const std::optional<URL>& base) {
    std::string out;
    for (const auto& alternate : head.alternates) {
        const std::string local = site.rewriter.rewriteURL(alternate.href);
        std::string address;
        if (local == alternate.href && isAbsoluteHTTP(local))
            address = local;  // another site's page in that language
        else if (site.pageAddresses.contains(local))
            address = base ? publicAddress(*base, local) : local;
        if (!address.empty())
            out += "<link rel=\"alternate\" hreflang=\"" + HTMLText::escaped(alternate.hreflang) + "\" href=\"" + HTMLText::escaped(address) +
                   "\">\n";
    }
    return out;
}

}  // namespace

// Expects `siteAddress` to begin with "/", as the base loses its trailing slashes and none is put
// back.
std::string publicAddress(const URL& publicBase, std::string_view siteAddress) {
    return trimmedSlashes(publicBase.absoluteString()) + std::string(siteAddress);
}

std::optional<std::string> structuredData(std::string_view json, const LinkRewriter& rewriter,
                                          const std::optional<URL>& publicBase) {
    JSONValue value;
    try {
        value = JSONValue::parse(json);
    } catch (const JSONError&) {
        // Text that is not valid JSON gives no value, and `tags` then leaves out that block alone
        // and goes on with the next.
        return std::nullopt;
    }
    std::string text = rewritten(value, rewriter, publicBase).encoded();
    // "<" only ever appears inside JSON strings, where "\u003c" means the same.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) out += c == '<' ? std::string("\\u003c") : std::string(1, c);
    return out;
}

std::string tags(const Page& page, const Site& site) {
    std::string out;
    if (page.publicAddress) out += "<link rel=\"canonical\" href=\"" + HTMLText::escaped(*page.publicAddress) + "\">\n";
    out += sharingTags(page, site);
    // The tags below come wholly from the captured head, so a page without one ends here.
    if (!page.head) return out;
    for (const auto& block : page.head->jsonLD)
        if (auto data = structuredData(block, site.rewriter, page.publicBase))
            out += "<script type=\"application/ld+json\">" + *data + "</script>\n";
    out += iconTags(*page.head, site);
    out += alternateTags(*page.head, site, page.publicBase);
    return out;
}

// An .ico file wins wherever it stands: with a.png in the first head and b.ico in the second, the
// result is b.ico. Otherwise the first mapped icon that is not an "apple-touch-icon" is used, and
// if there are only those, the result is absent.
std::optional<std::string> faviconSource(const std::vector<const PageHead*>& heads,
                                         const std::map<std::string, std::string>& assetMap) {
    std::optional<std::string> first;
    for (const PageHead* head : heads) {
        if (!head) continue;
        for (const auto& icon : head->icons) {
            // The map is searched for the href exactly as captured; icons without an entry are
            // passed over.
            const auto local = assetMap.find(icon.href);
            if (local == assetMap.end()) continue;
            if (local->second.ends_with(".ico")) return local->second;
            if (!first && icon.rel != "apple-touch-icon") first = local->second;
        }
    }
    return first;
}

}  // namespace mossferry::PageHeadHTML
