#pragma once

#include "app/flows/CrawlOptions.h"
#include "app/render/LoadMeasurer.h"

namespace mossferry {

/// How one audit runs.
struct AuditOptions {
    /// Pages audited at once, as pages of one browser, by the crawl's rule (1 to 8).
    int views = CrawlOptions::defaultViews;
    LoadMeasurer::Timing timing{};
};

}  // namespace mossferry
