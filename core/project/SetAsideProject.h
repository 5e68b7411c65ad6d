#pragma once
#include <filesystem>
#include <utility>

#include "core/common/UUID.h"
#include "core/project/ProjectLock.h"

namespace mossferry {

/// A project folder that `ProjectStore::setAside` moved out of the store's listing: it can go
/// back in place (`ProjectStore::restore`) until it is deleted (`ProjectStore::discard`). It
/// holds the project's lock for its whole life, so that no clean-up of abandoned removals (in
/// this process or another) deletes it meanwhile; once the holder is gone (the app quit), the
/// next clean-up does.
class SetAsideProject {
public:
    SetAsideProject(UUID id, std::filesystem::path aside, ProjectLock lock)
        : id_(id), aside_(std::move(aside)), lock_(std::move(lock)) {}

    const UUID& id() const { return id_; }
    /// Where the folder is now: a hidden ".removing-..." folder under the store's root.
    const std::filesystem::path& folder() const { return aside_; }

private:
    friend class ProjectStore;
    UUID id_;
    std::filesystem::path aside_;
    ProjectLock lock_;
};

}  // namespace mossferry
