#pragma once
#include <map>
#include <string>

#include "core/common/JSONValue.h"
#include "core/site/AuditSummary.h"

namespace mossferry {

/// The audit's part of the report, in its three forms: the table's rows, the JSON fields and
/// the HTML section.
namespace AuditReport {

/// A table of the audited pages, worst first (the heaviest after against before): path,
/// phone weight, LCP and accessibility issues before → after, and the phone likeness; a page
/// whose capture or rebuilt page changed since is marked "(stale)". Then the verdict.
std::string table(const AuditSummary& summary);

/// {"sentence", "phoneBytesBefore", …, "pages": [{"path", "phoneBytesBefore", …}]}.
JSONValue encoded(const AuditSummary& summary);

/// The HTML section: charts of phone weight, LCP and accessibility issues per page, worst
/// first (inline SVG), then the first screens of both sides at a phone's and a desktop's size.
/// `screens` maps a page path and a viewport ("/about phone") to the original's and the
/// rebuilt page's JPEGs; a missing one is left out. Every text from the site is escaped.
struct Screens {
    std::string original, rebuilt;  ///< JPEG bytes; empty when none
};
std::string html(const AuditSummary& summary, const std::map<std::string, Screens>& screens);

/// The pages in the order the report shows them: most heavier than before first.
std::vector<const AuditedPage*> worstFirst(const AuditSummary& summary);

}  // namespace AuditReport

}  // namespace mossferry
