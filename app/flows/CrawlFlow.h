#pragma once
#include "app/flows/CrawlOptions.h"
#include "app/model/Job.h"
#include "core/common/UUID.h"

namespace mossferry {

/// The crawl of one project: platform, sitemap, every page with its tiles, every asset;
/// hands its captures, platform and assets to the model once at the end. The project stays
/// on its stage, so that what was captured is shown before the estimate. Each settled page is journalled in the project folder as
/// it completes, so that an interrupted crawl can be resumed; the journal goes once the
/// crawl is on disk, and the model hears whether one is left. Ends quietly when the project
/// is gone.
class CrawlFlow {
public:
    static constexpr const char* title = "Crawling site";

    explicit CrawlFlow(UUID id, CrawlOptions options = {}) : id_(id), options_(options) {}

    /// The crawl as the model's job.
    Job job() const;
    void run(JobContext& job) const;

private:
    UUID id_;
    CrawlOptions options_;
};

}  // namespace mossferry
