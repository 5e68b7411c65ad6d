#pragma once
#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mossferry {

/// An absolute URL, parsed once by libcurl's URL API (RFC 3986), with its components kept
/// beside its text. Two URLs are equal when their absolute strings are equal.
class URL {
public:
    struct Components {
        std::string scheme;
        std::optional<std::string> user;
        std::optional<std::string> password;
        std::optional<std::string> host;  ///< as written in the URL (percent-encoded form)
        std::optional<int> port;
        std::string path;  ///< percent-encoded, exactly as written; may be empty
        std::optional<std::string> query;
        std::optional<std::string> fragment;
        bool operator==(const Components&) const = default;
    };

    /// An absolute URL of any scheme; absent when `text` is not one.
    static std::optional<URL> parse(std::string_view text);
    /// Rebuilds a URL from components; absent when they do not form a valid URL.
    static std::optional<URL> fromComponents(const Components& components);

    /// `text` with its percent escapes resolved (bytes; malformed escapes stay as written).
    static std::string percentDecoded(std::string_view text);

    /// Resolves `reference` (absolute, scheme-relative, path, query or bare fragment)
    /// against this URL as its base, removing dot segments as RFC 3986 does.
    std::optional<URL> resolve(std::string_view reference) const;

    const std::string& absoluteString() const { return absolute_; }
    const Components& components() const { return parts_; }
    const std::string& scheme() const { return parts_.scheme; }
    const std::optional<std::string>& user() const { return parts_.user; }
    const std::optional<std::string>& password() const { return parts_.password; }
    const std::optional<std::string>& host() const { return parts_.host; }
    std::optional<int> port() const { return parts_.port; }
    const std::string& path() const { return parts_.path; }
    /// The path with percent escapes resolved (bytes, malformed escapes kept as written);
    /// "" only when the path is empty (libcurl writes "/" for an http(s) URL without one).
    std::string decodedPath() const;
    const std::optional<std::string>& query() const { return parts_.query; }
    const std::optional<std::string>& fragment() const { return parts_.fragment; }

    bool operator==(const URL& other) const { return absolute_ == other.absolute_; }
    std::strong_ordering operator<=>(const URL& other) const { return absolute_ <=> other.absolute_; }

private:
    /// One reading of `text` by curl, whose own text may read back as another URL.
    static std::optional<URL> parseOnce(std::string_view text);
    URL(std::string absolute, Components parts)
        : absolute_(std::move(absolute)), parts_(std::move(parts)) {}
    std::string absolute_;
    Components parts_;
};

}  // namespace mossferry

template <>
struct std::hash<mossferry::URL> {
    std::size_t operator()(const mossferry::URL& url) const noexcept {
        return std::hash<std::string>{}(url.absoluteString());
    }
};
