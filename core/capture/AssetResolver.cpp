/*
 * Works out where a fetched file goes below "/assets/" from its address, content type and bytes.
 * `fileName` splits the address into a stem and an extension; `localPath` joins them to a hash of
 * the address, while `storedPath` hands them to `contentPath`, which hashes the bytes instead.
 * `originalURL` stands apart and rewrites an address through the builder rules. The only state
 * kept between calls is the content type table.
 */
#include "core/capture/AssetResolver.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <vector>

#include "core/common/Error.h"
#include "core/common/Text.h"
#include "core/net/URLNormalizer.h"
#include "core/project/SiteBuilder.h"

namespace mossferry::AssetResolver {

namespace {

// Gives the 10 hex digits of `localPath`. Another value would no longer reproduce the paths that
// stored projects hold.
constexpr std::size_t kHashBytes = 5;
// Gives 16 hex digits. `isContentPath` expects exactly twice this number, so paths made with
// another value would stop being recognised.
constexpr std::size_t kContentHashBytes = 8;
constexpr std::size_t kMaxNameLength = 40;
constexpr std::size_t kMaxPlainExtensionLength = 5;

std::string asciiLowercased(std::string_view text) {
    std::string result(text);
    // The lambda takes an unsigned char because `std::tolower` is undefined for negative values,
    // which a plain char above 127 can be.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

/// The first `bytes` bytes of the text's SHA-256, as lower-case hex digits.
std::string hashPrefix(std::string_view text, std::size_t bytes = kHashBytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // The length check keeps the loop below from reading digest bytes that were never filled in.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
        length < bytes)
        throw Error("Couldn't compute a SHA-256 digest.");
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < bytes; ++i) {
        // The high four bits come first, so the byte 0x3F becomes "3f".
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0F];
    }
    return hex;
}

