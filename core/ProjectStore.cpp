/*
 * Keeps each project as a JSON document in a folder named after its id, with the site and the
 * captures in subfolders beside it. Saving goes through a temporary file and a rename, so
 * `loadAll` meets either the old document or the new one. Reading is lenient: broken projects and
 * missing tiles are skipped. Creating, writing and deleting throw a `FileError` naming the path.
 * The store holds no cache, so every call works on the disk as it is.
 */
#include "core/ProjectStore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include "core/Error.h"
#include "core/JSONValue.h"
#include "core/ProjectJSON.h"

namespace mossferry {

namespace fs = std::filesystem;

namespace {

constexpr const char* documentName = "project.json";

/// Owns a file descriptor; closes it unless `release`d.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        // Negative means that opening failed or the descriptor was released; there is nothing to
        // close then.
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same number twice, perhaps hitting a file opened in between.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

FileError fileError(std::string_view action, const fs::path& path, int error) {
    return FileError("Couldn't " + std::string(action) + " " + path.string() + ": " +
                     std::system_category().message(error));
}

FileError fileError(std::string_view action, const fs::path& path, const std::error_code& error) {
    return FileError("Couldn't " + std::string(action) + " " + path.string() + ": " +
                     error.message());
}

/// The whole content of a regular file; absent when it cannot be opened or read.
std::optional<std::string> readWholeFile(const fs::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    // The type is checked on the open descriptor, so it describes the very file that is read next.
    // A folder is refused here.
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // The size is fixed at this moment; bytes appended later are not read.
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t count = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        // A signal interrupted the call before it read anything, so it is simply repeated.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;  // the file shrank while we read it
        done += static_cast<std::size_t>(count);
    }
    // If a 100-byte file shrinks to 60 during the read, `done` stops at 60 and the 40 unused zero
    // bytes are cut off.
    bytes.resize(done);
    return bytes;
}

// One `write` may take only part of the bytes: if 4 of 10 are accepted, the view moves on by 4 and
// the loop sends the other 6.
void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw fileError("write", path, errno);
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

/// Makes a finished rename survive a crash; failure here loses nothing already written.
void syncFolder(const fs::path& folder) {
    FileDescriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.get() >= 0) ::fsync(handle.get());
}

/// Writes a sibling temporary file completely, syncs it and renames it over `target`, so that
/// `target` is always either the old or the new document. The temporary file never outlives a
/// failure.
void writeAtomically(const fs::path& target, std::string_view bytes) {
    // Appended piecewise: `"." + string` trips a false -Wrestrict in GCC 12 at -O2.
    std::string name = ".";
    name += target.filename().string();
    name += '.';
    // The random part gives each save its own file, and O_EXCL refuses to reuse one that exists.
    name += UUID::random().string();
    // Kept in the target's folder because `rename` cannot cross file systems.
    const fs::path temporary = target.parent_path() / name;
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.get() < 0) throw fileError("create", temporary, errno);
    try {
        writeAll(file.get(), bytes, temporary);
        // Must come before the rename: otherwise a crash could leave the final name on a document
        // whose bytes never reached the disk.
        if (::fsync(file.get()) != 0) throw fileError("write", temporary, errno);
        // Released before closing, so the destructor does not close the number again even when
        // `close` reports an error.
        if (::close(file.release()) != 0) throw fileError("write", temporary, errno);
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            throw fileError("replace", target, errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // Outside the `try`, since after the rename the temporary name is gone and there is nothing to
    // clean up.
    syncFolder(target.parent_path());
}

fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // No HOME (a service, say): fall back to the account's entry.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // `sysconf` returns -1 when it knows no limit; 16384 bytes are used then.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A return of 0 with `found` still null means that the account has no entry. `pw_dir` points
    // into `buffer`, so the path has to be copied out before the function ends, which the return
    // does.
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

void ProjectStore::save(const Project& project) const {
    const fs::path folder = directory(project.id);
    std::error_code error;
    // Folders that already exist are no error, so the first save and later ones take the same way.
    fs::create_directories(folder, error);
    if (error) throw fileError("create the folder", folder, error);
    const std::string bytes =
        ProjectJSON::encode(project).encoded({.pretty = true, .escapeSlash = true});
    writeAtomically(folder / documentName, bytes);
}

std::vector<Project> ProjectStore::loadAll() const {
    std::vector<Project> projects;
    std::error_code error;
    // With an error code, a missing or unreadable root gives an empty list instead of an
    // exception. An error while advancing ends the loop and keeps the projects found so far.
    fs::directory_iterator entry(root_, error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        try {
            // A stray file in the root, or a folder without a document, yields no bytes and is
            // passed over.
            auto bytes = readWholeFile(entry->path() / documentName);
            if (bytes) projects.push_back(ProjectJSON::decode(JSONValue::parse(*bytes)));
        } catch (const std::exception&) {
            // An unreadable or broken project is left out and left alone.
        }
    }
    // Newest first; projects created at the same moment stay in the order the folder listed them.
    std::stable_sort(projects.begin(), projects.end(),
                     [](const Project& a, const Project& b) { return a.createdAt > b.createdAt; });
    return projects;
}

void ProjectStore::remove(const UUID& id) const {
    const fs::path folder = directory(id);
    std::error_code error;
    // `remove_all` treats a missing path as success, so absence has to be detected here.
    // `symlink_status` looks at a link itself, which lets a dangling one still be deleted.
    if (!fs::exists(fs::symlink_status(folder, error)))
        throw fileError("delete", folder,
                        error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    fs::remove_all(folder, error);
    if (error) throw fileError("delete", folder, error);
}

std::vector<std::string> ProjectStore::screenshots(const PageCapture& capture,
                                                   const UUID& project) const {
    std::vector<std::string> tiles;
    const fs::path folder = capturesDirectory(project);
    // Tiles keep the capture's order, but skipped ones leave no gap: the result can be shorter
    // than the list, and its indexes need not match.
    for (const auto& name : capture.screenshotFiles) {
        if (!isPlainFileName(name)) continue;
        if (auto bytes = readWholeFile(folder / name)) tiles.push_back(std::move(*bytes));
    }
    return tiles;
}

}  // namespace mossferry
