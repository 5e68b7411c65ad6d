/*
 * Runs ProjectStore against real folders, with each test working in its own temporary root. Most
 * tests save the golden project, act on it through the store, then check both what the store
 * returns and which files and bytes lie on disk. FileSizeLimit and ScopedEnv change state of the
 * whole process, so they are held for a scope and put the old state back at its end. The later
 * tests add ProjectLock, which decides whether update, remove and the clean-up of set-aside
 * folders may touch a project.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "core/project/ProjectBusyError.h"
#include "core/project/ProjectJSON.h"
#include "core/project/ProjectStore.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Must stay equal to the id inside project-golden.json, because tests save goldenProject() and
// then look for its files under this id.
const UUID goldenID = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// Drops the newlines that end the fixture file, since saved documents are compared byte for byte
// and end without one. The empty check comes first because back() on an empty string is undefined.
std::string goldenText() {
    std::string text = test::readFile(MOSSFERRY_FIXTURES "/project-golden.json");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Decodes the fixture anew on each call, so a test may change its copy without touching what a
// later call returns.
Project goldenProject() { return ProjectJSON::decode(JSONValue::parse(goldenText())); }

// Cuts the time to whole seconds, so that comparing a project with its loaded copy does not depend
// on fractions of a second surviving the document.
Project projectCreatedAt(Date createdAt) {
    Project project = Project::fromSourceURL(*URL::parse("https://example.com/"));
    project.createdAt = std::chrono::floor<std::chrono::seconds>(createdAt);
    return project;
}

// Keeps the order of the projects, which is what the sorting test compares.
std::vector<UUID> ids(const std::vector<Project>& projects) {
    std::vector<UUID> result;
    for (const auto& project : projects) result.push_back(project.id);
    return result;
}

// Sorted because directory_iterator promises no order. Names starting with a dot are included, so
// left-over temporary or removal folders show up too.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Works on a copy of the members and leaves `document` as it was. The document must be a JSON
// object, since the result of object() is dereferenced unchecked.
std::string withoutKey(const JSONValue& document, const std::string& key) {
    JSONValue::Object members = *document.object();
    members.erase(key);
    return JSONValue(std::move(members)).encoded();
}

// Returns the text of the FileError that `body` throws. Without a throw it records a failure and
// returns an empty string, so a search in the result fails as well. An exception of another type
// passes through to the test.
template <class Body>
std::string fileErrorOf(Body body) {
    try {
        body();
    } catch (const FileError& error) {
        return error.description();
    }
    ADD_FAILURE() << "no FileError thrown";
    return {};
}

/// Sets an environment variable for the length of a test.
class ScopedEnv {
public:
    // A null `value` unsets the variable for the scope instead of setting it.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied into a string first, because setenv and unsetenv may invalidate the pointer that
        // getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // A variable that did not exist before is removed again rather than left behind empty.
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    // Only the pointer is kept, so the name must outlive this object; the tests pass string
    // literals.
    const char* name_;
    // Empty means the variable was not set, which differs from being set to an empty string.
    std::optional<std::string> old_;
};

TEST(ProjectStoreTest, FoldersAreNamedByTheUpperCaseIdAndNotCreated) {
    test::TempDir temp;
    const ProjectStore store(temp.path() / "Projects");
    const fs::path folder = temp.path() / "Projects" / "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    EXPECT_EQ(store.directory(goldenID), folder);
    EXPECT_EQ(store.siteDirectory(goldenID), folder / "site");
    EXPECT_EQ(store.capturesDirectory(goldenID), folder / "captures");
    // Asking for paths has no side effect: even the root is still missing after the three calls.
    EXPECT_FALSE(fs::exists(temp.path() / "Projects"));
}

TEST(ProjectStoreTest, WritesTheDocumentInItsFixedForm) {
    // Sorted keys, "\/", dates with Z, no design key: byte for byte the hand-written fixture.
    test::TempDir temp;
    const ProjectStore store(temp.path());
    store.save(goldenProject());
    // The fixture went through decode and save, so a member lost or reordered on the way would
    // show as a difference in the bytes.
    EXPECT_EQ(test::readFile(store.directory(goldenID) / "project.json"), goldenText());
}

TEST(ProjectStoreTest, MissingRootLoadsNothingAndSaveCreatesIt) {
    test::TempDir temp;
    // Three levels are missing here, so save has to create the parents of the root as well.
    const ProjectStore store(temp.path() / "a" / "b" / "Projects");
    // A root that does not exist counts as an empty store, not as an error.
    EXPECT_TRUE(store.loadAll().empty());
    const Project project = projectCreatedAt(std::chrono::system_clock::now());
    store.save(project);
    EXPECT_TRUE(fs::is_regular_file(store.directory(project.id) / "project.json"));
    EXPECT_EQ(store.loadAll(), std::vector<Project>{project});
}

TEST(ProjectStoreTest, LoadsOnlyValidProjectsNewestFirst) {
    test::TempDir temp;
    const ProjectStore store(temp.path());
    const auto now = std::chrono::system_clock::now();
    // A day apart, so the order rests on createdAt alone. The projects are written as middle,
    // newest, oldest, an order that is neither the expected one nor its reverse.
    const Project oldest = projectCreatedAt(now - 48h), middle = projectCreatedAt(now - 24h),
                  newest = projectCreatedAt(now);
    for (const auto* project : {&middle, &newest}) store.save(*project);

    // A hidden folder counts like any other; its name need not match the document's id.
    test::writeFile(temp.path() / ".hidden" / "project.json",
                    ProjectJSON::encode(oldest).encoded({.pretty = true, .escapeSlash = true}));
    // From here on come entries that loadAll must pass over without throwing: a plain file, a
    // folder without a document, broken JSON, a document lacking a key, and a folder named
    // project.json.
    test::writeFile(temp.path() / "stray.txt", "not a project");
    fs::create_directory(temp.path() / "empty");
    test::writeFile(temp.path() / "malformed" / "project.json", "{\"id\": ");
    // This document carries the id of `middle`, so accepting it without its captures would list
    // that id twice.
    test::writeFile(temp.path() / "nocaptures" / "project.json",
                    withoutKey(ProjectJSON::encode(middle), "captures"));
    fs::create_directories(temp.path() / "folderdoc" / "project.json");

    EXPECT_EQ(ids(store.loadAll()), (std::vector<UUID>{newest.id, middle.id, oldest.id}));
    EXPECT_TRUE(fs::exists(temp.path() / "malformed" / "project.json"));  // left alone
}

TEST(ProjectStoreTest, SavingAgainRewritesTheDocumentInPlace) {
    test::TempDir temp;
    const ProjectStore store(temp.path());
    Project project = goldenProject();
    store.save(project);
    project.displayName = "Renamed";
    // The golden project has no design, so the second document gains a key besides the changed
    // name.
    project.design = DesignSystem{"body{}", "<header>", "<footer>", "", ""};
    store.save(project);
    EXPECT_EQ(store.loadAll(), std::vector<Project>{project});
    // The single entry shows that the second save left no temporary file beside the document.
    EXPECT_EQ(entries(store.directory(project.id)), std::vector<std::string>{"project.json"});
}

TEST(ProjectStoreTest, SaveWhereTheFolderCannotBeMadeFails) {
    test::TempDir temp;
    test::writeFile(temp.path() / "file", "x");
    const ProjectStore store(temp.path() / "file");  // a plain file stands where the root should be
    const std::string description = fileErrorOf([&] { store.save(goldenProject()); });
    // The message has to name the path that stood in the way, not just say that saving failed.
    EXPECT_NE(description.find((temp.path() / "file").string()), std::string::npos) << description;
}

/// Lets writes beyond `bytes` fail with EFBIG instead of killing the process; this stops a
/// write even for root, which ignores folder permissions.
class FileSizeLimit {
public:
    // Applies to the whole process, so keep the scope down to the one save under test.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // Ignored before the limit is lowered, because the default action of SIGXFSZ ends the
        // process. With the signal ignored, write returns an error instead.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        // Only the soft limit goes down. The hard limit stays, since a process without privileges
        // could not raise it again in the destructor.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is lifted before the handler comes back, so the default action is never in force
    // together with the small limit.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int);
};

TEST(ProjectStoreTest, FailedWriteKeepsThePreviousDocumentAndNoTemporaryFile) {
    test::TempDir temp;
    const ProjectStore store(temp.path());
    Project project = goldenProject();
    store.save(project);
    const fs::path document = store.directory(project.id) / "project.json";
    const std::string before = test::readFile(document);

    // 200000 bytes of HTML exceed the limit of 64 * 1024 = 65536 below, so the write breaks off
    // partway.
    project.captures[0].reducedHTML = std::string(200000, 'x');
    std::string description;
    {
        // The inner scope lifts the limit before the checks run.
        FileSizeLimit limit(64 * 1024);
        description = fileErrorOf([&] { store.save(project); });
    }
    EXPECT_NE(description.find(store.directory(project.id).string()), std::string::npos);
    // This is the system's own text for EFBIG, which shows that the size limit stopped the save
    // and not some other error.
    EXPECT_NE(description.find("File too large"), std::string::npos) << description;
    // The old document is still whole, so the new one must not be written over it directly.
    EXPECT_EQ(test::readFile(document), before);
    EXPECT_EQ(entries(store.directory(project.id)), std::vector<std::string>{"project.json"});
}

TEST(ProjectStoreTest, ANewProjectWhoseDocumentCannotBeWrittenLeavesNoFolder) {
    test::TempDir temp;
    const ProjectStore store(temp.path());
    Project project = goldenProject();
    project.captures[0].reducedHTML = std::string(200000, 'x');
    std::string description;
    {
        FileSizeLimit limit(64 * 1024);
        description = fileErrorOf([&] { store.save(project); });
    }
    EXPECT_NE(description.find("File too large"), std::string::npos) << description;
    // This save made the folder itself and has to take it away again when the write fails. In the
    // test above the folder existed before and stays.
    EXPECT_FALSE(fs::exists(store.directory(project.id)));
    // load() also reports what it skipped, so the two checks together show that the failed save
    // leaves no trace in a listing.
    const auto loaded = store.load();
    EXPECT_TRUE(loaded.projects.empty());
    EXPECT_TRUE(loaded.skipped.empty());
}

TEST(ProjectStoreTest, ADocumentLargerThanAnyProjectIsDamagedAndLeftUnread) {
    test::TempDir temp;
    const ProjectStore store(temp.path());
    const Project project = goldenProject();
    store.save(project);
    // Sparse: 3 GiB that take no room on the disk.
    fs::resize_file(store.directory(project.id) / "project.json", std::uintmax_t(3) << 30);
    const auto loaded = store.load();
    EXPECT_TRUE(loaded.projects.empty());
    // ASSERT rather than EXPECT, because skipped[0] is read below.
    ASSERT_EQ(loaded.skipped.size(), 1u);
    // 3 << 30 bytes are 3 * 1024 = 3072 MiB. The text gives both the actual size and the limit.
    const std::string reason = "project.json is damaged: at 3072 MiB it is larger than a project document can be "
                               "(256 MiB)";
    EXPECT_EQ(loaded.skipped[0].reason, reason);
    std::string why;
    // Reading a single project gives the same reason through `why` and returns no project, rather
    // than throwing.
    EXPECT_FALSE(store.read(project.id, why));
    EXPECT_EQ(why, reason);
}

TEST(ProjectStoreTest, ScreenshotsSkipUnreadableTilesAndKeepOrder) {
    test::TempDir temp;
    const ProjectStore store(temp.path());
    PageCapture capture = goldenProject().captures[0];
    // The last name leads out of the captures folder. That file is created below, so it has to be
    // left out because of its name and not because it is missing.
    capture.screenshotFiles = {"tile-0.jpg", "tile-1.jpg", "tile-2.jpg", "../project.json"};
    const fs::path captures = store.capturesDirectory(goldenID);
    // The length is given because a string built from the bare literal would end at the zero byte:
    // 5 + 1 + 5 = 11 bytes.
    test::writeFile(captures / "tile-0.jpg", std::string("first\0bytes", 11));
    test::writeFile(captures / "tile-1.jpg", "second");
    test::writeFile(captures / "tile-2.jpg", "third");
    test::writeFile(store.directory(goldenID) / "project.json", "{}");
    fs::remove(captures / "tile-1.jpg");

    EXPECT_EQ(store.screenshots(capture, goldenID),
              (std::vector<std::string>{std::string("first\0bytes", 11), "third"}));
    // A project without any folder yields an empty list, not an error.
    EXPECT_TRUE(store.screenshots(capture, UUID::random()).empty());
}

TEST(ProjectStoreTest, RemoveDeletesTheWholeFolderAndFailsWhenMissing) {
    test::TempDir temp;
    const ProjectStore store(temp.path());
    const Project project = goldenProject();
    store.save(project);
    // Files in nested folders make sure that the removal goes all the way down.
    test::writeFile(store.capturesDirectory(project.id) / "tile-0.jpg", "jpeg");
    test::writeFile(store.siteDirectory(project.id) / "assets" / "a.jpg", "jpeg");

    store.remove(project.id);
    EXPECT_FALSE(fs::exists(store.directory(project.id)));
    EXPECT_TRUE(store.loadAll().empty());
    // Removing a project that is already gone is an error that names the folder, not a silent
    // success.
    const std::string description = fileErrorOf([&] { store.remove(project.id); });
    EXPECT_NE(description.find(store.directory(project.id).string()), std::string::npos);
}

TEST(ProjectStoreTest, AppDefaultLivesUnderTheDataHome) {
    test::TempDir temp;
    {
        // The path's buffer lives only until the end of this statement. That is enough, because
        // ScopedEnv does not keep the value pointer.
        ScopedEnv xdg("XDG_DATA_HOME", (temp.path() / "data").c_str());
        const ProjectStore store = ProjectStore::appDefault();
        EXPECT_EQ(store.root(), temp.path() / "data" / "Mossferry" / "Projects");
        // Unlike the constructor, appDefault creates the folder.
        EXPECT_TRUE(fs::is_directory(store.root()));
    }
    {
        // A relative XDG_DATA_HOME is not valid and falls back to ~/.local/share.
        ScopedEnv xdg("XDG_DATA_HOME", "relative/data");
        // Redirected as well, since the fallback would otherwise create folders in the real home
        // of whoever runs the tests.
        ScopedEnv home("HOME", (temp.path() / "home").c_str());
        EXPECT_EQ(ProjectStore::appDefault().root(),
                  temp.path() / "home" / ".local" / "share" / "Mossferry" / "Projects");
    }
    {
        // An absolute path is accepted as the data home, but no folder can be made below a plain
        // file, so appDefault must throw.
        test::writeFile(temp.path() / "plain", "x");
        ScopedEnv xdg("XDG_DATA_HOME", (temp.path() / "plain").c_str());
        const std::string description = fileErrorOf([] { ProjectStore::appDefault(); });
        EXPECT_NE(description.find("Mossferry/Projects"), std::string::npos) << description;
    }
}

TEST(ProjectStoreTest, UpdateChangesTheDocumentOnDiskNotAStaleCopy) {
    test::TempDir temp;
    const ProjectStore store(temp.path());
    const Project loaded = goldenProject();
    store.save(loaded);
    // Stands for a save by someone else after `loaded` was read.
    Project changedElsewhere = loaded;
    changedElsewhere.contactTo = "me@example.com";
    store.save(changedElsewhere);

    const Project updated =
        store.update(goldenID, [](Project& project) { project.displayName = "Renamed"; });
    // Both changes must survive. Had update started from `loaded`, the contact address would be
    // lost.
    Project expected = changedElsewhere;
    expected.displayName = "Renamed";
    EXPECT_EQ(updated, expected);
    EXPECT_EQ(store.loadAll(), std::vector<Project>{expected});
}

TEST(ProjectStoreTest, UpdateWritesTheFixedFormAndNothingWhenNothingChanges) {
    test::TempDir temp;
    const ProjectStore store(temp.path());
    store.save(goldenProject());
    const fs::path document = store.directory(goldenID) / "project.json";
    const std::string name = goldenProject().displayName;
    store.update(goldenID, [](Project& project) { project.displayName = "Other"; });
    // Guards the next check: if update wrote nothing at all, the document would still equal the
    // golden text after the second call.
    EXPECT_NE(test::readFile(document), goldenText());
    store.update(goldenID, [&](Project& project) { project.displayName = name; });
    EXPECT_EQ(test::readFile(document), goldenText());

    // A replaced document is a new file; an untouched one keeps its inode.
    const auto inode = [&] {
        struct stat info {};
        EXPECT_EQ(::stat(document.c_str(), &info), 0);
        return info.st_ino;
    };
    const auto before = inode();
    // The callback changes nothing, so no new file may be written.
    store.update(goldenID, [](Project&) {});
    // The exception from the callback reaches the caller with its own type, and the half-made
    // change never gets to the disk.
    EXPECT_THROW(store.update(goldenID,
                              [](Project& project) {
                                  project.displayName = "Half done";
                                  throw AppError("stopped");
                              }),
                 AppError);
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(test::readFile(document), goldenText());
}

TEST(ProjectStoreTest, UpdateOfAMissingOrDamagedDocumentFailsAndCreatesNothing) {
    test::TempDir temp;
    const ProjectStore store(temp.path());
    store.save(goldenProject());
    const fs::path folder = store.directory(goldenID);
    const auto rename = [](Project& project) { project.displayName = "Renamed"; };

    // The test walks through three states, each with its own message: a damaged document, a folder
    // without one, and no folder at all.
    test::writeFile(folder / "project.json", "{\"id\": ");
    EXPECT_NE(fileErrorOf([&] { store.update(goldenID, rename); }).find("project.json is damaged"),
              std::string::npos);
    // The damaged text stays as it is, so nothing that might still be recovered is overwritten.
    EXPECT_EQ(test::readFile(folder / "project.json"), "{\"id\": ");
    fs::remove(folder / "project.json");
    EXPECT_NE(fileErrorOf([&] { store.update(goldenID, rename); }).find("there is no project.json"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "project.json"));
    fs::remove_all(folder);
    EXPECT_NE(fileErrorOf([&] { store.update(goldenID, rename); }).find(folder.string()),
              std::string::npos);
    // Trying to update must not bring the folder back, not even empty.
    EXPECT_FALSE(fs::exists(folder));
}

TEST(ProjectStoreTest, UpdateNeedsTheLockOnThatProjectAndKeepsTheId) {
    test::TempDir temp;
    const ProjectStore store(temp.path());
    const Project other = projectCreatedAt(std::chrono::system_clock::now());
    store.save(goldenProject());
    store.save(other);
    // Changes nothing, so the refusals below come from the lock alone.
    const auto nothing = [](Project&) {};
    {
        // A lock on another project does not count, even though it comes from the same store.
        const ProjectLock otherLock = store.lock(other.id, ProjectActivity::change);
        EXPECT_THROW(store.update(goldenID, otherLock, nothing), std::logic_error);
    }
    ProjectLock held = store.lock(goldenID, ProjectActivity::rebuild);
    // The id names the folder, so a callback that changes it is refused even under the right lock.
    EXPECT_THROW(store.update(goldenID, held, [](Project& project) { project.id = UUID::random(); }),
                 std::logic_error);
    EXPECT_EQ(store.update(goldenID, held, [](Project& project) { project.pageLimit = 7; }).pageLimit, 7);
    // The holder passes its lock on; a quick update of its own would be refused, not hang.
    EXPECT_THROW(store.update(goldenID, nothing), ProjectBusyError);
    const ProjectLock moved = std::move(held);
    // After the move `held` no longer holds anything and is refused, although the project itself
    // is still locked through `moved`.
    EXPECT_THROW(store.update(goldenID, held, nothing), std::logic_error);
    // None of the refused calls added or lost a project.
    EXPECT_EQ(store.loadAll().size(), 2u);
}

TEST(ProjectStoreTest, LoadReadsOnlyTheDocumentsOfLockedProjectsAndSkipsRemovals) {
    test::TempDir temp;
    const ProjectStore store(temp.path());
    store.save(goldenProject());
    const ProjectLock held = store.lock(goldenID, ProjectActivity::crawl);
    // A readable document in a folder that is being removed. Were the prefix not recognised, the
    // golden project would be listed twice.
    test::writeFile(temp.path() / ".removing-0A1B" / "project.json", goldenText());

    // Loading takes no notice of the lock held above; it neither waits nor skips the project.
    const auto loaded = store.load();
    EXPECT_EQ(loaded.projects, std::vector<Project>{goldenProject()});
    EXPECT_TRUE(loaded.skipped.empty());
    // The lock file lies inside the project folder, next to the document, while the lock is held.
    EXPECT_EQ(entries(store.directory(goldenID)),
              (std::vector<std::string>{"project.json", "project.lock"}));
}

TEST(ProjectStoreTest, RemoveOfALockedProjectIsRefusedAndLeavesItsFolder) {
    test::TempDir temp;
    const ProjectStore store(temp.path());
    store.save(goldenProject());
    {
        const ProjectLock job = store.lock(goldenID, ProjectActivity::deploy);
        EXPECT_THROW(store.remove(goldenID), ProjectBusyError);
        // The refused removal has not moved or emptied the folder.
        EXPECT_EQ(store.loadAll(), std::vector<Project>{goldenProject()});
    }
    store.remove(goldenID);
    // The root is empty, so neither the lock file nor a renamed folder outlives the removal.
    EXPECT_EQ(entries(temp.path()), std::vector<std::string>{});
}

TEST(ProjectStoreTest, RemoveClearsAbandonedRemovalsButNotOnesUnderWay) {
    test::TempDir temp;
    const ProjectStore store(temp.path());
    store.save(goldenProject());
    const fs::path abandoned = temp.path() / ".removing-A", underWay = temp.path() / ".removing-B";
    // Both folders look alike, lock file included. Only the lock taken below tells them apart.
    for (const auto& folder : {abandoned, underWay}) {
        test::writeFile(folder / "captures" / "tile-0.jpg", "jpeg");
        test::writeFile(ProjectLock::fileIn(folder), "");
    }
    // Needs a name, as an unnamed temporary would release the lock at once. It is taken on the
    // folder directly, without the store.
    const ProjectLock removing(underWay, ProjectActivity::removal);
    // Removing one project also sweeps up removals that nobody holds any more.
    store.remove(goldenID);
    EXPECT_EQ(entries(temp.path()), std::vector<std::string>{".removing-B"});
}

TEST(ProjectStoreTest, ASetAsideFolderComesBackWholeOrGoesWithTheCleanUpOnceReleased) {
    test::TempDir temp;
    const ProjectStore store(temp.path());
    const Project project = goldenProject();
    store.save(project);
    test::writeFile(store.capturesDirectory(project.id) / "tile-0.jpg", "jpeg");

    // Set aside: out of the listing, and kept by a clean-up while it is held.
    auto aside = store.setAside(project.id);
    EXPECT_TRUE(store.loadAll().empty());
    store.clearAbandonedRemovals();
    ASSERT_TRUE(fs::exists(aside.folder() / "captures" / "tile-0.jpg"));
    // The handle is moved in, so after this call the test no longer holds the folder.
    store.restore(std::move(aside));
    ASSERT_EQ(store.loadAll(), std::vector<Project>{project});
    EXPECT_TRUE(fs::exists(store.capturesDirectory(project.id) / "tile-0.jpg"));

    // An app that quit while it could still undo leaves the folder to the next clean-up.
    fs::path left;
    {
        // The end of the scope gives up the hold but leaves the folder on disk, which is what a
        // quitting app would do.
        auto again = store.setAside(project.id);
        left = again.folder();
    }
    ASSERT_TRUE(fs::exists(left));
    store.clearAbandonedRemovals();
    EXPECT_EQ(entries(temp.path()), std::vector<std::string>{});

    store.save(project);
    // Discarding deletes at once, without a call to the clean-up.
    store.discard(store.setAside(project.id));
    EXPECT_EQ(entries(temp.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace mossferry
