#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/BackgroundQueue.h"
#include "core/common/UUID.h"
#include "core/project/ProjectStore.h"

namespace mossferry {

/// The log, split by whom each line is about: the app's own lines (of no project), kept while
/// it runs, and each project's lines, kept in the project's folder so that a restart, or
/// another process that worked on the project, finds them. Each keeps its last `limit`
/// lines. A line is scrubbed of anything that looks like a key or token before it is kept.
/// Lives on the main thread; the files are written on a thread of its own, each write
/// replacing the file whole.
class ProjectLog {
public:
    static constexpr std::size_t limit = 500;
    /// Hears, on the writer's thread, that a project's log could not be written and why.
    using WriteFailed = std::function<void(const UUID&, const std::string&)>;

    ProjectLog(ProjectStore store, WriteFailed writeFailed);
    /// Finishes every write asked for so far.
    ~ProjectLog() = default;
    ProjectLog(const ProjectLog&) = delete;
    ProjectLog& operator=(const ProjectLog&) = delete;

    /// Every line of this run, whoever it is about.
    const std::vector<std::string>& runLines() const { return runLines_; }
    /// The lines of no project.
    const std::vector<std::string>& appLines() const { return appLines_; }
    /// The project's lines, read from its folder the first time they are asked for.
    const std::vector<std::string>& linesOf(const UUID& id) const;
    /// Keeps `line`, scrubbed, as the project's (and writes its log) or as the app's own.
    void append(const std::optional<UUID>& project, const std::string& line);
    /// Drops the lines kept in memory for a project that left the list; its file goes with
    /// its folder.
    void forget(const UUID& id) { projectLines_.erase(id); }
    /// Waits until every write asked for so far is done.
    void waitUntilWritten() { writer_.waitUntilDone(); }

    /// Where a project's log is kept.
    static std::filesystem::path location(const ProjectStore& store, const UUID& id);
    /// `line` with every run that looks like an API key, a token or a password replaced
    /// by "[hidden]".
    static std::string scrubbed(const std::string& line);

private:
    static void keepLast(std::vector<std::string>& lines);

    ProjectStore store_;
    WriteFailed writeFailed_;
    std::vector<std::string> runLines_;
    std::vector<std::string> appLines_;
    mutable std::map<UUID, std::vector<std::string>> projectLines_;
    BackgroundQueue writer_;  // last: its pending writes finish before the state above goes
};

}  // namespace mossferry
