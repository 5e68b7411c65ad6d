#include "core/site/SiteHeaders.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include <set>
#include <vector>

#include "core/common/Regex.h"
#include "core/common/Text.h"
#include "core/net/URL.h"
#include "core/site/ContentType.h"
#include "core/site/HostHeaders.h"

namespace mossferry::SiteHeaders {

namespace {

/// The host source ("https://www.youtube.com", "http://maps.test:8080") of an address on
/// another site; none for an address of the site itself, or of a scheme that is not http(s).
/// An address without a scheme ("//host/x") gets a source without one, which matches the
/// page's own scheme.
std::optional<std::string> hostSource(std::string_view written) {
    const auto address = Text::trimmed(written);
    const bool schemeless = address.starts_with("//");
    std::optional<URL> url;
    if (schemeless) url = URL::parse("https:" + std::string(address));
    else if (address.find("://") != std::string_view::npos) url = URL::parse(address);
    if (!url || !url->host() || url->host()->empty()) return std::nullopt;
    const auto scheme = Text::lowercased(url->scheme());
    if (scheme != "http" && scheme != "https") return std::nullopt;
    std::string source = schemeless ? "" : scheme + "://";
    source += Text::lowercased(*url->host());
    if (url->port()) source += ":" + std::to_string(*url->port());
    return source;
}

std::string digest(std::string_view text) {
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), hash, &length, EVP_sha256(), nullptr);
    std::string base64(4 * ((length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), hash, static_cast<int>(length));
    base64.resize(static_cast<std::size_t>(written));
    return "'sha256-" + base64 + "'";
}

// ---- Reading what a page loads from elsewhere ----
//
// Only the elements that can load from another host, or run script, matter here; they are
// found with regular expressions rather than a full parse of every page, which the assembly
// would pay for each page (a parse costs several times the rest of assembling it). A tag
// found inside a comment only adds a host the policy then allows, never removes one.

/// Calls `visit(groups, end)` for each match of `pattern`, left to right; groups that took
/// no part are empty.
template <class Visit>
void forEachMatch(const Regex& pattern, std::string_view text, Visit visit) {
    Regex::Search search(pattern);
    for (std::size_t at = 0; at < text.size() && search.find(text, at); at = std::max(search.end(), at + 1)) {
        std::vector<std::string_view> groups;
        for (std::size_t i = 0; i < search.count(); ++i) groups.push_back(search.group(i));
        visit(groups, search.end());
    }
}

/// An element that may load from elsewhere: 1 = its name, 2 = its attributes.
const Regex& loadingTag() {
    static const Regex pattern(R"re(<(script|iframe|frame|embed|object|form|link)\b((?:[^>"']|"[^"]*"|'[^']*')*)>)re",
                               Regex::caseless | Regex::dotAll);
    return pattern;
}
/// One attribute: 1 = name, 2 to 4 = its value, double-quoted, single-quoted or bare.
const Regex& attributeOf() {
    static const Regex pattern(R"re((?:^|\s)([a-z-]+)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))re",
                               Regex::caseless | Regex::dotAll);
    return pattern;
}
/// An inline event handler: 1 = its name, 2 or 3 = its value.
const Regex& eventHandler() {
    // Led by the literal "on", so that the scan jumps from one to the next.
    static const Regex pattern(R"re((?<=\s)(on[a-z]+)\s*=\s*(?:"([^"]*)"|'([^']*)'))re",
                               Regex::caseless | Regex::dotAll);
    return pattern;
}
/// An imported stylesheet: 1 = its address.
const Regex& importRule() {
    static const Regex pattern(R"re(@import\s+(?:url\(\s*)?["']?([^"')\s;]+))re",
                               Regex::caseless | Regex::dotAll);
    return pattern;
}

std::string_view firstOf(const std::vector<std::string_view>& groups, std::size_t from) {
    for (std::size_t i = from; i < groups.size(); ++i)
        if (!groups[i].empty()) return groups[i];
    return {};
}

std::map<std::string, std::string> attributes(std::string_view text) {
    std::map<std::string, std::string> result;
    forEachMatch(attributeOf(), text, [&](const std::vector<std::string_view>& groups, std::size_t) {
        result.emplace(Text::lowercased(groups[1]), std::string(firstOf(groups, 2)));
    });
    return result;
}

/// The characters an attribute's value writes as entities, as the page's DOM holds them.
std::string entitiesDecoded(std::string_view text) {
    static const std::vector<std::pair<std::string_view, char>> entities = {
        {"&quot;", '"'}, {"&#39;", '\''}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        bool replaced = false;
        for (const auto& [entity, character] : entities) {
            if (text.substr(at, entity.size()) != entity) continue;
            out += character;
            at += entity.size();
            replaced = true;
            break;
        }
        if (!replaced) out += text[at++];
    }
    return out;
}

/// A script type that runs as JavaScript: none, a JavaScript MIME type, or "module".
bool runsAsScript(const std::map<std::string, std::string>& attributes) {
    const auto type = attributes.find("type");
    if (type == attributes.end()) return true;
    const auto lower = Text::lowercased(Text::trimmed(type->second));
    return lower.empty() || lower == "module" || lower == "text/javascript" || lower == "application/javascript" ||
           lower == "text/ecmascript" || lower == "application/ecmascript";
}

void add(std::set<std::string>& into, std::string_view address) {
    if (const auto source = hostSource(address)) into.insert(*source);
}

