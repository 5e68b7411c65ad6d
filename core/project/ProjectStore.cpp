/*
 * Turns project ids into folders under one root and keeps each project's document and screenshot
 * tiles there. Reads go through `loadDocument`, which turns a document it cannot use into a reason
 * text; `save` and `update` both write through `writeDocument`. A crawl's tiles go from
 * `prepareCapturesStaging` to `commitCapturesStaging` or `discardCapturesStaging`. A removal
 * renames the folder under its lock in `setAside`, then `discard` deletes it or `restore` moves it
 * back. The store keeps no project in memory, so what separate calls and processes share is the
 * state on disk.
 */
#include "core/project/ProjectStore.h"

#include <fcntl.h>
#include <stdio.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/common/Error.h"
#include "core/common/FileSystem.h"
#include "core/common/JSONValue.h"
#include "core/common/UniqueFD.h"
#include "core/project/ProjectJSON.h"

namespace mossferry {

namespace fs = std::filesystem;
using FileSystem::fileError;

namespace {

constexpr const char* documentName = "project.json";
/// How a removal names the folder it sets aside; `load` passes such folders by.
constexpr std::string_view removingPrefix = ".removing-";

// An empty HOME counts as unset, so the result is never an empty path that would make the projects
// folder relative to the working directory.
fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // No HOME (a service, say): fall back to the account's entry.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // `getpwuid_r` puts the entry's strings in this buffer, so `pw_dir` points into it; the
    // returned path copies the text before the buffer goes. `sysconf` gives -1 when it knows no
    // limit, hence the fallback size.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A return of 0 with `found` still null means that the account has no entry, so both are
    // checked.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return found->pw_dir;
    throw FileError("Couldn't find the home folder: HOME is not set and the account has none.");
}

fs::path dataHome() {
    // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute())
        return xdg;
    return homeFolder() / ".local" / "share";
}

/// A tile name must stay inside the captures folder.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

/// The project in `document`, or nothing with `reason` saying what is wrong with it.
std::optional<Project> loadDocument(const fs::path& document, std::string& reason) {
    std::error_code error;
    // `status` follows symbolic links, so a project.json that links to a regular file is accepted.
    const auto status = fs::status(document, error);
    if (!fs::exists(status)) {
        reason = std::string("there is no ") + documentName;
        return std::nullopt;
    }
    if (!fs::is_regular_file(status)) {
        reason = std::string(documentName) + " is not a file";
        return std::nullopt;
    }
    // A document this large is no project's: it is left unread rather than read for minutes.
    if (const auto size = fs::file_size(document, error); !error && size > ProjectStore::maxDocumentBytes) {
        // The size is rounded up so that the message never shows a size equal to the limit: one
        // byte over 256 MiB gives (268435457 + 1048575) / 1048576 = 257, where plain division
        // would say 256. A document of exactly 256 MiB is still read.
        constexpr std::uintmax_t mebibyte = 1 << 20;
        reason = std::string(documentName) + " is damaged: at " + std::to_string((size + mebibyte - 1) / mebibyte) +
                 " MiB it is larger than a project document can be (" +
                 std::to_string(ProjectStore::maxDocumentBytes / mebibyte) + " MiB)";
        return std::nullopt;
    }
    auto bytes = FileSystem::readFile(document);
    if (!bytes) {
        // readFile keeps no errno; ask again for the system's reason.
        const int code = ::access(document.c_str(), R_OK) == 0 ? EIO : errno;
        reason = std::string(documentName) + " cannot be read: " +
                 std::generic_category().message(code);
        return std::nullopt;
    }
    // Parse and decode failures both end here as a reason, so `load` can list one damaged project
    // as skipped and go on with the others.
    try {
        return ProjectJSON::decode(JSONValue::parse(*bytes));
    } catch (const std::exception& broken) {
        reason = std::string(documentName) + " is damaged: " + describe(broken);
        return std::nullopt;
    }
}

}  // namespace

ProjectStore ProjectStore::appDefault() {
    const fs::path root = dataHome() / "Mossferry" / "Projects";
    std::error_code error;
    fs::create_directories(root, error);
    if (error) throw fileError("create the projects folder", root, error);
    return ProjectStore(root);
}

fs::path ProjectStore::directory(const UUID& id) const { return root_ / id.string(); }
fs::path ProjectStore::siteDirectory(const UUID& id) const { return directory(id) / "site"; }
fs::path ProjectStore::capturesDirectory(const UUID& id) const {
    return directory(id) / "captures";
}
// Staging lies beside the captures folder, under the same parent, so that a rename can put it in
// place without copying tiles.
fs::path ProjectStore::capturesStagingDirectory(const UUID& id) const {
    return directory(id) / "captures-staging";
}

namespace {

/// Where a swap without an atomic exchange sets the old tiles aside for a moment.
fs::path capturesAside(const fs::path& captures) { return captures.parent_path() / "captures-replaced"; }

void removeFolder(const fs::path& folder) {
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) throw fileError("remove", folder, error);
}

