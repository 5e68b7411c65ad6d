#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/Error.h"

namespace mossferry::FileSystem {

/// How far `writeAtomically` goes to make a replacement survive a crash.
enum class Durability {
    synced,      ///< the file and its folder are synced: the new content survives a power cut
    atomicOnly,  ///< no sync: readers never see a torn file, but a crash may bring back the old one
};

/// Writes a sibling temporary file completely, (when `durability` is `synced`) syncs it and
/// renames it over `target`, so that `target` is always either the old or the new content.
/// Throws `FileError` naming the path and the system's reason; the temporary file never
/// outlives a failure.
void writeAtomically(const std::filesystem::path& target, std::string_view bytes,
                     Durability durability = Durability::synced);

/// The whole content of a regular file; absent when it cannot be opened or read.
std::optional<std::string> readFile(const std::filesystem::path& path);

/// Creates `folder` with its missing parents; throws `FileError` when that fails.
void createFolders(const std::filesystem::path& folder);

/// "Couldn't <action> <path>: <reason>" for an errno value or an error code.
FileError fileError(std::string_view action, const std::filesystem::path& path, int error);
FileError fileError(std::string_view action, const std::filesystem::path& path,
                    const std::error_code& error);

}  // namespace mossferry::FileSystem
