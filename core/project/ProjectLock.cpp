#include "core/project/ProjectLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/common/FileSystem.h"
#include "core/net/Sleeper.h"
#include "core/project/ProjectBusyError.h"
#include "core/project/ProjectLockHolder.h"

namespace mossferry {

namespace fs = std::filesystem;
using FileSystem::fileError;
using FileKey = std::pair<dev_t, ino_t>;

namespace {

constexpr std::chrono::milliseconds pollInterval{10};

/// The locks this process holds, by lock file. flock alone would refuse a second acquisition
/// in the same process as if another process held it, naming our own pid; this tells the two
/// apart. Its mutex also makes each attempt and each release one step for the other threads.
struct HeldLocks {
    std::mutex mutex;
    std::map<FileKey, ProjectActivity> activities;
};

HeldLocks& heldLocks() {
    static HeldLocks held;
    return held;
}

FileKey keyOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

bool isAlive(int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

/// The holder the lock file names; absent while a new holder has yet to write its record, or
/// when the one named is gone (its record outlived a crash).
std::optional<ProjectLockHolder> recordIn(int fd) {
    char buffer[256];
    const ssize_t count = ::pread(fd, buffer, sizeof buffer, 0);
    if (count <= 0) return std::nullopt;
    auto holder = ProjectLockHolder::decode(std::string_view(buffer, static_cast<std::size_t>(count)));
    if (holder && (holder->pid == ::getpid() || !isAlive(holder->pid))) return std::nullopt;
    return holder;
}

/// A record that cannot be written leaves the lock held; refused processes then only say
/// that the project is busy.
void writeRecord(int fd, ProjectActivity activity) {
    const std::string record = ProjectLockHolder{activity, ::getpid()}.encoded();
    if (::ftruncate(fd, 0) != 0) return;
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, record.data(), record.size(), 0);
}

struct Taken {
    UniqueFD file;
    FileKey key;
};

struct Refused {
    std::optional<ProjectLockHolder> holder;
    bool inThisProcess = false;
};

/// One try at the lock, without waiting.
std::variant<Taken, Refused> attempt(const fs::path& path, ProjectActivity activity) {
    auto& held = heldLocks();
    std::lock_guard guard(held.mutex);
    for (;;) {
        UniqueFD file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
        struct stat info {};
        if (!file || ::fstat(file.get(), &info) != 0) throw fileError("lock", path, errno);
        const FileKey key = keyOf(info);
        if (auto own = held.activities.find(key); own != held.activities.end())
            return Refused{ProjectLockHolder{own->second, ::getpid()}, true};
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return Refused{recordIn(file.get())};
            if (errno == EINTR) continue;
            throw fileError("lock", path, errno);
        }
        // The file we locked may have been deleted with its folder, or replaced, while we
        // opened it; only the file now at the path counts.
        struct stat now {};
        if (::stat(path.c_str(), &now) != 0 || keyOf(now) != key) continue;
        writeRecord(file.get(), activity);
        held.activities.emplace(key, activity);
        return Taken{std::move(file), key};
    }
}

}  // namespace

fs::path ProjectLock::fileIn(const fs::path& folder) { return folder / "project.lock"; }

ProjectLock::ProjectLock(fs::path folder, ProjectActivity activity, std::stop_token stop)
    : folder_(std::move(folder)), activity_(activity) {
    const fs::path path = fileIn(folder_);
    const auto deadline = std::chrono::steady_clock::now() + quickWait;
    for (;;) {
        auto outcome = attempt(path, activity);
        if (auto* taken = std::get_if<Taken>(&outcome)) {
            file_ = std::move(taken->file);
            key_ = taken->key;
            return;
        }
        const auto& refused = std::get<Refused>(outcome);
        const bool quick = !refused.holder || ProjectActivities::isQuick(refused.holder->activity);
        if (!quick || std::chrono::steady_clock::now() >= deadline)
            throw ProjectBusyError(refused.holder, refused.inThisProcess);
        MonotonicSleeper().pause(pollInterval, stop);
    }
}

ProjectLock::ProjectLock(ProjectLock&& other) noexcept
    : folder_(std::move(other.folder_)),
      activity_(other.activity_),
      file_(std::move(other.file_)),
      key_(other.key_) {}

ProjectLock& ProjectLock::operator=(ProjectLock&& other) noexcept {
    if (this != &other) {
        release();
        folder_ = std::move(other.folder_);
        activity_ = other.activity_;
        file_ = std::move(other.file_);
        key_ = other.key_;
    }
    return *this;
}

void ProjectLock::release() noexcept {
    if (!file_) return;
    auto& held = heldLocks();
    std::lock_guard guard(held.mutex);
    // An empty record until the next holder writes its own.
    [[maybe_unused]] const int cleared = ::ftruncate(file_.get(), 0);
    held.activities.erase(key_);
    file_.reset();  // closing our only descriptor lets the flock go
}

}  // namespace mossferry
