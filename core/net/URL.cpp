#include "core/net/URL.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <new>
#include <utility>

namespace mossferry {
namespace {

struct CurlURLDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlURL = std::unique_ptr<CURLU, CurlURLDeleter>;

struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// Any scheme is accepted; invalid characters (spaces, non-ASCII) are percent-encoded by curl.
constexpr unsigned int kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

CurlURL newHandle() {
    CurlURL handle(curl_url());
    if (!handle) throw std::bad_alloc();
    return handle;
}

CurlURL duplicate(const CurlURL& handle) {
    CurlURL copy(curl_url_dup(handle.get()));
    if (!copy) throw std::bad_alloc();
    return copy;
}

std::optional<std::string> getPart(const CurlURL& handle, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(handle.get(), part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    CurlString owned(raw);
    return std::string(owned.get());
}

std::optional<int> portOf(const CurlURL& handle) {
    const auto text = getPart(handle, CURLUPART_PORT);
    int port = 0;
    if (!text) return std::nullopt;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), port);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return port;
}

/// libcurl 7.88 refuses a space in the fragment of an absolute URL even with
/// CURLU_URLENCODE (it encodes one elsewhere), so the fragment's spaces are encoded here.
std::string encodeFragmentSpaces(std::string_view text) {
    std::string result(text);
    const auto hash = result.find('#');
    if (hash == std::string::npos) return result;
    for (auto at = result.find(' ', hash); at != std::string::npos; at = result.find(' ', at + 3))
        result.replace(at, 1, "%20");
    return result;
}

/// A C string handed to curl ends at the first NUL, so text with one is refused rather
/// than silently truncated.
bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::optional<CurlURL> handleFor(std::string_view absolute) {
    if (hasNul(absolute)) return std::nullopt;
    auto handle = newHandle();
    const auto prepared = encodeFragmentSpaces(absolute);
    if (curl_url_set(handle.get(), CURLUPART_URL, prepared.c_str(), kParseFlags) != CURLUE_OK)
        return std::nullopt;
    return handle;
}

bool setPart(const CurlURL& handle, CURLUPart part, const std::optional<std::string>& value) {
    if (!value) return true;
    if (hasNul(*value)) return false;
    return curl_url_set(handle.get(), part, value->c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}

/// Reads the text and components of a parsed handle; absent when curl cannot produce the
/// full URL (e.g. a scheme that needs a host but has none).
std::optional<std::pair<std::string, URL::Components>> readHandle(const CurlURL& handle) {
    auto absolute = getPart(handle, CURLUPART_URL);
    auto scheme = getPart(handle, CURLUPART_SCHEME);
    if (!absolute || !scheme) return std::nullopt;
    URL::Components parts;
    parts.scheme = std::move(*scheme);
    parts.user = getPart(handle, CURLUPART_USER);
    parts.password = getPart(handle, CURLUPART_PASSWORD);
    parts.host = getPart(handle, CURLUPART_HOST);
    parts.port = portOf(handle);
    parts.path = getPart(handle, CURLUPART_PATH).value_or("");
    parts.query = getPart(handle, CURLUPART_QUERY);
    // curl reports "" for a lone "?" but leaves it out of the URL text; match the text.
    if (parts.query && parts.query->empty()) parts.query.reset();
    parts.fragment = getPart(handle, CURLUPART_FRAGMENT);
    return std::pair{std::move(*absolute), std::move(parts)};
}

/// "scheme://user:password@host:port" assembled by curl. The path, query and fragment are
/// appended as text by the caller: curl 7.88 lower-cases the hex of escapes in parts set
/// one by one, which would change their text.
std::optional<std::string> authorityText(const URL::Components& components) {
    auto handle = newHandle();
    const bool ok = setPart(handle, CURLUPART_SCHEME, components.scheme) &&
                    setPart(handle, CURLUPART_USER, components.user) &&
                    setPart(handle, CURLUPART_PASSWORD, components.password) &&
                    setPart(handle, CURLUPART_HOST, components.host) &&
                    setPart(handle, CURLUPART_PORT,
                            components.port ? std::optional(std::to_string(*components.port)) : std::nullopt);
    // An explicit root path: curl 7.88 writes "file://(nil)" for a file URL without one.
    if (!ok || !setPart(handle, CURLUPART_PATH, "/")) return std::nullopt;
    auto text = getPart(handle, CURLUPART_URL);
    if (!text || !text->ends_with('/')) return std::nullopt;
    text->pop_back();
    return text;
}

/// curl's text of a URL is not always read back as itself: a host written with escapes is
/// decoded but not then taken as an address ("hs:/333%3331661" gives host "333331661", which
/// read again is 19.222.60.205). Text with an escape is therefore read once more, from curl's
/// own text, so that a URL's text always reads back as the same URL.
bool mayNotSettle(std::string_view text) { return text.find('%') != std::string_view::npos; }

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
    auto first = parseOnce(text);
    if (!first || !mayNotSettle(text)) return first;
    return parseOnce(first->absolute_);
}

std::optional<URL> URL::parseOnce(std::string_view text) {
    const auto handle = handleFor(text);
    if (!handle) return std::nullopt;
    auto read = readHandle(*handle);
    if (!read) return std::nullopt;
    return URL(std::move(read->first), std::move(read->second));
}

std::optional<URL> URL::fromComponents(const Components& components) {
    // With an authority the path is empty or absolute, and parts cannot hold their own delimiters.
    if (!components.path.empty() && components.path.front() != '/') return std::nullopt;
    if (components.path.find_first_of("?#") != std::string::npos) return std::nullopt;
    if (components.query && components.query->find('#') != std::string::npos) return std::nullopt;
    auto text = authorityText(components);
    if (!text) return std::nullopt;
    *text += components.path;
    if (components.query) *text += "?" + *components.query;
    if (components.fragment) *text += "#" + *components.fragment;
    return parse(*text);
}

std::optional<URL> URL::resolve(std::string_view reference) const {
    if (hasNul(reference)) return std::nullopt;
    const auto base = handleFor(absolute_);
    if (!base) return std::nullopt;
    auto handle = duplicate(*base);
    if (reference.empty() || reference.front() == '#') {
        // curl 7.88 drops the base's last path segment for a bare fragment, so the fragment
        // (none for an empty reference) is put on the base's own text instead.
        if (curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) return std::nullopt;
        const auto text = getPart(handle, CURLUPART_URL);
        return text ? parse(*text + std::string(reference)) : std::nullopt;
    }
    const auto prepared = encodeFragmentSpaces(reference);
    if (curl_url_set(handle.get(), CURLUPART_URL, prepared.c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
    auto read = readHandle(handle);
    if (!read) return std::nullopt;
    if (mayNotSettle(reference)) return parseOnce(read->first);
    return URL(std::move(read->first), std::move(read->second));
}

std::string URL::percentDecoded(std::string_view text) {
    // curl measures a zero length with strlen, which would read past the view.
    if (text.empty()) return {};
    int length = 0;
    CurlString decoded(curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length));
    if (!decoded) throw std::bad_alloc();
    return std::string(decoded.get(), static_cast<std::size_t>(length));
}

std::string URL::decodedPath() const { return percentDecoded(parts_.path); }

}  // namespace mossferry
