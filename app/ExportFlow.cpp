/*
 * Copies a project's site folder to a path that is still free and turns a failed copy into an
 * error message on the model. The project name is first made into a plain folder name, then
 * numbered until nothing has that name, and the copy runs while the project's lock is held.
 */
#include "app/ExportFlow.h"

#include <system_error>

#include "app/AppModel.h"
#include "core/common/FileSystem.h"

namespace mossferry {

namespace fs = std::filesystem;

namespace {

// Leaves room for "-site" and a number within the 255 bytes common file systems allow a name.
constexpr std::size_t maxExportNameBytes = 200;

/// The first of folder/base, folder/base-2, folder/base-3... where nothing exists yet.
fs::path freeTarget(const fs::path& folder, const std::string& base) {
    fs::path target = folder / base;
    for (int n = 2;; ++n) {
        std::error_code error;
        // Links are not followed, so a dangling link also counts as taken.
        auto status = fs::symlink_status(target, error);
        // Tested before `error`, since a missing path may set the error code too.
        if (status.type() == fs::file_type::not_found) return target;
        if (error) throw FileSystem::fileError("check", target, error);
        target = folder / (base + "-" + std::to_string(n));
    }
}

void copyFolder(const fs::path& source, const fs::path& target) {
    std::error_code error;
    // A source that exists but is no directory may set no error code, so one is supplied.
    if (!fs::is_directory(source, error))
        throw FileSystem::fileError("read", source, error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        std::error_code ignored;
        fs::remove_all(target, ignored);  // no half copy left behind under the new name
        throw FileSystem::fileError("copy", source, error);
    }
}

}  // namespace

// "../blog" first becomes "..-blog" and then "blog"; a name of only dots and dashes is erased
// entirely and ends as "site".
std::string ExportFlow::exportFolderName(std::string_view projectName) {
    std::string name;
    for (char c : projectName) {
        // Where `char` is signed, the bytes of non-ASCII letters are negative and would pass for
        // control characters.
        auto byte = static_cast<unsigned char>(c);
        name += (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) ? '-' : c;
    }
    // A leading dot would hide the copy, and "." or ".." would name a folder that exists.
    name.erase(0, name.find_first_not_of(".-"));
    if (name.size() > maxExportNameBytes) {
        // Steps back to the start of a UTF-8 character so that none is cut in half: one filling
        // bytes 199 to 201 is dropped whole, leaving 199 bytes.
        std::size_t end = maxExportNameBytes;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
        name.resize(end);
    }
    return name.empty() ? "site" : name;
}

std::optional<fs::path> ExportFlow::run(AppModel& model) const {
    const Project* found = model.find(id_);
    if (!found) return std::nullopt;
    try {
        // Nobody rewrites the site folder while it is copied.
        const ProjectLock held = model.store().lock(id_, ProjectActivity::siteExport);
        fs::path target = freeTarget(folder_, exportFolderName(found->pagesProjectName) + "-site");
        copyFolder(model.store().siteDirectory(id_), target);
        return target;
    } catch (const std::exception& error) {
        model.setErrorMessage("Export failed: " + describe(error));
        return std::nullopt;
    }
}

}  // namespace mossferry
