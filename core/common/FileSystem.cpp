/*
 * Reads whole files into memory and replaces them through a temporary sibling, working directly on
 * POSIX descriptors. A replacement has a fixed order: create the sibling, write it, sync it if
 * asked, close it, rename it over the target, then sync the folder. Failures up to the rename are
 * thrown as errors built by `fileError`, whereas a failed read gives an absent value.
 */
#include "core/common/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "core/common/UUID.h"
#include "core/common/UniqueFD.h"

namespace mossferry::FileSystem {

namespace fs = std::filesystem;

std::optional<std::string> readFile(const fs::path& path) {
    UniqueFD file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    // A folder also opens with O_RDONLY, so the type check is what turns it away. Asking the
    // descriptor, not the path, ties type and size to the file actually read.
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    // One read may return less than asked, so each goes on from `done`. Bytes appended after the
    // size was taken are left out.
    while (done < bytes.size()) {
        ssize_t count = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;  // the file shrank while we read it
        done += static_cast<std::size_t>(count);
    }
    bytes.resize(done);
    return bytes;
}

namespace {

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        // A write may take only part: of 10 bytes with a count of 4, the next round sends the last
        // 6.
        if (count < 0) throw fileError("write", path, errno);
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

/// Makes a finished rename survive a crash; failure here loses nothing already written.
void syncFolder(const fs::path& folder) {
    UniqueFD handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.get() >= 0) ::fsync(handle.get());
}

}  // namespace

void writeAtomically(const fs::path& target, std::string_view bytes, Durability durability) {
    // Appended piecewise: `"." + string` trips a false -Wrestrict in GCC 12 at -O2.
    std::string name = ".";
    // For "a/site.json" the sibling is "a/.site.json." plus a UUID. Staying in the same folder
    // keeps it on one file system, without which the rename would fail.
    name += target.filename().string();
    name += '.';
    name += UUID::random().string();
    const fs::path temporary = target.parent_path() / name;
    // Failures name the target: the temporary file is ours, the target is what the user knows.
    UniqueFD file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.get() < 0) throw fileError("write", target, errno);
    try {
        writeAll(file.get(), bytes, target);
        const bool sync = durability == Durability::synced;
        // The sync comes before the rename; otherwise a crash could leave the target's name on
        // content that never reached the disk.
        if (sync && ::fsync(file.get()) != 0) throw fileError("write", target, errno);
        if (::close(file.release()) != 0) throw fileError("write", target, errno);
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            throw fileError("replace", target, errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // The target is already replaced here, so a folder that cannot be synced is not reported as a
    // failed write.
    if (durability == Durability::synced) syncFolder(target.parent_path());
}


// Callers pass `errno` straight after the failing call, before another call can change it.
FileError fileError(std::string_view action, const fs::path& path, int error) {
    return FileError("Couldn't " + std::string(action) + " " + path.string() + ": " +
                     std::system_category().message(error));
}

FileError fileError(std::string_view action, const fs::path& path, const std::error_code& error) {
    return FileError("Couldn't " + std::string(action) + " " + path.string() + ": " +
                     error.message());
}

void createFolders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw fileError("create the folder", folder, error);
}

}  // namespace mossferry::FileSystem
