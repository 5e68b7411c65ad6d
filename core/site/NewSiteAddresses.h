#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/net/URL.h"

namespace mossferry {

/// Where the addresses written in one page of the new site lead, so that two ways of writing
/// the same target compare equal ("/about", "about/", "/about/index.html#team").
class NewSiteAddresses {
public:
    /// For the page at `pagePath` ("/", "/about"); relative addresses resolve against the
    /// page's folder, where its index file lives.
    explicit NewSiteAddresses(std::string_view pagePath);

    /// Equal for addresses that lead to the same page or file: for the new site, its decoded
    /// path without a trailing "/" or "index.html"; for another http(s) site, the lower-case
    /// scheme and host, the path without a trailing "/" and the query; for any other scheme
    /// ("mailto:"), the lower-cased address. Fragments never count; a bare fragment leads to
    /// the page itself. An address that does not parse is its own key, trimmed.
    std::string destination(std::string_view address) const;

    /// The site-relative file ("assets/a.jpg", "site.css") a browser fetches for `address`;
    /// absent when it leads elsewhere than the new site.
    std::optional<std::string> localFile(std::string_view address) const;

    /// The key `destination` gives the page itself.
    const std::string& pageDestination() const { return pageKey_; }

private:
    std::optional<URL> resolved(std::string_view address) const;
    bool isOnSite(const URL& url) const;

    URL base_;
    std::string pageKey_;
};

}  // namespace mossferry
