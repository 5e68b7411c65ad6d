#pragma once
#include <map>
#include <string>

#include "core/site/MigrationReport.h"

namespace mossferry {

/// The content check as one self-contained HTML file the owner can keep or send: the
/// summary, a chart of the text kept per page, a chart of each page's weight before and
/// after, and per page what is missing beside a thumbnail of the original. It makes no
/// request of any kind (styles, charts and images are all inside it) and follows the
/// reader's light or dark setting.
namespace MigrationReportHTML {

struct Context {
    std::string siteName;
    std::string sourceAddress;  ///< the original site's address, shown as text
    std::string madeAt;         ///< when the report was made, shown as written
    /// Page path → a JPEG thumbnail of the original page (its first screenshot tile, say).
    std::map<std::string, std::string> thumbnails;
    /// The audit's section (`AuditReport::html`), shown after the weight; empty without an audit.
    std::string auditSection{};
};

/// The whole document. Every text that comes from the site is escaped.
std::string render(const MigrationReport& report, const Context& context);

}  // namespace MigrationReportHTML

}  // namespace mossferry
