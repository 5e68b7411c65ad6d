/*
 * Finds the content type for a file path: the extension is cut from the last path component,
 * lower-cased and looked up in a constant table, with a generic binary type when the lookup fails.
 * `forPath` chains the two other public functions. The table is built on the first lookup and not
 * changed afterwards.
 */
#include "core/site/ContentType.h"

#include <functional>
#include <map>

namespace mossferry::ContentType {
namespace {

// Keys must be lower case and without the dot, because the lookup lower-cases the extension but
// not the keys.
const std::map<std::string, std::string, std::less<>>& typesByExtension() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"html", "text/html"},
        {"css", "text/css"},
        {"js", "application/javascript"},
        {"json", "application/json"},
        {"xml", "application/xml"},
        {"txt", "text/plain"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"ico", "image/x-icon"},
        {"pdf", "application/pdf"},
        {"mp4", "video/mp4"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
    };
    return table;
}

// Only ASCII letters matter here: every key of the table is ASCII.
std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace

std::string forExtension(std::string_view extension) {
    const auto& table = typesByExtension();
    const auto found = table.find(asciiLower(extension));
    return found == table.end() ? std::string("application/octet-stream") : found->second;
}

// "a/b.tar.gz" gives "gz", and "dir.v2/readme" gives nothing, as dots before the last slash do not
// count. The result is a view into `path`.
std::string_view extensionOf(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string forPath(std::string_view path) { return forExtension(extensionOf(path)); }

}  // namespace mossferry::ContentType
