#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/common/UUID.h"
#include "core/project/Project.h"

namespace mossferry {

/// Keeps every project on disk: one folder per project under `root`, named by the project's
/// upper-case id, holding "project.json" and the working folders "captures" and "site".
/// Holds nothing but its root: no cache, no open files.
class ProjectStore {
public:
    /// A store on `root`; creates nothing.
    explicit ProjectStore(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }

    /// A store on $XDG_DATA_HOME/Mossferry/Projects ($HOME/.local/share when XDG_DATA_HOME
    /// is unset or not absolute), created with its parents. Throws `FileError` when no home
    /// folder is known or the folder cannot be created.
    static ProjectStore appDefault();

    /// root/<ID>. Creates nothing.
    std::filesystem::path directory(const UUID& id) const;
    /// root/<ID>/site: downloaded assets and the generated site. Creates nothing.
    std::filesystem::path siteDirectory(const UUID& id) const;
    /// root/<ID>/captures: screenshot tiles. Creates nothing.
    std::filesystem::path capturesDirectory(const UUID& id) const;

    /// Writes the project's document, creating its folder (and the root) as needed. The write
    /// is atomic: until the new document is complete and synced, the old one stays in place.
    /// Throws `FileError` naming the path and the system's reason.
    void save(const Project& project) const;

    /// Every project whose document can be read and decoded, newest `createdAt` first.
    /// Entries that are not project folders or whose document is broken are skipped; a
    /// missing root gives an empty list. Never throws.
    std::vector<Project> loadAll() const;

    /// Removes the project's folder with everything in it. Throws `FileError` when the folder
    /// does not exist or cannot be removed.
    void remove(const UUID& id) const;

    /// The bytes of each of the capture's screenshot tiles, in the capture's order; tiles that
    /// cannot be read are left out. Never throws.
    std::vector<std::string> screenshots(const PageCapture& capture, const UUID& project) const;

    bool operator==(const ProjectStore&) const = default;

private:
    std::filesystem::path root_;
};

}  // namespace mossferry
