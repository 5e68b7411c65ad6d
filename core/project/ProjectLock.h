#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <utility>

#include "core/common/UniqueFD.h"
#include "core/project/ProjectActivity.h"

namespace mossferry {

/// An exclusive advisory lock on one project folder, held from construction until destruction,
/// so that two processes (the desktop app, a terminal) never work on one project at once.
///
/// It is a `flock` on "<folder>/project.lock", opened close-on-exec so that no program this
/// process starts (Chromium) keeps it, and released by the kernel when the process ends, however
/// it ends. The holder writes its activity and process id into the file, so that a process it
/// refuses can say what holds the project, and empties it on release. The file itself stays:
/// deleting a lock file that others may have open would let two processes lock two different
/// files. `ProjectStore::load` reads only project.json and never sees it.
///
/// Who waits: when the holder is quick (a change or a removal), or has not yet written its
/// record, the constructor polls for up to `quickWait`; when the holder is a job, it throws
/// `ProjectBusyError` at once naming the job. The same rule applies whatever the caller's own
/// activity is, so a job started while a change is being saved waits that moment out. Waiters
/// poll, so they are not served in order: quick holders must stay quick.
///
/// A process holds at most one lock per project. A second acquisition in the same process
/// (any thread) is treated like one from another process, except that the error says so
/// (`ProjectBusyError::inThisProcess`); code that already holds the lock passes it on instead
/// (see `ProjectStore::update`). A process that forks without exec shares the lock with its
/// child until both have let it go.
class ProjectLock {
public:
    /// How long an acquisition waits for a quick holder before it gives up.
    static constexpr std::chrono::milliseconds quickWait{2000};

    /// Takes the lock on `folder` for `activity`. Throws `ProjectBusyError` as described above,
    /// `CancellationError` when `stop` is requested while it waits, and `FileError` when the
    /// lock file cannot be opened (the folder does not exist: the project was deleted). Never
    /// creates the folder.
    ProjectLock(std::filesystem::path folder, ProjectActivity activity, std::stop_token stop = {});
    ~ProjectLock() { release(); }
    /// A moved-from lock holds nothing.
    ProjectLock(ProjectLock&& other) noexcept;
    ProjectLock& operator=(ProjectLock&& other) noexcept;
    ProjectLock(const ProjectLock&) = delete;
    ProjectLock& operator=(const ProjectLock&) = delete;

    /// The project folder it locks.
    const std::filesystem::path& folder() const { return folder_; }
    ProjectActivity activity() const { return activity_; }
    /// False only after the lock was moved away.
    bool held() const { return static_cast<bool>(file_); }

    /// "<folder>/project.lock"
    static std::filesystem::path fileIn(const std::filesystem::path& folder);

private:
    void release() noexcept;

    std::filesystem::path folder_;
    ProjectActivity activity_;
    UniqueFD file_;
    std::pair<dev_t, ino_t> key_{};  ///< the lock file's identity in this process's registry
};

}  // namespace mossferry
