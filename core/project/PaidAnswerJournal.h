#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/common/FileWriter.h"
#include "core/project/Project.h"
#include "core/project/ProjectStore.h"

namespace mossferry {

/// The answers a rebuild or a revision paid Claude for (the shared design, or a rebuilt page,
/// with the call's usage), kept in the project folder from the moment each arrives until the
/// document is known to hold it, so that a save that fails loses nothing that was paid for:
/// the next estimate, rebuild or revision takes them in before it plans anything. One compact
/// JSON record per line, appended and synced; an append that fails is cut off again, and a
/// line that is incomplete or damaged all the same is passed over when reading.
namespace PaidAnswerJournal {

/// One paid answer: a design or a page (exactly one of the two), and what its call cost.
struct Entry {
    std::optional<DesignSystem> design;
    std::optional<BuiltPage> page;  ///< under its `path`
    ClaudeUsage usage;
    bool operator==(const Entry&) const = default;
};

/// root/<ID>/paid-answers.
std::filesystem::path location(const ProjectStore& store, const UUID& id);

/// The readable entries at `file`, in the order they were kept; none when it is missing.
/// Never throws.
std::vector<Entry> read(const std::filesystem::path& file);

/// Appends `entry` through `files` and syncs it. Throws `FileError`, having cut the file back
/// to what it held before where it can.
void append(const FileWriter& files, const std::filesystem::path& file, const Entry& entry);

/// Removes the journal at `file`, if any. Never throws.
void remove(const std::filesystem::path& file) noexcept;

/// Puts into `project` each entry it does not already hold (a design or page equal to the
/// entry's is held, its usage counted), adding the usage of those it takes; so applying the
/// same entries twice changes nothing more. Returns the entries it took.
std::vector<Entry> takeInto(Project& project, const std::vector<Entry>& entries);

/// "the shared design and 8 rebuilt pages", "1 rebuilt page": what `entries` hold.
std::string describe(const std::vector<Entry>& entries);

}  // namespace PaidAnswerJournal

}  // namespace mossferry
