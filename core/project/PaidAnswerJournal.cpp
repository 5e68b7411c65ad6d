/*
 * Keeps paid answers in a file with one JSON record per line, so that they can be put into a
 * project after a failure. append adds a record, read returns those that are whole, and takeInto
 * merges them into the project and returns what it added, which describe can put into words. The
 * merge changes only the project in memory, so the file should stay until that project is saved.
 */
#include "core/project/PaidAnswerJournal.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "core/common/FileSystem.h"
#include "core/common/JSONValue.h"
#include "core/project/ProjectJSON.h"

namespace mossferry::PaidAnswerJournal {

namespace fs = std::filesystem;

namespace {

std::string encodeEntry(const Entry& entry) {
    JSONValue::Object record;
    if (entry.design) record.emplace("design", ProjectJSON::encodeDesignSystem(*entry.design));
    if (entry.page) record.emplace("page", ProjectJSON::encodeRebuiltPage(*entry.page));
    record.emplace("usage", ProjectJSON::encodeClaudeUsage(entry.usage));
    // Compact JSON escapes every line break inside strings, so a record is one line.
    return JSONValue(std::move(record)).encoded() + "\n";
}

Entry decodeEntry(std::string_view line) {
    const JSONValue record = JSONValue::parse(line);
    Entry entry;
    if (const JSONValue* design = record.find("design")) entry.design = ProjectJSON::decodeDesignSystem(*design);
    if (const JSONValue* page = record.find("page")) entry.page = ProjectJSON::decodeRebuiltPage(*page);
    const JSONValue* usage = record.find("usage");
    // Equal answers here mean both or neither, so a record must hold exactly one of design and
    // page. holds and takeInto rely on this when they use the page without checking it.
    if (!usage || entry.design.has_value() == entry.page.has_value()) throw JSONError("not a paid answer");
    entry.usage = ProjectJSON::decodeClaudeUsage(*usage);
    return entry;
}

/// Whether the project holds the entry's answer already.
bool holds(const Project& project, const Entry& entry) {
    if (entry.design) return project.design == entry.design;
    // Pages are compared by content, so a different page at the same path does not count as held.
    auto found = project.builtPages.find(entry.page->path);
    return found != project.builtPages.end() && found->second == *entry.page;
}

}  // namespace

fs::path location(const ProjectStore& store, const UUID& id) { return store.directory(id) / "paid-answers"; }

// Of three records where the second is damaged and the third lacks its line end, only the first
// comes back. A file that gives no bytes counts as an empty journal.
std::vector<Entry> read(const fs::path& file) {
    std::vector<Entry> entries;
    const auto bytes = FileSystem::readFile(file);
    if (!bytes) return entries;
    std::string_view rest = *bytes;
    // A line without its end was cut short by the failure that left the journal behind; a
    // damaged line costs only itself.
    for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        try {
            entries.push_back(decodeEntry(rest.substr(0, end)));
        } catch (const std::exception&) {
        }
        // Runs after a damaged line too, so the loop moves on to the next record.
        rest.remove_prefix(end + 1);
    }
    return entries;
}

void append(const FileWriter& files, const fs::path& file, const Entry& entry) {
    std::error_code error;
    // Remembers the length to return to: if an append fails after adding 40 bytes to a file of
    // 300, it is cut back to 300. When the length cannot be read, `error` stays set and the file
    // is left alone, since a wrong length could cut off whole records.
    const auto before = fs::exists(file, error) ? fs::file_size(file, error) : 0;
    try {
        files.append(file, encodeEntry(entry));
    } catch (...) {
        // Part of a record would run into the next one.
        if (!error) fs::resize_file(file, before, error);
        throw;
    }
}

void remove(const fs::path& file) noexcept {
    std::error_code ignored;
    fs::remove(file, ignored);
}

std::vector<Entry> takeInto(Project& project, const std::vector<Entry>& entries) {
    std::vector<Entry> taken;
    for (const auto& entry : entries) {
        // An answer already held is skipped together with its usage, so its cost is not added
        // again.
        if (holds(project, entry)) continue;
        if (entry.design)
            project.design = *entry.design;
        else
            project.builtPages[entry.page->path] = *entry.page;
        // Of two new answers for the same page the later one stays, but the usage of both is
        // counted.
        project.totalUsage += entry.usage;
        taken.push_back(entry);
    }
    return taken;
}

std::string describe(const std::vector<Entry>& entries) {
    const auto pages = std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.page.has_value(); });
    // An entry without a page is a design, so fewer pages than entries means there is one. A
    // design and two pages give "the shared design and 2 rebuilt pages"; several designs are
    // mentioned once, and no entries give an empty text.
    const bool design = static_cast<std::size_t>(pages) < entries.size();
    std::string text = design ? "the shared design" : "";
    if (pages > 0) {
        if (design) text += " and ";
        text += std::to_string(pages) + (pages == 1 ? " rebuilt page" : " rebuilt pages");
    }
    return text;
}

}  // namespace mossferry::PaidAnswerJournal
