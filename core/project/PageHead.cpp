/*
 * Finds meta tags by name and gathers the addresses of a page's images, using the tag lookup to
 * choose the sharing image before the icons are added.
 */
#include "core/project/PageHead.h"

#include <algorithm>
#include <cctype>

namespace mossferry {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values, which a plain char may hold for
               // non-ASCII bytes, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<std::string> PageHead::metaContent(std::string_view key) const {
    for (const auto& tag : meta)
        if (equalsIgnoringCase(tag.key, key)) return tag.content;
    return std::nullopt;
}

std::vector<std::string> PageHead::downloadAddresses() const {
    std::vector<std::string> addresses;
    // Skips an empty address, which is what a page without a sharing image yields, and keeps the
    // first of two equal ones, so the order stays that of discovery.
    auto add = [&](const std::string& address) {
        if (!address.empty() && std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    };
    add(metaContent("og:image").value_or(metaContent("twitter:image").value_or("")));
    for (const auto& icon : icons) add(icon.href);
    return addresses;
}

}  // namespace mossferry