/// The decoded last path component, a trailing "/" ignored. Taken from the encoded path so
/// that an escaped "/" stays inside the component.
std::string lastPathComponent(const URL& url) {
    // "/files/menu.pdf/" gives "menu.pdf". The size check keeps a lone "/", which then gives an
    // empty component.
    std::string_view path = url.path();
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return URL::percentDecoded(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

/// The text after the final "."; a leading dot (".htaccess") starts no extension.
std::size_t extensionDot(std::string_view component) {
    // The result is the position of the dot, not the text: "a.tar.gz" gives 5. Without an
    // extension it is npos, which `fileName` relies on to keep the whole component as the stem.
    const auto dot = component.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

// May return an empty string, so each caller has to deal with that. The length is counted in
// bytes: if byte 40 of a longer name is a dash, 39 bytes remain.
std::string readableName(std::string_view stem) {
    std::string name = URLNormalizer::sanitizedFileName(stem);
    if (name.size() > kMaxNameLength) {
        name.resize(kMaxNameLength);
        // A cut between two words leaves no dash dangling.
        while (!name.empty() && name.back() == '-') name.pop_back();
    }
    return name;
}

/// Only letters and digits make a usable extension: an escaped "/" or ".." in a crafted
/// address must never reach the file name.
bool isPlainExtension(std::string_view ext) {
    // An empty text passes, so callers test for emptiness separately.
    return std::all_of(ext.begin(), ext.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

/// The media type is the first non-empty piece between ";"s, its parameters ignored.
std::optional<std::string> extensionForContentType(std::string_view contentType) {
    // For "image/png;q=1" the start is 0 and the next ";" is at 9, which cuts out "image/png".
    // With no further ";" the count becomes huge and `substr` stops at the end of the text.
    const auto start = contentType.find_first_not_of(';');
    if (start == std::string_view::npos) return std::nullopt;
    const auto type = trimmedSpacesAndTabs(contentType.substr(start, contentType.find(';', start) - start));
    const auto& table = extensionsByContentType();
    const auto found = table.find(type);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& extensionsByContentType() {
    // Initialisation of a local static is thread-safe, which matters because download workers get
    // here at the same time. `std::less<>` lets a string_view be looked up without building a
    // string.
    static const std::map<std::string, std::string, std::less<>> table = {
        {"image/jpeg", "jpg"}, {"image/png", "png"},   {"image/gif", "gif"},   {"image/webp", "webp"},
        {"image/svg+xml", "svg"}, {"image/avif", "avif"}, {"video/mp4", "mp4"}, {"application/pdf", "pdf"},
        // The documents, archives and recordings a site links to.
        {"application/msword", "doc"},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
        {"application/vnd.ms-excel", "xls"},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
        {"application/vnd.ms-powerpoint", "ppt"},
        {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
        {"application/vnd.oasis.opendocument.text", "odt"},
        {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
        {"application/vnd.oasis.opendocument.presentation", "odp"},
        {"application/rtf", "rtf"}, {"application/zip", "zip"}, {"application/x-zip-compressed", "zip"},
        {"application/epub+zip", "epub"}, {"text/plain", "txt"}, {"text/csv", "csv"},
        {"audio/mpeg", "mp3"}, {"audio/mp4", "m4a"}, {"audio/wav", "wav"}, {"audio/x-wav", "wav"},
        {"audio/ogg", "ogg"}, {"video/webm", "webm"}, {"video/quicktime", "mov"},
    };
    return table;
}

URL originalURL(const URL& url) {
    if (!url.host()) return url;
    URL::Components parts = url.components();
    const auto original = SiteBuilders::originalImage(asciiLowercased(*url.host()), parts.path);
    // Callers compare the result with `url` to see whether there is a second address to try, so an
    // address no rule covers must come back equal.
    if (!original) return url;
    parts.path = original->path;
    parts.query = original->query;
    auto rebuilt = URL::fromComponents(parts);
    return rebuilt ? *rebuilt : url;
}

// "/a/My%20Photo.JPEG" gives the component "My Photo.JPEG" with its dot at 8, hence the stem "My
// Photo" and the extension "jpg".
FileName fileName(const URL& url, const std::optional<std::string>& contentType) {
    const std::string component = lastPathComponent(url);
    const auto dot = extensionDot(component);
    std::string ext = dot == std::string::npos ? std::string() : Text::lowercased(component.substr(dot + 1));
    if (!isPlainExtension(ext)) ext.clear();
    // An extension of up to 5 characters wins over the content type. A longer one, such as the
    // "original" of "photo.original", yields to a mapped type but stays when there is no mapping;
    // the stem is "photo" either way.
    if (contentType && (ext.empty() || ext.size() > kMaxPlainExtensionLength)) {
        if (auto mapped = extensionForContentType(*contentType)) ext = *mapped;
    }
    if (ext == "jpeg" || ext.empty()) ext = "jpg";
    return {component.substr(0, dot), ext};
}

// The whole address is hashed, query included, so addresses that differ only in their query get
// different paths.
std::string localPath(const URL& url, const std::optional<std::string>& contentType) {
    const auto file = fileName(url, contentType);
    const std::string name = readableName(file.stem);
    return "/assets/" + hashPrefix(url.absoluteString()) + (name.empty() ? "" : "-" + name) + "." + file.ext;
}

// The bytes decide the folder and the address only the file name: equal bytes under two names
// share a folder but have two paths.
std::string storedPath(std::string_view bytes, const URL& url, const std::optional<std::string>& contentType) {
    const auto file = fileName(url, contentType);
    return contentPath(bytes, file.stem, file.ext);
}

std::string contentPath(std::string_view bytes, std::string_view name, std::string_view ext) {
    std::string readable = readableName(name);
    if (readable.empty()) readable = "file";
    std::string extension = Text::lowercased(std::string(ext));
    // The extension is checked again because callers may pass any text. Unlike `fileName`, this
    // turns one of six or more characters into "jpg" and leaves "jpeg" as it is.
    if (extension.empty() || extension.size() > kMaxPlainExtensionLength || !isPlainExtension(extension))
        extension = "jpg";
    return "/assets/" + hashPrefix(bytes, kContentHashBytes) + "/" + readable + "." + extension;
}

bool isContentPath(std::string_view sitePath) {
    static constexpr std::string_view prefix = "/assets/";
    if (!sitePath.starts_with(prefix)) return false;
    const auto rest = sitePath.substr(prefix.size());
    const auto slash = rest.find('/');
    // Also rejects a path without a second "/", since npos is not 16.
    if (slash != 2 * kContentHashBytes) return false;
    const auto file = rest.substr(slash + 1);
    // Upper-case digits are refused because `hashPrefix` writes lower case only. The file part
    // must be a single non-empty segment; its extension is not looked at.
    return std::all_of(rest.begin(), rest.begin() + slash, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c)); }) &&
           !file.empty() && file.find('/') == std::string_view::npos;
}

}  // namespace mossferry::AssetResolver