/// Swaps two folders in one step; false when the file system cannot (or one is missing).
bool exchangeFolders(const fs::path& a, const fs::path& b) {
    // RENAME_EXCHANGE needs both names to exist, so a project's first crawl, which has no captures
    // folder yet, also gets false here and takes the path with two renames.
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

}  // namespace

// Call this before a crawl writes tiles. It also clears the aside folder, which
// `commitCapturesStaging` needs out of the way: a rename onto a folder that still has files in it
// fails.
fs::path ProjectStore::prepareCapturesStaging(const UUID& id) const {
    const fs::path captures = capturesDirectory(id), aside = capturesAside(captures);
    std::error_code error;
    // Killed between the two renames of a swap: the old tiles are aside and none in place.
    if (fs::is_directory(aside, error) && !fs::exists(captures, error)) {
        fs::rename(aside, captures, error);
        if (error) throw fileError("restore", captures, error);
    }
    // Must come after the restore above, or the only copy of the old tiles would be deleted. Once
    // captures is in place, an aside folder is just a leftover; if there is none, `remove_all`
    // reports no error.
    removeFolder(aside);
    const fs::path staging = capturesStagingDirectory(id);
    removeFolder(staging);
    files_->createFolders(staging);
    return staging;
}

void ProjectStore::commitCapturesStaging(const UUID& id) const {
    const fs::path staging = capturesStagingDirectory(id), captures = capturesDirectory(id);
    std::error_code error;
    if (exchangeFolders(staging, captures)) {
        fs::remove_all(staging, error);  // now the old tiles; a leftover goes with the next crawl
        return;
    }
    const fs::path aside = capturesAside(captures);
    fs::rename(captures, aside, error);
    // A missing captures folder is no failure: there are no old tiles to set aside, and the staged
    // ones can move straight in.
    if (error && error != std::errc::no_such_file_or_directory) throw fileError("replace", captures, error);
    fs::rename(staging, captures, error);
    // Moves the old tiles back so that a failed swap leaves captures as it was. The second error
    // code keeps the first failure's reason for the exception.
    if (error) {
        std::error_code ignored;
        fs::rename(aside, captures, ignored);
        throw fileError("replace", captures, error);
    }
    // The new tiles are already in place, so a failure to delete the old ones is not reported; the
    // next `prepareCapturesStaging` removes them.
    fs::remove_all(aside, error);
}

void ProjectStore::discardCapturesStaging(const UUID& id) const noexcept {
    std::error_code error;
    fs::remove_all(capturesStagingDirectory(id), error);
}

namespace {

void writeDocument(const FileWriter& files, const fs::path& folder, const Project& project) {
    const std::string bytes =
        ProjectJSON::encode(project).encoded({.pretty = true, .escapeSlash = true});
    files.writeAtomically(folder / documentName, bytes);
}

}  // namespace

// Takes no lock and replaces the whole document, so anything another process wrote since `project`
// was read is lost; `update` is the way to change single fields.
void ProjectStore::save(const Project& project) const {
    const fs::path folder = directory(project.id);
    std::error_code error;
    // Asked before `createFolders`, after which the folder would exist either way. The clean-up
    // below uses `fs::remove`, which deletes only an empty folder.
    const bool existed = fs::exists(fs::symlink_status(folder, error));
    files_->createFolders(folder);
    try {
        writeDocument(*files_, folder, project);
    } catch (...) {
        // A folder without its document would be listed as a damaged project.
        if (!existed) fs::remove(folder, error);
        throw;
    }
}

Project ProjectStore::update(const UUID& id, const ProjectLock& held,
                             const Mutation& mutation) const {
    const fs::path folder = directory(id);
    // The paths are compared as text, so the lock must come from `lock` on a store with the same
    // spelling of the root.
    if (!held.held() || held.folder() != folder)
        throw std::logic_error("A project update needs the lock on " + folder.string());
    std::string reason;
    const auto current = loadDocument(folder / documentName, reason);
    if (!current) throw FileError("Couldn't update " + folder.string() + ": " + reason);
    // The mutation works on a copy: if it throws, nothing has been written, and the untouched
    // original shows whether anything changed.
    Project changed = *current;
    mutation(changed);
    // The folder is named by the id, so a changed id would leave a document that disagrees with
    // its folder.
    if (changed.id != current->id) throw std::logic_error("A project update changed the id");
    if (changed != *current) writeDocument(*files_, folder, changed);
    return changed;
}

Project ProjectStore::update(const UUID& id, const Mutation& mutation, std::stop_token stop) const {
    // Held until the call below has returned, so the read and the write both fall under one lock.
    const ProjectLock held = lock(id, ProjectActivity::change, std::move(stop));
    return update(id, held, mutation);
}

std::optional<Project> ProjectStore::read(const UUID& id, std::string& reason) const {
    return loadDocument(directory(id) / documentName, reason);
}