void collectTag(std::string_view html, std::string_view name, const std::map<std::string, std::string>& attributes,
                std::size_t end, Sources& sources) {
    const auto value = [&](const char* key) -> std::string_view {
        const auto found = attributes.find(key);
        return found == attributes.end() ? std::string_view() : std::string_view(found->second);
    };
    const auto tag = Text::lowercased(name);
    if (tag == "script") {
        if (attributes.contains("src")) return add(sources.scripts, value("src"));
        if (!runsAsScript(attributes)) return;
        // The script's text runs to its end tag, as an HTML parser reads it.
        const auto close = Text::lowercased(html.substr(end)).find("</script");
        const auto text = html.substr(end, close == std::string::npos ? html.size() - end : close);
        if (!Text::trimmed(text).empty()) sources.scripts.insert(digest(text));
    } else if (tag == "iframe" || tag == "frame") {
        add(sources.frames, value("src"));
    } else if (tag == "embed") {
        add(sources.objects, value("src"));
    } else if (tag == "object") {
        add(sources.objects, value("data"));
    } else if (tag == "form") {
        add(sources.forms, value("action"));
    } else if (tag == "link" && Text::lowercased(value("rel")).find("stylesheet") != std::string::npos) {
        add(sources.styles, value("href"));
    }
}

void collectHTML(std::string_view html, Sources& sources) {
    forEachMatch(loadingTag(), html, [&](const std::vector<std::string_view>& groups, std::size_t end) {
        collectTag(html, groups[1], attributes(groups[2]), end, sources);
    });
    forEachMatch(eventHandler(), html, [&](const std::vector<std::string_view>& groups, std::size_t) {
        sources.scripts.insert(digest(entitiesDecoded(firstOf(groups, 2))));
        sources.handlers = true;
    });
    forEachMatch(importRule(), html, [&](const std::vector<std::string_view>& groups, std::size_t) { add(sources.styles, groups[1]); });
}

void collectCSS(std::string_view css, Sources& sources) {
    forEachMatch(importRule(), css, [&](const std::vector<std::string_view>& groups, std::size_t) { add(sources.styles, groups[1]); });
}

std::string joined(std::string_view first, const std::set<std::string>& rest) {
    std::string out(first);
    for (const auto& source : rest) out.append(" ").append(source);
    return out;
}

std::string policy(const Sources& sources) {
    const std::string self = "'self'";
    std::vector<std::string> directives = {
        "default-src 'self'",
        joined("script-src 'self'" + std::string(sources.handlers ? " 'unsafe-hashes'" : ""), sources.scripts),
        joined("style-src 'self' 'unsafe-inline'", sources.styles),
        "img-src 'self' data: blob: https:",
        "font-src 'self' data: https:",
        "media-src 'self' data: blob: https:",
        joined("frame-src 'self'", sources.frames),
        joined("connect-src 'self'", sources.forms),
        joined("form-action 'self'", sources.forms),
        sources.objects.empty() ? "object-src 'none'" : joined("object-src 'self'", sources.objects),
        "base-uri 'self'",
        "frame-ancestors 'self'",
    };
    std::string out;
    for (const auto& directive : directives) out += (out.empty() ? "" : "; ") + directive;
    return out;
}

/// The policy within the host's line length: lists of hosts that do not fit are widened to
/// any https host, frames first, scripts last.
std::string fittingPolicy(Sources sources) {
    constexpr std::string_view prefix = "Content-Security-Policy: ";
    const auto fits = [&] { return prefix.size() + policy(sources).size() + 2 <= HostHeaders::maxLineLength; };
    for (auto* list : {&sources.frames, &sources.objects, &sources.forms, &sources.styles, &sources.scripts}) {
        if (fits()) break;
        const bool digests = list == &sources.scripts;
        *list = {digests ? "'unsafe-inline' https:" : "https:"};
        if (digests) sources.handlers = false;
    }
    return policy(sources);
}

}  // namespace

Sources Sources::ofHTML(std::string_view html) {
    Sources sources;
    collectHTML(html, sources);
    return sources;
}

Sources Sources::ofCSS(std::string_view css) {
    Sources sources;
    collectCSS(css, sources);
    return sources;
}

Sources Sources::ofFiles(const std::map<std::string, std::string>& files) {
    Sources sources;
    for (const auto& [path, bytes] : files) {
        const auto extension = Text::lowercased(ContentType::extensionOf(path));
        if (extension == "html" || extension == "htm") collectHTML(bytes, sources);
        else if (extension == "css") collectCSS(bytes, sources);
    }
    return sources;
}

void Sources::merge(const Sources& other) {
    for (auto [into, from] : {std::pair{&scripts, &other.scripts}, {&styles, &other.styles}, {&frames, &other.frames},
                              {&objects, &other.objects}, {&forms, &other.forms}})
        into->insert(from->begin(), from->end());
    handlers = handlers || other.handlers;
}

std::string contentSecurityPolicy(const Sources& sources) { return fittingPolicy(sources); }

std::string contentSecurityPolicy(const std::map<std::string, std::string>& files) {
    return fittingPolicy(Sources::ofFiles(files));
}

std::string render(const std::map<std::string, std::string>& files, const std::optional<std::string>& hiddenHost) {
    return render(Sources::ofFiles(files), hiddenHost);
}

std::string render(const Sources& sources, const std::optional<std::string>& hiddenHost) {
    std::string text = "# Generated by Mossferry: what the host sends with the site's files.\n/*\n";
    text += "  Content-Security-Policy: " + contentSecurityPolicy(sources) + "\n";
    text += "  X-Frame-Options: SAMEORIGIN\n";
    text += "  Permissions-Policy: " + std::string(permissionsPolicy) + "\n";
    text += std::string(contentNamedAssets) + "\n  Cache-Control: " + std::string(immutableCache) + "\n";
    if (hiddenHost) text += "https://" + *hiddenHost + "/*\n  X-Robots-Tag: noindex\n";
    return text;
}

}  // namespace mossferry::SiteHeaders
