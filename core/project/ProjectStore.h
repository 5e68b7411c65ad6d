#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/common/FileWriter.h"
#include "core/common/UUID.h"
#include "core/project/Project.h"
#include "core/project/ProjectLock.h"
#include "core/project/SetAsideProject.h"

namespace mossferry {

/// Keeps every project on disk: one folder per project under `root`, named by the project's
/// upper-case id, holding "project.json" and the working folders "captures" and "site".
/// Holds nothing but its root and the writer its documents (and the flows' files) are
/// written through: no cache, no open files.
///
/// Several processes may work on one project; each job and each change holds the project's
/// `ProjectLock`, and writes its changes with `update`, a read-modify-write under that lock, so
/// that no save writes back a stale copy of fields it did not change.
class ProjectStore {
public:
    /// A document larger than this is taken to be damaged and is never read.
    static constexpr std::uintmax_t maxDocumentBytes = std::uintmax_t(256) << 20;

    /// A store on `root` whose writes go through `files`; creates nothing.
    explicit ProjectStore(std::filesystem::path root,
                          std::shared_ptr<const FileWriter> files = FileWriter::system())
        : root_(std::move(root)), files_(std::move(files)) {}

    const std::filesystem::path& root() const { return root_; }
    /// What the store writes through; the flows write the project's other files through it too.
    const FileWriter& files() const { return *files_; }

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
    /// Throws `FileError` naming the path and the system's reason; a project folder this call
    /// created goes again when the document cannot be written.
    void save(const Project& project) const;

    /// A change to some of a project's fields, applied to the project as it is on disk.
    using Mutation = std::function<void(Project&)>;

    /// Takes the project's lock for `activity`; see `ProjectLock` for who waits and who is
    /// refused. Throws `ProjectBusyError`, `CancellationError`, or `FileError` when the
    /// project's folder does not exist.
    [[nodiscard]] ProjectLock lock(const UUID& id, ProjectActivity activity,
                                   std::stop_token stop = {}) const {
        return ProjectLock(directory(id), activity, std::move(stop));
    }

    /// Reads the project's document fresh from disk, applies `mutation` to it and writes the
    /// result back atomically, in the form `save` writes; `held` is this project's lock, so
    /// nobody else writes in between. Writes nothing when the mutation changes nothing or
    /// throws (its exception propagates). Returns the project as it now is on disk. Throws
    /// `FileError` when the document is missing (the project was deleted), unreadable or
    /// damaged, or cannot be written; never creates the folder. Throws `std::logic_error`
    /// when `held` is not a held lock on this project or the mutation changes the id.
    Project update(const UUID& id, const ProjectLock& held, const Mutation& mutation) const;

    /// `update` under a lock for a quick change, taken for its length: it waits a moment for
    /// another change and throws `ProjectBusyError` at once while a job holds the project.
    /// For edits between jobs (the name, the contact addresses, the page limit).
    Project update(const UUID& id, const Mutation& mutation, std::stop_token stop = {}) const;

    /// The project's document as it is on disk now, without the lock (a document is always
    /// replaced whole, so a read sees one version or the other); absent with `reason` when it
    /// is missing, unreadable or damaged. Never throws.
    std::optional<Project> read(const UUID& id, std::string& reason) const;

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
    /// every folder whose document is missing, unreadable, broken or larger than
    /// `maxDocumentBytes` (which is not read), with the reason; such folders are left alone. Plain files and the folders of removals under way
    /// (".removing-...") in the root are ignored; a missing root gives nothing. Reads only
    /// the documents (never a lock file). Never throws.
    Loaded load() const;

    /// The projects of `load()`.
    std::vector<Project> loadAll() const { return load().projects; }

    /// Removes the project's folder with everything in it, under the project's lock: it waits
    /// a moment for a change and throws `ProjectBusyError` (removing nothing) while a job holds
    /// the project. The folder leaves the root in one step (it is renamed to a hidden
    /// ".removing-<random id>", then deleted), so other processes never see it half deleted.
    /// Throws `FileError` when the folder does not exist or cannot be removed. Also deletes
    /// what removals cut short by a crash left behind.
    void remove(const UUID& id, std::stop_token stop = {}) const;

    /// The first half of `remove`: moves the project's folder out of the root's listing, under
    /// the project's lock (waits and throws as `remove` does), and keeps it, with the lock,
    /// until `restore` or `discard`. Throws `FileError` when the folder does not exist or
    /// cannot be moved.
    [[nodiscard]] SetAsideProject setAside(const UUID& id, std::stop_token stop = {}) const;
    /// Puts a set-aside folder back in its place. Throws `FileError` when it cannot (a folder
    /// of the same id came back meanwhile); the folder then stays aside, for the next clean-up.
    void restore(SetAsideProject aside) const;
    /// Deletes a set-aside folder. Throws `FileError` when it cannot be deleted; what is left
    /// goes with a later clean-up.
    void discard(SetAsideProject aside) const;
    /// Deletes what removals cut short (a crash, or an app that quit while it could still undo
    /// a removal) left behind: set-aside folders whose lock nobody holds. Never throws.
    void clearAbandonedRemovals() const noexcept;

    /// The bytes of each of the capture's screenshot tiles, in the capture's order; tiles that
    /// cannot be read are left out. Never throws.
    std::vector<std::string> screenshots(const PageCapture& capture, const UUID& project) const;

    bool operator==(const ProjectStore&) const = default;

private:
    std::filesystem::path root_;
    std::shared_ptr<const FileWriter> files_;
};

}  // namespace mossferry
