#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture/CrawlFrontier.h"
#include "core/capture/CrawlState.h"
#include "core/common/JSONValue.h"
#include "core/common/UUID.h"
#include "core/common/UniqueFD.h"
#include "core/project/Project.h"
#include "core/project/ProjectStore.h"

namespace mossferry {

/// How a crawl began: the project settings it ran with, the platform it detected and the
/// frontier once the sitemaps were read. The first record of a crawl journal.
struct CrawlStart {
    URL sourceURL;
    std::int64_t pageLimit = 0;
    /// Absent when the home page could not be fetched (the project's platform stays as it was).
    std::optional<SitePlatform> platform;
    CrawlFrontier frontier;
};

/// The record of a crawl under way, kept in the project folder so that an interrupted crawl
/// can carry on: a start record, then one record per settled page, each appended whole and
/// synced before the crawl goes on. A record is its byte length, a checksum and its JSON on
/// one line; reading stops at the first record that is incomplete or damaged.
class CrawlJournal {
public:
    /// What a journal holds up to its first incomplete or damaged record.
    struct Contents {
        /// Whether there is a journal file at all; without a `start` it is unreadable (torn at
        /// its first record, damaged, or not a journal).
        bool found = false;
        std::optional<CrawlStart> start;
        std::vector<CrawlStep> steps;
        std::uint64_t validBytes = 0;  ///< length of the readable part of the file
        std::uint64_t startBytes = 0;  ///< length of the start record
        /// Where each step's record ends, in bytes from the start of the file.
        std::vector<std::uint64_t> stepEnds;
    };

    /// root/<ID>/crawl-journal.
    static std::filesystem::path location(const ProjectStore& store, const UUID& id);

    /// The readable records of the journal at `file`; nothing when it is missing or its first
    /// record is unreadable. Never throws.
    static Contents read(const std::filesystem::path& file);
    /// Starts a new journal at `file` (replacing any) with its start record. Throws `FileError`.
    static CrawlJournal begin(const std::filesystem::path& file, const CrawlStart& start);
    /// Opens the journal at `file` for more records, first cutting off whatever follows its
    /// first `validBytes` bytes (a record torn by the interruption, or records that were not
    /// taken back). Throws `FileError`.
    static CrawlJournal resume(const std::filesystem::path& file, std::uint64_t validBytes);
    /// How many pages the readable part of the journal at `file` holds captured (a resumed
    /// crawl keeps them); 0 when it is missing. Never throws.
    static std::int64_t capturedPages(const std::filesystem::path& file);
    /// Removes the journal at `file`, if any. Never throws.
    static void remove(const std::filesystem::path& file) noexcept;

    /// Appends the step and syncs it to disk. Throws `FileError`.
    void append(const CrawlStep& step);

    /// One record as it is written: "<length> <checksum> <JSON>\n".
    static std::string frame(const JSONValue& record);

private:
    CrawlJournal(std::filesystem::path file, UniqueFD fd) : file_(std::move(file)), fd_(std::move(fd)) {}
    void write(const JSONValue& record);

    std::filesystem::path file_;
    UniqueFD fd_;
};

}  // namespace mossferry
