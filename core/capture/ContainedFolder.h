#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/UniqueFD.h"

namespace mossferry {

/// A folder that is written only through real folders: a path beneath it is opened one
/// folder at a time, never following a symbolic link, so a link put inside it (or in its
/// own place) can never send a write elsewhere. Paths are relative, "/"-separated, without
/// "." or ".." pieces. Safe to use from several threads at once.
class ContainedFolder {
public:
    /// `folder` itself must be a real folder too (it is created when missing); the folders
    /// above it are opened as they are.
    explicit ContainedFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

    /// The pieces of a site path ("/assets/a b.jpg", percent-decoded) as a relative path;
    /// absent when it names nothing, holds a NUL, or a "." or ".." piece would leave the folder.
    static std::optional<std::string> relativePath(std::string_view decodedSitePath);

    /// Writes `bytes` to `relative` atomically (a temporary file beside it, synced, renamed
    /// over it), creating the folders on the way. A symbolic link in the file's own place is
    /// replaced by the file. Throws `FileError` naming the path, also when a folder on the
    /// way is a symbolic link.
    void write(std::string_view relative, std::string_view bytes) const;
    /// Whether `relative` is a regular file reached through real folders only (not a link).
    bool holdsFile(std::string_view relative) const;

    const std::filesystem::path& path() const { return folder_; }

private:
    /// The folder that holds `relative`'s file, opened without following links; its own
    /// name is left in `name`. Creates missing folders when `create`; absent (with errno
    /// set, and `reached` the folder that could not be opened) when a folder is missing or
    /// is not a real folder.
    std::optional<UniqueFD> openParent(std::string_view relative, bool create, std::string& name,
                                       std::filesystem::path& reached) const;

    std::filesystem::path folder_;
};

}  // namespace mossferry
