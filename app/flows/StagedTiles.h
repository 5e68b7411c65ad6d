#pragma once
#include <filesystem>

#include "core/common/FileSystem.h"
#include "core/project/ProjectStore.h"

namespace mossferry {

/// The tiles of one crawl, written where the current captures do not look and put in their
/// place only when the crawl is saved. Dropped unless committed, or kept for a resume once
/// a journal refers to them.
class StagedTiles {
public:
    /// Starts empty, clearing what an earlier crawl left behind.
    static StagedTiles fresh(const ProjectStore& store, const UUID& id) {
        return StagedTiles(store, id, store.prepareCapturesStaging(id));
    }
    /// The tiles an interrupted crawl staged, kept as they are.
    static StagedTiles kept(const ProjectStore& store, const UUID& id) {
        auto folder = store.capturesStagingDirectory(id);
        FileSystem::createFolders(folder);
        StagedTiles tiles(store, id, folder);
        tiles.keepForResume();
        return tiles;
    }
    StagedTiles(StagedTiles&& other) noexcept
        : store_(other.store_), id_(other.id_), folder_(other.folder_), state_(other.state_) {
        other.state_ = State::moved;
    }
    ~StagedTiles() {
        if (state_ == State::staging) store_.discardCapturesStaging(id_);
    }
    StagedTiles(const StagedTiles&) = delete;
    StagedTiles& operator=(const StagedTiles&) = delete;
    StagedTiles& operator=(StagedTiles&&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    /// From now on the tiles outlive a crawl that does not finish: a journal names them.
    void keepForResume() { state_ = State::kept; }
    /// Puts the staged tiles in place of the captures folder.
    void commit() {
        store_.commitCapturesStaging(id_);
        state_ = State::committed;
    }

private:
    enum class State { staging, kept, committed, moved };
    StagedTiles(const ProjectStore& store, const UUID& id, std::filesystem::path folder)
        : store_(store), id_(id), folder_(std::move(folder)) {}

    ProjectStore store_;
    UUID id_;
    std::filesystem::path folder_;
    State state_ = State::staging;
};

}  // namespace mossferry
