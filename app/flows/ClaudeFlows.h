#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/model/AppModelOptions.h"
#include "app/model/EstimateInfo.h"
#include "core/claude/ClaudeClient.h"
#include "core/claude/ClaudeRequest.h"
#include "core/project/Project.h"
#include "core/project/ProjectStore.h"

namespace mossferry {

class JobContext;

/// What the three flows that call Claude (estimate, rebuild, revise) share.
namespace ClaudeFlows {

/// `maxTokens` of every generation call (design, page, revision).
inline constexpr std::int64_t maxTokens = 64000;

/// The Claude client of one job, with the Anthropic key read afresh; throws the missing-key
/// `ClaudeError` when no key (or an empty one) is stored.
ClaudeClient makeClient(const AppModelOptions& options);

/// The first capture at "/", else the first capture; none for a project without captures.
const PageCapture* homePage(const Project& project);
/// Captures by path; when two share a path, the first wins.
std::map<std::string, const PageCapture*> capturesByPath(const Project& project);

ClaudeRequest designRequest(const Project& project, const ProjectStore& store, const PageCapture& home);
ClaudeRequest pageRequest(const Project& project, const ProjectStore& store, const PageCapture& page,
                          const DesignSystem& design);

/// The project, its store and its estimate as they are now.
struct Snapshot {
    std::optional<Project> project;
    ProjectStore store;
    std::optional<EstimateInfo> estimate;
};
/// Reads the snapshot on the main thread.
Snapshot snapshot(JobContext& job, const UUID& id);

}  // namespace ClaudeFlows

}  // namespace mossferry
