/*
 * Checks who may hold a project's lock, what a refused caller is told and how long it waits first.
 * The lock is an flock on a file in the project folder, and its holder writes its activity and
 * process id there for others to read. Rivals are played either by a second ProjectLock in this
 * process or by holdElsewhere(), which takes the flock directly and writes a record of the test's
 * choosing. A record naming a live process with a long job leads to refusal at once, while other
 * holders are waited for.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <limits>
#include <optional>
#include <stop_token>

#include "core/common/UniqueFD.h"
#include "core/project/ProjectBusyError.h"
#include "core/project/ProjectLock.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// The busy error `body` throws; fails the test when it throws none.
template <class Body>
std::optional<ProjectBusyError> busyErrorOf(Body body) {
    // Catches only the busy error. Any other exception leaves the helper and fails the calling
    // test.
    try {
        body();
    } catch (const ProjectBusyError& error) {
        return error;
    }
    // Only records the failure, so callers check the result with ASSERT_TRUE before they read it.
    ADD_FAILURE() << "no ProjectBusyError thrown";
    return std::nullopt;
}

/// Another holder of the lock file, as another process would hold it: its own open file
/// description with `record` written in it.
UniqueFD holdElsewhere(const fs::path& folder, const std::string& record) {
    // An flock belongs to the open file description, so this separate open conflicts with a
    // ProjectLock even inside one process. The caller has to keep the returned descriptor, because
    // closing it ends the lock. LOCK_NB makes a lock that is already taken fail the test instead
    // of hanging it.
    UniqueFD file(::open(ProjectLock::fileIn(folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_TRUE(file && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0);
    EXPECT_EQ(::pwrite(file.get(), record.data(), record.size(), 0), static_cast<ssize_t>(record.size()));
    return file;
}

TEST(ProjectLockTest, TheHolderRecordReadsBackAndAnythingElseNamesNobody) {
    const ProjectLockHolder holder{ProjectActivity::siteExport, 4242};
    EXPECT_EQ(holder.encoded(), "{\"activity\":\"export\",\"pid\":4242}\n");
    EXPECT_EQ(ProjectLockHolder::decode(holder.encoded()), holder);
    // Each text is cut short, lacks a field, or holds a wrong type or value. The pid 4294967308 is
    // 2^32 + 12, so a decoder that cut it to 32 bits would wrongly name process 12.
    for (const std::string bytes :
         {"", "{\"activity\":\"crawl\",", "{\"activity\":\"crawl\",\"pid\":12}\n{\"activ",
          "{\"activity\":\"crawl\"}", "{\"activity\":\"nap\",\"pid\":12}",
          "{\"activity\":\"crawl\",\"pid\":0}", "{\"activity\":\"crawl\",\"pid\":\"12\"}",
          "{\"activity\":\"crawl\",\"pid\":12.5}", "{\"activity\":\"crawl\",\"pid\":4294967308}",
          "[\"crawl\",12]"})
        EXPECT_EQ(ProjectLockHolder::decode(bytes), std::nullopt) << bytes;
}

TEST(ProjectLockTest, TheBusyErrorNamesTheHolder) {
    struct Case {
        std::optional<ProjectLockHolder> holder;
        bool inThisProcess;
        std::string description;
    };
    // The process id is given only for a holder in another process. With no holder known, the text
    // says just that the project is busy.
    const Case cases[] = {
        {ProjectLockHolder{ProjectActivity::crawl, 4242}, false,
         "The project is busy: a crawl is running in another Mossferry (process 4242)."},
        {ProjectLockHolder{ProjectActivity::change, 7}, false,
         "The project is busy: a change is being saved in another Mossferry (process 7)."},
        {ProjectLockHolder{ProjectActivity::rebuild, ::getpid()}, true,
         "The project is busy: a rebuild is running."},
        {std::nullopt, false, "The project is busy in another Mossferry."},
    };
    for (const auto& c : cases) {
        const ProjectBusyError error(c.holder, c.inThisProcess);
        EXPECT_EQ(describe(error), c.description);
    }
}

TEST(ProjectLockTest, AHolderWritesItsRecordAndEmptiesItOnRelease) {
    test::TempDir temp;
    {
        const ProjectLock lock(temp.path(), ProjectActivity::deploy);
        EXPECT_EQ(ProjectLockHolder::decode(test::readFile(ProjectLock::fileIn(temp.path()))),
                  (ProjectLockHolder{ProjectActivity::deploy, ::getpid()}));
    }
    EXPECT_EQ(test::readFile(ProjectLock::fileIn(temp.path())), "");
    // Released: another holder gets it at once.
    UniqueFD other(::open(ProjectLock::fileIn(temp.path()).c_str(), O_RDWR | O_CLOEXEC));
    // The file was opened without O_CREAT, so this also needs the release to leave the lock file
    // in place, only emptied.
    EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
}

TEST(ProjectLockTest, ASecondLockInTheSameProcessIsToldApart) {
    test::TempDir temp, otherProject;
    // Held in an optional so that the test can destroy the moved-from lock at a moment it chooses.
    std::optional<ProjectLock> job(std::in_place, temp.path(), ProjectActivity::crawl);
    for (auto activity : {ProjectActivity::estimate, ProjectActivity::change}) {
        const auto error = busyErrorOf([&] { ProjectLock(temp.path(), activity); });
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->inThisProcess);
        EXPECT_EQ(error->description(), "The project is busy: a crawl is running.");
    }
    // Moving the lock keeps it held; only the lock moved to lets it go.
    ProjectLock moved = std::move(*job);
    // Destroys the moved-from object, which must not release the lock that `moved` now owns.
    job.reset();
    EXPECT_TRUE(moved.held());
    EXPECT_TRUE(busyErrorOf([&] { ProjectLock(temp.path(), ProjectActivity::change); }));
    // Assigning over a held lock has to release it. The next line can take the first project's
    // lock only if that happened.
    moved = ProjectLock(otherProject.path(), ProjectActivity::change);
    EXPECT_NO_THROW(ProjectLock(temp.path(), ProjectActivity::change));
}

TEST(ProjectLockTest, AJobNamedInTheRecordIsRefusedAtOnce) {
    test::TempDir temp;
    // Process 1 always exists.
    const UniqueFD other = holdElsewhere(temp.path(), ProjectLockHolder{ProjectActivity::crawl, 1}.encoded());
    // With a stop already requested, a lock that waited instead of refusing would end cancelled.
    std::stop_source stopped;
    stopped.request_stop();
    // Even a change, itself short, is refused without waiting, because what counts is that the
    // holder is running a crawl.
    for (auto activity : {ProjectActivity::crawl, ProjectActivity::change}) {
        const auto error = busyErrorOf([&] { ProjectLock(temp.path(), activity, stopped.get_token()); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description(),
                  "The project is busy: a crawl is running in another Mossferry (process 1).");
    }
}

TEST(ProjectLockTest, ARecordOfAProcessThatIsGoneNamesNobodyAndIsWaitedOut) {
    test::TempDir temp;
    // A crashed holder's record, in a lock file that a new holder has taken but not yet written
    // to: the new holder may be quick, so the caller waits, then says only that it is busy.
    const int gone = std::numeric_limits<int>::max();
    // This pid, 2147483647, is above the highest that Linux gives out, so no running process can
    // match the record.
    const UniqueFD other = holdElsewhere(temp.path(), ProjectLockHolder{ProjectActivity::crawl, gone}.encoded());
    const auto started = std::chrono::steady_clock::now();
    const auto error = busyErrorOf([&] { ProjectLock(temp.path(), ProjectActivity::change); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), "The project is busy in another Mossferry.");
    // A lower bound only: the caller has to wait the full time before it gives up, but a slow
    // machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, ProjectLock::quickWait);
}

TEST(ProjectLockTest, WaitingForAQuickHolderEndsWithTheStopRequest) {
    test::TempDir temp;
    const ProjectLock change(temp.path(), ProjectActivity::change);
    std::stop_source stop;
    stop.request_stop();
    // A change counts as quick, so the second lock waits for it. The stop request already stands,
    // so the wait ends as a cancellation and not as a busy error.
    EXPECT_THROW(ProjectLock(temp.path(), ProjectActivity::change, stop.get_token()),
                 CancellationError);
}

TEST(ProjectLockTest, AMissingFolderIsAFileErrorAndIsNotCreated) {
    test::TempDir temp;
    const fs::path gone = temp.path() / "gone";
    EXPECT_THROW(ProjectLock(gone, ProjectActivity::change), FileError);
    // Taking a lock creates the lock file but never its folder. Otherwise locking a project that
    // was just removed would bring back an empty folder for it.
    EXPECT_FALSE(fs::exists(gone));
}

}  // namespace
}  // namespace mossferry
