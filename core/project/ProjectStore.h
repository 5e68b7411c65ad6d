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
    /// root/<ID>/captures-staging: the tiles of a crawl under way, which take the place of
    /// the captures folder only when the crawl is saved. Creates nothing.
    std::filesystem::path capturesStagingDirectory(const UUID& id) const;
    /// Clears what an interrupted crawl left behind (captures set aside by a swap cut short go
    /// back in place; a staging folder is removed) and creates an empty staging folder.
    /// Throws `FileError`.
    std::filesystem::path prepareCapturesStaging(const UUID& id) const;
    /// Puts the staged tiles in place of the captures folder and removes the old tiles, in
    /// one exchange where the file system allows it. Throws `FileError`, the captures folder
    /// then being as it was.
    void commitCapturesStaging(const UUID& id) const;
    /// Removes the staged tiles; the captures folder is left alone. Never throws.
    void discardCapturesStaging(const UUID& id) const noexcept;

    /// Writes the project's document, creating its folder (and the root) as needed. The write
    /// is atomic: until the new document is complete and synced, the old one stays in place.
    /// Throws `FileError` naming the path and the system's reason.
    void save(const Project& project) const;

    /// A folder under the root that holds no loadable project, and why.
    struct SkippedFolder {
        std::filesystem::path folder;
        std::string reason;  ///< e.g. "project.json is damaged: Invalid JSON: ..."
        bool operator==(const SkippedFolder&) const = default;
    };

    /// What one read of the root found: the loaded projects and the folders left out.
    struct Loaded {
        std::vector<Project> projects;        ///< newest `createdAt` first
        std::vector<SkippedFolder> skipped;   ///< in folder-name order
    };

    /// Every project whose document can be read and decoded, newest `createdAt` first, and
    /// every folder whose document is missing, unreadable or broken, with the reason; such
    /// folders are left alone. Plain files in the root are ignored; a missing root gives
    /// nothing. Never throws.
    Loaded load() const;

    /// The projects of `load()`.
    std::vector<Project> loadAll() const { return load().projects; }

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
