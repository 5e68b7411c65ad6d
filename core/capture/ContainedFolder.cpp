/*
 * Stores files below one folder and tells whether they are there, walking down one folder
 * descriptor at a time so that no symbolic link is followed from that folder on. `openParent` does
 * the walk for both `write` and `holdsFile` and reports failure through errno. Paths should first
 * go through `relativePath`, because that is where "." and ".." are refused; the walk does not
 * look for them.
 */
#include "core/capture/ContainedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/common/FileSystem.h"
#include "core/common/UUID.h"

namespace mossferry {

namespace fs = std::filesystem;

namespace {

// O_NOFOLLOW together with O_DIRECTORY makes opening a link fail, which `folderError` puts into
// words. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Empty pieces are dropped, so "/assets//a.png" gives "assets" and "a.png". The pieces are views
// into `relative`, which must outlive them.
std::vector<std::string_view> piecesOf(std::string_view relative) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= relative.size()) {
        auto end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        if (end > start) pieces.push_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

/// The folder `name` inside `parent`, made first when `create`; never through a link.
UniqueFD openFolder(int parent, const std::string& name, bool create) {
    // EEXIST is fine: an earlier run or another worker may have made the folder. Whether the name
    // is a real folder is settled by the `openat` below.
    if (create && ::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return UniqueFD();
    return UniqueFD(::openat(parent, name.c_str(), folderFlags));
}

/// Words for a folder on the way that could not be opened.
FileError folderError(const fs::path& file, const fs::path& folder, int error) {
    if (error == ELOOP || error == ENOTDIR)
        return FileError("Couldn't write " + file.string() + ": " + folder.string() +
                         " is a symbolic link or not a folder, and the site folder is written only through real "
                         "folders. Remove it and crawl again.");
    return FileSystem::fileError("open", folder, error);
}

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        // A single call may take fewer bytes than asked, so the loop goes on with the rest; an
        // interrupted call is repeated.
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw FileSystem::fileError("write", path, errno);
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

}  // namespace

std::optional<std::string> ContainedFolder::relativePath(std::string_view decodedSitePath) {
    // The system calls take C strings, so a NUL would cut the name short and a different file than
    // the one checked would be used.
    if (decodedSitePath.find('\0') != std::string_view::npos) return std::nullopt;
    std::string relative;
    for (const auto piece : piecesOf(decodedSitePath)) {
        if (piece == "." || piece == "..") return std::nullopt;
        if (!relative.empty()) relative += '/';
        relative += piece;
    }
    if (relative.empty()) return std::nullopt;
    return relative;
}

// Returns the folder that holds the file and puts the file's own name in `name`. For
// "assets/ab/x.png" it opens "assets", then "ab", and leaves "x.png" to the caller.
std::optional<UniqueFD> ContainedFolder::openParent(std::string_view relative, bool create, std::string& name,
                                                    fs::path& reached) const {
    const auto pieces = piecesOf(relative);
    if (pieces.empty()) {
        errno = EINVAL;
        return std::nullopt;
    }
    // The folders above the site folder are the user's to arrange; from the site folder on,
    // every step is a real folder.
    if (create) FileSystem::createFolders(folder_.parent_path());
    UniqueFD above(::open(folder_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!above) return std::nullopt;
    // Set only once the parent is open: an empty `reached` tells `write` that the parent itself
    // failed. Later it is extended before each open, so it names the folder that failed.
    reached = folder_;
    UniqueFD current = openFolder(above.get(), folder_.filename().string(), create);
    for (std::size_t i = 0; current && i + 1 < pieces.size(); ++i) {
        reached /= std::string(pieces[i]);
        current = openFolder(current.get(), std::string(pieces[i]), create);
    }
    if (!current) return std::nullopt;
    name = std::string(pieces.back());
    return current;
}

void ContainedFolder::write(std::string_view relative, std::string_view bytes) const {
    const fs::path file = folder_ / fs::path(std::string(relative));
    std::string name;
    fs::path reached;
    auto folder = openParent(relative, true, name, reached);
    if (!folder) throw folderError(file, reached.empty() ? folder_.parent_path() : reached, errno);
    const int dir = folder->get();
    // The temporary file sits in the target folder so that the rename stays within one file system
    // and readers never see a half-written file. The random part keeps workers storing the same
    // name apart.
    const std::string temporary = "." + name + "." + UUID::random().string();
    UniqueFD out(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) throw FileSystem::fileError("create", file.parent_path() / temporary, errno);
    try {
        writeAll(out.get(), bytes, file);
        // The data is synced before the rename so that a crash cannot leave the final name on
        // incomplete contents. `release` gives up ownership, so the descriptor is not closed a
        // second time.
        if (::fsync(out.get()) != 0 || ::close(out.release()) != 0) throw FileSystem::fileError("write", file, errno);
        // A rename replaces whatever has the name, a link included, and follows nothing.
        if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0)
            throw FileSystem::fileError("replace", file, errno);
    } catch (...) {
        ::unlinkat(dir, temporary.c_str(), 0);
        throw;
    }
    ::fsync(dir);
}

bool ContainedFolder::holdsFile(std::string_view relative) const {
    std::string name;
    fs::path reached;
    const auto folder = openParent(relative, false, name, reached);
    struct stat info {};
    // A link or a folder under that name counts as no file, as does a missing folder on the way;
    // nothing is created.
    return folder && ::fstatat(folder->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

}  // namespace mossferry
