#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/model/BuildStatus.h"
#include "app/model/EstimateInfo.h"
#include "app/model/Job.h"
#include "app/model/ProjectFields.h"
#include "app/model/Stage.h"
#include "core/common/UUID.h"
#include "core/project/Project.h"
#include "core/project/ProjectStore.h"
#include "core/site/MigrationReport.h"

namespace mossferry {

/// What a flow may read of the model and tell it, and nothing more: the model implements it,
/// and a job's `JobContext` hands it to the flow's calls on the main thread. Main thread only.
class FlowSink {
public:
    virtual ~FlowSink() = default;

    /// The projects folder; fixed for the model's life.
    virtual const ProjectStore& store() const = 0;
    /// The project with that id where it lives, or null; valid until the next change.
    virtual const Project* find(const UUID& id) const = 0;
    /// A copy of the project with that id; absent when there is none.
    virtual std::optional<Project> project(const UUID& id) const = 0;
    /// The project's latest estimate, or null.
    virtual const EstimateInfo* estimateOf(const UUID& id) const = 0;
    /// The project's rebuild statuses by page key, or null before its first rebuild.
    virtual const std::map<std::string, BuildStatus>* buildStatusOf(const UUID& id) const = 0;
    /// The project's content check, or null when there is none.
    virtual const MigrationReport* report(const UUID& id) const = 0;

    /// Appends a timestamped line to the log; while a job runs, it belongs to its project.
    virtual void appendLog(const std::string& message) = 0;
    /// Appends a timestamped line to the project's log, whatever job runs.
    virtual void appendLog(const UUID& project, const std::string& message) = 0;
    /// Shows `message` as the alert, or dismisses it.
    virtual void setErrorMessage(std::optional<std::string> message) = 0;
    /// Changes the project with `mutation` (which touches only `fields`) and writes it; runs
    /// `mutation` once more on the writer's thread, so it must own what it captures. False
    /// when no project has that id.
    virtual bool update(const UUID& id, ProjectFields fields, std::function<void(Project&)> mutation) = 0;
    virtual void setStage(const UUID& id, Stage stage) = 0;
    virtual void setEstimate(const UUID& id, std::optional<EstimateInfo> estimate) = 0;
    /// Replaces all of the project's rebuild statuses.
    virtual void setBuildStatus(const UUID& id, std::map<std::string, BuildStatus> statuses) = 0;
    /// Sets one page's rebuild status; nothing is announced when it is unchanged.
    virtual void setBuildStatus(const UUID& id, const std::string& key, BuildStatus status) = 0;
    /// Keeps `report` as the project's content check, or forgets it.
    virtual void setReport(const UUID& id, std::optional<MigrationReport> report) = 0;
    /// How many captured pages the project's crawl journal holds; 0 when there is none.
    virtual void setInterruptedCrawl(const UUID& id, std::int64_t capturedPages) = 0;
    /// Asks the preview to load the rebuilt pages again.
    virtual void raisePreviewReload() = 0;
    /// Starts `job` as the single job; false, doing nothing, while another job runs.
    virtual bool runJob(Job job, JobEnded onEnd) = 0;
};

}  // namespace mossferry
