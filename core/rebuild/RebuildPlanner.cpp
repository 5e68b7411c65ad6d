#include "core/rebuild/RebuildPlanner.h"

#include <set>

namespace mossferry::RebuildPlanner {

namespace {

bool isCurrent(const PageCapture& capture, const std::map<std::string, BuiltPage>& built) {
    auto found = built.find(capture.path);
    // The capture's hash is never empty, so an empty source hash never matches.
    return found != built.end() && found->second.sourceHash == capture.contentHash();
}

}  // namespace

RebuildPlan plan(const std::vector<PageCapture>& captures,
                 const std::map<std::string, BuiltPage>& built, bool hasDesign, bool forceAll) {
    RebuildPlan result;
    std::set<std::string> captured;
    for (const auto& capture : captures) {
        captured.insert(capture.path);
        if (!forceAll && isCurrent(capture, built))
            result.unchanged.push_back(capture.path);
        else
            result.toBuild.push_back(capture.path);
    }
    // std::map keys come in byte order, which for UTF-8 is code-point order.
    for (const auto& [path, page] : built)
        if (!captured.contains(path)) result.removed.push_back(path);
    result.needsDesign = !hasDesign || forceAll;
    return result;
}

}  // namespace mossferry::RebuildPlanner
