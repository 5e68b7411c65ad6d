#include "app/model/ProjectDifference.h"

#include <tuple>

namespace mossferry {

ProjectFields differingFields(const Project& a, const Project& b) {
    ProjectFields fields;
    const auto mark = [&](ProjectField field, bool differs) {
        if (differs) fields = fields | field;
    };
    mark(ProjectField::identity,
         std::tie(a.displayName, a.sourceURL, a.createdAt, a.ownershipConfirmed) !=
             std::tie(b.displayName, b.sourceURL, b.createdAt, b.ownershipConfirmed));
    mark(ProjectField::pageLimit, a.pageLimit != b.pageLimit);
    mark(ProjectField::platform, a.platform != b.platform);
    mark(ProjectField::captures, a.captures != b.captures || a.pagesOverLimit != b.pagesOverLimit);
    mark(ProjectField::assets, a.assetMap != b.assetMap || a.failedAssets != b.failedAssets);
    mark(ProjectField::design, a.design != b.design);
    mark(ProjectField::builtPages, a.builtPages != b.builtPages);
    mark(ProjectField::usage, a.totalUsage != b.totalUsage || a.batchUsage != b.batchUsage);
    mark(ProjectField::pendingBatches, a.pendingBatches != b.pendingBatches);
    mark(ProjectField::pagesProjectName, a.pagesProjectName != b.pagesProjectName);
    mark(ProjectField::contact, a.contactTo != b.contactTo || a.contactFrom != b.contactFrom);
    mark(ProjectField::deployment,
         a.lastDeploymentURL != b.lastDeploymentURL || a.productionURL != b.productionURL);
    return fields;
}

}  // namespace mossferry
