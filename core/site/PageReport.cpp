/*
 * Measures one rebuilt page against its captured original. Both HTML texts are parsed into
 * PageContent, the two results go through the text, link, image, form and head checks, and the
 * outcomes are gathered in one report beside the weights. The comparison starts from the same
 * report that a page without a rebuilt version gets, so path and original weight are set in one
 * place.
 */
#include "core/site/PageReport.h"

#include "core/site/ContentChecks.h"
#include "core/site/NewSiteAddresses.h"
#include "core/site/PageContent.h"
#include "core/site/TextCoverage.h"

namespace mossferry {

PageReport PageReport::notRebuilt(const PageCapture& original) {
    PageReport report;
    report.path = original.path;
    report.bytesBefore = original.transferBytes;
    report.requestsBefore = original.requestCount;
    return report;
}

PageReport PageReport::compare(const PageCapture& original, std::string_view assembledPage,
                               const LinkRewriter& rewriter,
                               const std::map<std::string, std::int64_t>& siteFileSizes) {
    const auto before = PageContent::parse(original.reducedHTML);
    const auto after = PageContent::parse(assembledPage);
    const NewSiteAddresses addresses(original.path);
    PageReport report = notRebuilt(original);
    report.rebuilt = true;
    const auto text = TextCoverage(after.text).of(ContentChecks::withoutInPageAnchorText(before, rewriter, addresses));
    report.textKept = text.kept;
    report.missingText = text.missingPassages;
    report.linksMissing = ContentChecks::linksMissing(before, after, rewriter, addresses);
    report.imagesMissing = ContentChecks::imagesMissing(before, after, rewriter, addresses);
    // The original's fields come from the capture, not from `before`, unlike its links and images.
    report.formsMissing = ContentChecks::formsMissing(original.forms, after.forms);
    report.headIssues = ContentChecks::headIssues(original, after);
    const auto weight = ContentChecks::weight(assembledPage.size(), after, addresses, siteFileSizes);
    report.bytesAfter = weight.bytes;
    report.requestsAfter = weight.requests;
    return report;
}

// A low textKept does not count by itself: 0.97 with all five lists empty gives false.
bool PageReport::hasFindings() const {
    return !missingText.empty() || !linksMissing.empty() || !imagesMissing.empty() || !formsMissing.empty() ||
           !headIssues.empty();
}

}  // namespace mossferry
