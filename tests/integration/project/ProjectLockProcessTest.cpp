// Two processes on one project: the lock between them, and read-modify-writes that never lose
// each other's changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/common/UniqueFD.h"
#include "core/project/ProjectBusyError.h"
#include "core/project/ProjectStore.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes the line and its newline in one write on an O_APPEND descriptor, so entries from parent
// and child stay whole and stand in the order they were made. On failure it ends whichever process
// called it with status 3, skipping destructors and exit handlers.
void appendEvent(const fs::path& events, const std::string& line) {
    UniqueFD file(::open(events.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    const std::string text = line + "\n";
    if (!file || ::write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        _exit(3);
}

/// Waits for `pid` to end; its exit status, or 128 + signal.
int reap(pid_t pid) {
    int status = 0;
    // Blocks until the process ends. A pid can be reaped once only, so a second call for the same
    // child gives -1.
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// A child process that takes a project's lock and holds it until told to let go (it then
/// writes "holder releases" to `events` a moment later, and releases) or until it is killed.
class LockHolder {
public:
    // One pipe runs from child to parent to report the lock, the other from parent to child to
    // order the release. If either cannot be made, nothing is forked, pid_ stays -1 and holding()
    // is false.
    LockHolder(const fs::path& folder, ProjectActivity activity, const fs::path& events = {}) {
        int ready[2], command[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(command, O_CLOEXEC) != 0) return;
        ready_.reset(ready[0]);
        command_.reset(command[1]);
        UniqueFD readyOut(ready[1]), commandIn(command[0]);
        pid_ = ::fork();
        if (pid_ == 0) hold(folder, activity, events, readyOut.get(), commandIn.get());
        char byte = 0;
        // The child sends its byte only after the lock's constructor has returned, so a successful
        // read proves the lock is held before the test goes on.
        holding_ = pid_ > 0 && ::read(ready_.get(), &byte, 1) == 1;
    }
    ~LockHolder() {
        // Skipped once kill() or wait() has reaped the child, since its pid may by then belong to
        // another process.
        if (pid_ > 0 && !status_) kill();
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    /// Whether the child took the lock.
    bool holding() const { return holding_; }
    pid_t pid() const { return pid_; }
    // Returns as soon as the byte is in the pipe; the child still holds the lock for about 100 ms
    // after reading it.
    void releaseSoon() { ASSERT_EQ(::write(command_.get(), "R", 1), 1); }
    void kill() {
        ::kill(pid_, SIGKILL);
        status_ = reap(pid_);
    }
    int wait() { return *(status_ = reap(pid_)); }

private:
    // Runs in the forked child and must never return, or the child would carry on with the test
    // itself. Its exit status tells how it ended: 0 released, 1 a pipe failed, 2 an exception, 3
    // the event could not be written.
    [[noreturn]] static void hold(const fs::path& folder, ProjectActivity activity,
                                  const fs::path& events, int ready, int command) {
        try {
            const ProjectLock lock(folder, activity);
            char byte = 'L';
            if (::write(ready, &byte, 1) != 1 || ::read(command, &byte, 1) != 1) _exit(1);
            // Gives the other process time to start waiting while the lock is still held.
            std::this_thread::sleep_for(100ms);
            // Written while the lock is still in scope, so it must come before anything a waiter
            // writes after taking the lock.
            appendEvent(events, "holder releases");
        } catch (...) {
            _exit(2);
        }
        _exit(0);
    }

    UniqueFD ready_, command_;
    pid_t pid_ = -1;
    bool holding_ = false;
    // Empty until the child has been reaped.
    std::optional<int> status_;
};

// The members depend on their order: the store needs the temporary folder, and the constructor
// saves the project so that its folder exists before a lock is taken in it.
struct Fixture {
    test::TempDir temp;
    ProjectStore store{temp.path()};
    Project project = Project::fromSourceURL(test::url("https://example.com/"));
    Fixture() { store.save(project); }
    fs::path folder() const { return store.directory(project.id); }
};

TEST(ProjectLockProcessTest, AJobInAnotherProcessRefusesEveryoneAtOnceNamingItself) {
    Fixture f;
    LockHolder crawl(f.folder(), ProjectActivity::crawl);
    ASSERT_TRUE(crawl.holding());
    const auto before = f.store.loadAll();
    const std::string busy = "The project is busy: a crawl is running in another Mossferry (process " +
                             std::to_string(crawl.pid()) + ").";
    // Asked with a stop already requested: an attempt that waited instead of refusing at once
    // would end cancelled.
    std::stop_source stopped;
    stopped.request_stop();
    const auto stop = stopped.get_token();
    const std::function<void()> attempts[] = {
        [&] { const auto held = f.store.lock(f.project.id, ProjectActivity::estimate, stop); },
        [&] { const auto held = f.store.lock(f.project.id, ProjectActivity::change, stop); },
        [&] { f.store.update(f.project.id, [](Project& project) { project.displayName = "x"; }, stop); },
        [&] { f.store.remove(f.project.id, stop); },
    };
    for (const auto& attempt : attempts) {
        try {
            attempt();
            // Reached only when an attempt returned normally. An exception of another type, such
            // as a cancellation, escapes the handler and fails the test too.
            ADD_FAILURE() << "not refused";
        } catch (const ProjectBusyError& error) {
            EXPECT_EQ(error.description(), busy);
        }
    }
    EXPECT_EQ(f.store.loadAll(), before);
}

TEST(ProjectLockProcessTest, AKilledHolderLeavesNothingThatBlocks) {
    Fixture f;
    LockHolder crawl(f.folder(), ProjectActivity::crawl);
    ASSERT_TRUE(crawl.holding());
    // Also reaps the child, so the holder is certainly gone before the lock is asked for.
    crawl.kill();
    const ProjectLock lock = f.store.lock(f.project.id, ProjectActivity::rebuild);
    // The file now names this process and its activity, not the killed crawl.
    EXPECT_EQ(ProjectLockHolder::decode(test::readFile(ProjectLock::fileIn(f.folder()))),
              (ProjectLockHolder{ProjectActivity::rebuild, ::getpid()}));
}

TEST(ProjectLockProcessTest, AQuickHolderIsWaitedForByChangesAndJobs) {
    for (auto activity : {ProjectActivity::change, ProjectActivity::crawl}) {
        Fixture f;
        const fs::path events = f.temp.path() / "events";
        LockHolder change(f.folder(), ProjectActivity::change, events);
        ASSERT_TRUE(change.holding());
        change.releaseSoon();
        {
            // Blocks until the child lets go; the inner scope then releases it before the checks.
            const ProjectLock lock = f.store.lock(f.project.id, activity);
            appendEvent(events, "lock taken");
        }
        // A lock granted too early would put the two lines the other way round.
        EXPECT_EQ(test::readFile(events), "holder releases\nlock taken\n");
        EXPECT_EQ(change.wait(), 0);
    }
}

TEST(ProjectLockProcessTest, UpdatesOfDifferentFieldsFromTwoProcessesAllSurvive) {
    Fixture f;
    constexpr int rounds = 25;
    // Each process adds its own pages; a save of a stale copy would drop the other's.
    const auto addPages = [&](const std::string& prefix, auto add) {
        const pid_t pid = ::fork();
        // The parent gets the pid at once, so both children run side by side; the child never
        // leaves the lambda except through _exit.
        if (pid != 0) return pid;
        try {
            for (int i = 0; i < rounds; ++i) {
                f.store.update(f.project.id, [&](Project& project) { add(project, prefix + std::to_string(i)); });
                // Leaves a gap in which the other process can get the lock, so that the updates
                // interleave.
                std::this_thread::sleep_for(1ms);
            }
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    };
    const pid_t captures = addPages("/captured-", [](Project& project, const std::string& path) {
        project.captures.push_back(test::pageCapture("https://example.com" + path, path));
    });
    const pid_t built = addPages("/built-", [](Project& project, const std::string& path) {
        project.builtPages[path].path = path;
    });
    EXPECT_EQ(reap(captures), 0);
    EXPECT_EQ(reap(built), 0);
    const auto loaded = f.store.loadAll();
    ASSERT_EQ(loaded.size(), 1u);
    // The paths differ by prefix and number, so 25 rounds must leave exactly 25 entries of each
    // kind.
    EXPECT_EQ(loaded[0].captures.size(), static_cast<std::size_t>(rounds));
    EXPECT_EQ(loaded[0].builtPages.size(), static_cast<std::size_t>(rounds));
}

TEST(ProjectLockProcessTest, AProgramStartedByTheHolderDoesNotKeepTheLock) {
    Fixture f;
    std::optional<ProjectLock> lock(std::in_place, f.folder(), ProjectActivity::crawl);
    test::ChildProcess sleeper("/bin/sleep", {"60"});
    // The program may not have replaced the forked copy yet; its descriptors count once it has.
    const fs::path fds = "/proc/" + std::to_string(sleeper.pid()) + "/fd";
    while (fs::read_symlink("/proc/" + std::to_string(sleeper.pid()) + "/exe").filename() != "sleep")
        std::this_thread::sleep_for(1ms);
    for (const auto& entry : fs::directory_iterator(fds)) {
        std::error_code gone;
        // The error_code overload keeps a descriptor that closes during the listing from throwing;
        // it yields an empty path, which passes the comparison.
        EXPECT_NE(fs::read_symlink(entry.path(), gone), ProjectLock::fileIn(f.folder()));
    }
    // The sleeper is still running here, so a lock it had inherited would still be in force when
    // it is asked for again.
    lock.reset();
    EXPECT_NO_THROW(const auto again = f.store.lock(f.project.id, ProjectActivity::crawl));
}

}  // namespace
}  // namespace mossferry
