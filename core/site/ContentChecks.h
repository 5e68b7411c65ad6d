#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/project/Project.h"
#include "core/site/LinkRewriter.h"
#include "core/site/NewSiteAddresses.h"
#include "core/site/PageContent.h"
#include "core/site/PageReport.h"

namespace mossferry {

/// The checks of one original page against its rebuilt page, beside the text.
namespace ContentChecks {

/// Whether a link's destination (`NewSiteAddresses::destination`) is the page itself: a skip
/// link, a "back to top", a script.
bool isInPage(const std::string& destination, const NewSiteAddresses& addresses);

/// The page's text without the text of its links to a place in the page itself (a fragment
/// of the page, or a script): the builder's "Skip to content" and "Back to top" are its own
/// navigation, not content the new page must carry. A plain link to the page (its own item
/// in the menu) keeps its text.
std::string withoutInPageAnchorText(const PageContent& page, const LinkRewriter& rewriter,
                                    const NewSiteAddresses& addresses);

/// Links of the original (its reduced content's a[href]) whose target, mapped as the link
/// rewriter maps it, no link of the rebuilt page reaches; links to the page itself (a skip
/// link, say) and script links do not count. Original addresses, each once, in page order.
std::vector<std::string> linksMissing(const PageContent& original, const PageContent& rebuilt,
                                      const LinkRewriter& rewriter, const NewSiteAddresses& addresses);

/// Images of the original (its reduced content's img src) that the rebuilt page shows
/// neither at the downloaded copy's local path nor at the original address. Original
/// addresses, each once, in page order.
std::vector<std::string> imagesMissing(const PageContent& original, const PageContent& rebuilt,
                                       const LinkRewriter& rewriter, const NewSiteAddresses& addresses);

/// Captured forms whose named fields no single form of the rebuilt page holds all of. A
/// field is found by a control whose name, label, placeholder or aria-label matches its name
/// or label, ignoring case, punctuation and spacing ("first_name" finds "First name").
std::vector<MissingForm> formsMissing(const std::vector<CapturedForm>& original,
                                      const std::vector<PageContent::Form>& rebuilt);

/// Short sentences about the rebuilt page's head: a title that is empty or leaves out the
/// original title's main words (words of three or more letters that are not filler such as
/// "the" or "home"), a missing meta description where the original had one, and not exactly
/// one h1.
std::vector<std::string> headIssues(const PageCapture& original, const PageContent& rebuilt);

struct Weight {
    std::int64_t bytes = 0;
    std::int64_t requests = 0;
    bool operator==(const Weight&) const = default;
};

/// The page's bytes and requests on the new site: the HTML itself plus each stylesheet,
/// script and image it fetches from the site (each file once). Files of other hosts are left
/// out, as their size is unknown; a local file missing from `siteFileSizes` adds a request
/// but no bytes.
Weight weight(std::size_t htmlBytes, const PageContent& rebuilt, const NewSiteAddresses& addresses,
              const std::map<std::string, std::int64_t>& siteFileSizes);

}  // namespace ContentChecks

}  // namespace mossferry
