/*
 * Carries out the `FileWriter` operations on the real disk through one shared object without
 * state. Replacing a file and creating folders are handed to `FileSystem`, while appending and
 * copying use descriptors opened here. Both of these report failures with the same `fileError`
 * texts.
 */
#include "core/common/FileWriter.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/common/UniqueFD.h"

namespace mossferry {

namespace fs = std::filesystem;
using FileSystem::fileError;

namespace {

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw fileError("write", path, errno);
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

/// Sends the whole of `from` to `to`, both open.
void copyContent(int from, int to, std::size_t size, const fs::path& target) {
    std::size_t done = 0;
    // With a null offset, `sendfile` advances the source's own file position, so each round
    // continues where the last stopped. The loop is needed because one call may send less than
    // asked.
    while (done < size) {
        ssize_t count = ::sendfile(to, from, nullptr, size - done);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw fileError("write", target, errno);
        if (count == 0) break;  // the source shrank while it was copied
        done += static_cast<std::size_t>(count);
    }
}

class SystemFileWriter final : public FileWriter {
public:
    void writeAtomically(const fs::path& target, std::string_view bytes,
                         FileSystem::Durability durability) const override {
        FileSystem::writeAtomically(target, bytes, durability);
    }

    void append(const fs::path& file, std::string_view bytes) const override {
        // O_APPEND puts each write at the file's current end, even if another writer has just
        // extended it. O_NOFOLLOW makes a link as the last path component fail.
        UniqueFD fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd) throw fileError("write", file, errno);
        writeAll(fd.get(), bytes, file);
        // Flushes the bytes and the new file size, but not times that reading them back does not
        // need.
        if (::fdatasync(fd.get()) != 0) throw fileError("write", file, errno);
    }

    void createFolders(const fs::path& folder) const override { FileSystem::createFolders(folder); }

    void copyFile(const fs::path& from, const fs::path& to) const override {
        UniqueFD source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat info {};
        if (!source || ::fstat(source.get(), &info) != 0) throw fileError("read", from, errno);
        // No system call failed here, so `errno` holds no reason and EINVAL supplies one.
        if (!S_ISREG(info.st_mode)) throw fileError("read", from, EINVAL);
        // O_EXCL makes an existing `to` fail here, outside the try block, so the cleanup below
        // removes only a file this call created.
        UniqueFD target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!target) throw fileError("write", to, errno);
        try {
            copyContent(source.get(), target.get(), static_cast<std::size_t>(info.st_size), to);
            if (::close(target.release()) != 0) throw fileError("write", to, errno);
        } catch (...) {
            ::unlink(to.c_str());
            throw;
        }
    }
};

}  // namespace

std::shared_ptr<const FileWriter> FileWriter::system() {
    // Built on the first call; the language makes that initialization happen once even with
    // several threads.
    static const auto writer = std::make_shared<const SystemFileWriter>();
    return writer;
}

}  // namespace mossferry
