#include "app/flows/ExportFlow.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "app/model/FlowSink.h"
#include "core/common/FileSystem.h"

namespace mossferry {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maxExportNameBytes = 200;

/// The first of folder/base, folder/base-2, folder/base-3... where nothing exists yet.
fs::path freeTarget(const fs::path& folder, const std::string& base) {
    fs::path target = folder / base;
    for (int n = 2;; ++n) {
        std::error_code error;
        auto status = fs::symlink_status(target, error);
        if (status.type() == fs::file_type::not_found) return target;
        if (error) throw FileSystem::fileError("check", target, error);
        target = folder / (base + "-" + std::to_string(n));
    }
}

/// What an entry that is neither a folder nor a regular file is, for the list of those left out.
std::string kindOf(const fs::directory_entry& entry) {
    std::error_code error;
    const auto status = entry.symlink_status(error);
    if (fs::is_symlink(status)) {
        const auto target = fs::read_symlink(entry.path(), error);
        return error ? "a symbolic link" : "a symbolic link to " + target.string();
    }
    return "not a regular file";
}

/// Copies the folders and regular files under `source` to `target` (which must not exist);
/// returns what was left out. Links are never followed: the walk does not enter a linked
/// folder, and each file is opened without following one.
std::vector<std::string> copyTree(const FileWriter& files, const fs::path& source, const fs::path& target) {
    std::vector<std::string> skipped;
    std::error_code error;
    // Made here, never taken over: whatever the cleanup after a failure removes is ours.
    if (::mkdir(target.c_str(), 0755) != 0) throw FileSystem::fileError("create the folder", target, errno);
    fs::recursive_directory_iterator entry(source, error), end;
    for (; !error && entry != end; entry.increment(error)) {
        const fs::path relative = entry->path().lexically_relative(source);
        const auto status = entry->symlink_status(error);
        if (error) break;
        if (fs::is_directory(status))
            files.createFolders(target / relative);
        else if (fs::is_regular_file(status))
            files.copyFile(entry->path(), target / relative);
        else
            skipped.push_back(relative.string() + " (" + kindOf(*entry) + ")");
    }
    if (error) throw FileSystem::fileError("read", source, error);
    return skipped;
}

std::vector<std::string> copyFolder(const FileWriter& files, const fs::path& source, const fs::path& target) {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(source, error)))
        throw FileSystem::fileError("read", source, error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    try {
        return copyTree(files, source, target);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(target, ignored);  // no half copy left behind under the new name
        throw;
    }
}

}  // namespace

std::string ExportFlow::exportFolderName(std::string_view projectName) {
    std::string name;
    for (char c : projectName) {
        auto byte = static_cast<unsigned char>(c);
        name += (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) ? '-' : c;
    }
    // A leading dot would hide the copy, and "." or ".." would name a folder that exists.
    name.erase(0, name.find_first_not_of(".-"));
    if (name.size() > maxExportNameBytes) {
        std::size_t end = maxExportNameBytes;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
        name.resize(end);
    }
    return name.empty() ? "site" : name;
}

std::optional<fs::path> ExportFlow::run(FlowSink& model, std::vector<std::string>* skipped) const {
    const Project* found = model.find(id_);
    if (!found) return std::nullopt;
    try {
        // Nobody rewrites the site folder while it is copied.
        const ProjectLock held = model.store().lock(id_, ProjectActivity::siteExport);
        fs::path target = freeTarget(folder_, exportFolderName(found->pagesProjectName) + "-site");
        const auto left = copyFolder(model.store().files(), model.store().siteDirectory(id_), target);
        for (const auto& entry : left)
            model.appendLog(id_, "Export left out " + entry + ": only folders and regular files are copied.");
        if (skipped) skipped->insert(skipped->end(), left.begin(), left.end());
        return target;
    } catch (const std::exception& error) {
        model.setErrorMessage("Export failed: " + describe(error));
        return std::nullopt;
    }
}

}  // namespace mossferry
