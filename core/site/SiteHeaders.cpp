#include "core/site/SiteHeaders.h"

#include <openssl/evp.h>

#include <set>
#include <vector>

#include "core/common/Text.h"
#include "core/net/URL.h"
#include "core/site/ContentType.h"
#include "core/site/HostHeaders.h"
#include "core/site/PageReferences.h"

namespace mossferry::SiteHeaders {

namespace {

using Kind = PageReferences::Kind;

/// What the pages load from elsewhere than the site itself, by directive.
struct Sources {
    std::set<std::string> scripts;  // host sources and digests
    std::set<std::string> styles;
    std::set<std::string> frames;
    std::set<std::string> objects;
    std::set<std::string> forms;
    bool handlers = false;  // an inline event handler among the digests
};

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

void collect(const PageReferences& page, Sources& sources) {
    for (const auto& reference : page.references) {
        const auto source = hostSource(reference.address);
        if (!source) continue;
        switch (reference.kind) {
            case Kind::script: sources.scripts.insert(*source); break;
            case Kind::stylesheet: sources.styles.insert(*source); break;
            case Kind::frame: sources.frames.insert(*source); break;
            case Kind::object: sources.objects.insert(*source); break;
            case Kind::form: sources.forms.insert(*source); break;
            default: break;  // images, fonts and media may come from any https host
        }
    }
    for (const auto& script : page.inlineScripts)
        if (!Text::trimmed(script).empty()) sources.scripts.insert(digest(script));
    for (const auto& handler : page.eventHandlers) {
        sources.scripts.insert(digest(handler));
        sources.handlers = true;
    }
}

Sources sourcesOf(const std::map<std::string, std::string>& files) {
    Sources sources;
    for (const auto& [path, bytes] : files) {
        const auto extension = Text::lowercased(ContentType::extensionOf(path));
        if (extension == "html" || extension == "htm") collect(PageReferences::ofHTML(bytes), sources);
        else if (extension == "css") collect(PageReferences::ofCSS(bytes), sources);
    }
    return sources;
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

std::string contentSecurityPolicy(const std::map<std::string, std::string>& files) {
    return fittingPolicy(sourcesOf(files));
}

std::string render(const std::map<std::string, std::string>& files, const std::optional<std::string>& hiddenHost) {
    std::string text = "# Generated by Mossferry: what the host sends with the site's files.\n/*\n";
    text += "  Content-Security-Policy: " + contentSecurityPolicy(files) + "\n";
    text += "  X-Frame-Options: SAMEORIGIN\n";
    text += "  Permissions-Policy: " + std::string(permissionsPolicy) + "\n";
    text += std::string(contentNamedAssets) + "\n  Cache-Control: " + std::string(immutableCache) + "\n";
    if (hiddenHost) text += "https://" + *hiddenHost + "/*\n  X-Robots-Tag: noindex\n";
    return text;
}

}  // namespace mossferry::SiteHeaders
