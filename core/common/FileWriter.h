#pragma once
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/common/FileSystem.h"

namespace mossferry {

/// The writes that project documents and the files made from them (screenshot tiles, journals,
/// exported copies, reports) go through, so that a test can make chosen writes fail the way a
/// full or failing disk does. `system()` is the real one; every call throws `FileError`
/// naming the path and the system's reason. Callable from any thread.
class FileWriter {
public:
    /// The real file system's.
    static std::shared_ptr<const FileWriter> system();

    virtual ~FileWriter() = default;

    /// Replaces `target` whole, as `FileSystem::writeAtomically` does.
    virtual void writeAtomically(const std::filesystem::path& target, std::string_view bytes,
                                 FileSystem::Durability durability) const = 0;
    void writeAtomically(const std::filesystem::path& target, std::string_view bytes) const {
        writeAtomically(target, bytes, FileSystem::Durability::synced);
    }
    /// Appends `bytes` to `file` (created when missing) and syncs them. After a failure the
    /// file may end in part of them: a reader must stop at an incomplete record.
    virtual void append(const std::filesystem::path& file, std::string_view bytes) const = 0;
    /// Creates `folder` with its missing parents.
    virtual void createFolders(const std::filesystem::path& folder) const = 0;
    /// Copies the regular file `from` to `to`, which must not exist yet; never follows a link
    /// at either end. A failed copy leaves no `to` behind.
    virtual void copyFile(const std::filesystem::path& from, const std::filesystem::path& to) const = 0;
};

}  // namespace mossferry
