#pragma once
#include <string>

#include "core/site/MigrationReport.h"

namespace mossferry {

/// The content check as text for a terminal: a table of the pages, then the summary.
namespace MigrationReportText {

/// A header line and one line per page (the rebuilt ones worst first, then those not
/// rebuilt): path, text kept, links, images and forms missing, links to pages not migrated,
/// weight before and after, and the head's issues. Columns are padded with spaces, counted
/// in code points; a path longer than 48 is cut with "…".
std::string table(const MigrationReport& report);
/// A blank line, then the pages, the text kept, what is missing, the weight, the pages not
/// migrated with the pages that link to them, and the addresses that did not answer; each on
/// its own line, those that have nothing to say left out.
std::string summary(const MigrationReport& report);

}  // namespace MigrationReportText

}  // namespace mossferry