ProjectStore::Loaded ProjectStore::load() const {
    Loaded loaded;
    std::error_code error;
    fs::directory_iterator entry(root_, error);
    // A missing root sets `error` at once and gives an empty result; a failure part way ends the
    // loop and keeps what was found so far.
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        // Kept apart from `error`, so that one entry whose type cannot be read is passed over
        // without ending the loop.
        std::error_code kindError;
        if (!entry->is_directory(kindError)) continue;
        if (entry->path().filename().string().starts_with(removingPrefix)) continue;
        std::string reason;
        if (auto project = loadDocument(entry->path() / documentName, reason))
            loaded.projects.push_back(std::move(*project));
        else
            loaded.skipped.push_back({entry->path(), std::move(reason)});
    }
    // Documents store whole seconds, so projects created at 19:27:32.2 and 19:27:32.9 read back as
    // equal; the stable sort leaves such ties in listing order.
    std::stable_sort(loaded.projects.begin(), loaded.projects.end(),
                     [](const Project& a, const Project& b) { return a.createdAt > b.createdAt; });
    std::sort(loaded.skipped.begin(), loaded.skipped.end(),
              [](const SkippedFolder& a, const SkippedFolder& b) { return a.folder < b.folder; });
    return loaded;
}

namespace {

/// Deletes a folder a removal set aside, its lock file last: a crash part way leaves the lock
/// file, by which `clearAbandonedRemovals` tells the leftover from a removal under way.
std::error_code deleteSetAside(const fs::path& aside) {
    std::error_code error;
    std::vector<fs::path> contents;
    if (fs::is_directory(fs::symlink_status(aside, error)))
        for (fs::directory_iterator entry(aside, error), end; !error && entry != end;
             entry.increment(error))
            if (entry->path() != ProjectLock::fileIn(aside)) contents.push_back(entry->path());
    // The first failure returns with the lock file still in place, so a later clean-up can lock
    // this folder and try again.
    for (const auto& path : contents)
        if (fs::remove_all(path, error); error) return error;
    fs::remove_all(aside, error);
    return error;
}

}  // namespace

void ProjectStore::clearAbandonedRemovals() const noexcept {
    std::error_code error;
    for (fs::directory_iterator entry(root_, error), end; !error && entry != end;
         entry.increment(error)) {
        if (!entry->path().filename().string().starts_with(removingPrefix)) continue;
        const fs::path lockFile = ProjectLock::fileIn(entry->path());
        // A fresh open has its own flock, so this is refused even when this very process holds the
        // removal. Without O_CREAT the probe adds no lock file. `lock` stays held during the
        // deletion, which keeps a second clean-up off the same folder.
        UniqueFD lock(::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;  // still under way
        deleteSetAside(entry->path());
    }
}

void ProjectStore::remove(const UUID& id, std::stop_token stop) const {
    discard(setAside(id, std::move(stop)));
}

// The lock is on the open file, not its path, so it survives the rename and goes on marking the
// folder as a removal under way. A process that then tries the old path finds no folder to lock.
SetAsideProject ProjectStore::setAside(const UUID& id, std::stop_token stop) const {
    const fs::path folder = directory(id);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(folder, error)))
        throw fileError("delete", folder,
                        error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    ProjectLock held(folder, ProjectActivity::removal, std::move(stop));
    // The new name is under the same root, so the rename is a single step, and the random id keeps
    // repeated removals of one project from colliding.
    const fs::path aside = root_ / (std::string(removingPrefix) + UUID::random().string());
    if (::rename(folder.c_str(), aside.c_str()) != 0) throw fileError("delete", folder, errno);
    return SetAsideProject(id, aside, std::move(held));
}

// Takes `aside` by value, so its lock is held until the rename has been tried. A plain rename
// would silently replace an empty folder at the target.
void ProjectStore::restore(SetAsideProject aside) const {
    const fs::path folder = directory(aside.id());
    // Never over a folder that took its place meanwhile.
    if (::renameat2(AT_FDCWD, aside.folder().c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0)
        throw fileError("restore", folder, errno);
}

void ProjectStore::discard(SetAsideProject aside) const {
    if (const auto failed = deleteSetAside(aside.folder())) throw fileError("delete", aside.folder(), failed);
    clearAbandonedRemovals();
}

// The result can be shorter than `screenshotFiles`, so an index into one does not fit the other. A
// name such as "../a.png" is skipped before any read.
std::vector<std::string> ProjectStore::screenshots(const PageCapture& capture,
                                                   const UUID& project) const {
    std::vector<std::string> tiles;
    const fs::path folder = capturesDirectory(project);
    for (const auto& name : capture.screenshotFiles) {
        if (!isPlainFileName(name)) continue;
        if (auto bytes = FileSystem::readFile(folder / name)) tiles.push_back(std::move(*bytes));
    }
    return tiles;
}

}  // namespace mossferry
