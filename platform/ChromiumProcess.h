#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/UniqueFD.h"

namespace mossferry {

/// One browser child process in its own process group, with the DevTools pipe on its
/// descriptors 3 (commands in) and 4 (messages out) and a private profile folder named after
/// this program's process id, which also holds the browser's temporary folder. Ending it
/// (`terminate` or the destructor) leaves neither a process nor the folder behind; folders
/// that killed runs left, their temporary files with them, are removed at the next start.
class ChromiumProcess {
public:
    /// Creates a fresh profile folder and starts `executable` with `arguments` plus
    /// `--user-data-dir` of that folder. Throws `AppError` when either fails.
    ChromiumProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments);
    ~ChromiumProcess();
    ChromiumProcess(const ChromiumProcess&) = delete;
    ChromiumProcess& operator=(const ChromiumProcess&) = delete;

    /// Our end of the child's descriptor 3; taken once.
    UniqueFD takeCommandWriter() { return std::move(commandWriter_); }
    /// Our end of the child's descriptor 4; taken once.
    UniqueFD takeMessageReader() { return std::move(messageReader_); }

    pid_t pid() const { return pid_; }
    const std::filesystem::path& profileFolder() const { return profile_; }

    /// Gives the process `grace` to exit by itself, then ends it with SIGTERM and, if it still
    /// runs, SIGKILL; reaps it, ends what is left of its process group and removes the profile
    /// folder. Safe to call more than once.
    void terminate(std::chrono::milliseconds grace);

    /// The full path of `name` found in one of the folders of PATH (a name with a "/" is taken
    /// as a path); absent when there is no such executable file.
    static std::optional<std::filesystem::path> findExecutable(std::string_view name);
    /// Removes the profile folders in `folder` whose owning process no longer exists, such as
    /// those a killed run left behind. Folders of running owners, of other users, and entries
    /// not named like a profile folder are left alone. Never throws.
    static void removeAbandonedProfiles(const std::filesystem::path& folder);
    /// Whether a process of the process group `group` still runs (zombies do not count).
    static bool groupHasLiveProcess(pid_t group);

private:
    void spawn(const std::filesystem::path& executable, std::vector<std::string> arguments);
    bool waitForExit(std::chrono::milliseconds limit);
    void endProcessGroup();

    std::filesystem::path profile_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool ended_ = false;
    UniqueFD commandWriter_;
    UniqueFD messageReader_;
};

}  // namespace mossferry
