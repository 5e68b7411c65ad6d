#include "core/project/ProjectStore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include "core/common/Error.h"
#include "core/common/FileSystem.h"
#include "core/common/JSONValue.h"
#include "core/project/ProjectJSON.h"

namespace mossferry {

namespace fs = std::filesystem;
using FileSystem::fileError;

namespace {

constexpr const char* documentName = "project.json";

fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // No HOME (a service, say): fall back to the account's entry.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return found->pw_dir;
    throw FileError("Couldn't find the home folder: HOME is not set and the account has none.");
}

fs::path dataHome() {
    // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute())
        return xdg;
    return homeFolder() / ".local" / "share";
}

/// A tile name must stay inside the captures folder.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

ProjectStore ProjectStore::appDefault() {
    const fs::path root = dataHome() / "Mossferry" / "Projects";
    std::error_code error;
    fs::create_directories(root, error);
    if (error) throw fileError("create the projects folder", root, error);
    return ProjectStore(root);
}

fs::path ProjectStore::directory(const UUID& id) const { return root_ / id.string(); }
fs::path ProjectStore::siteDirectory(const UUID& id) const { return directory(id) / "site"; }
fs::path ProjectStore::capturesDirectory(const UUID& id) const {
    return directory(id) / "captures";
}

void ProjectStore::save(const Project& project) const {
    const fs::path folder = directory(project.id);
    FileSystem::createFolders(folder);
    const std::string bytes =
        ProjectJSON::encode(project).encoded({.pretty = true, .escapeSlash = true});
    FileSystem::writeAtomically(folder / documentName, bytes);
}

std::vector<Project> ProjectStore::loadAll() const {
    std::vector<Project> projects;
    std::error_code error;
    fs::directory_iterator entry(root_, error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        try {
            auto bytes = FileSystem::readFile(entry->path() / documentName);
            if (bytes) projects.push_back(ProjectJSON::decode(JSONValue::parse(*bytes)));
        } catch (const std::exception&) {
            // An unreadable or broken project is left out and left alone.
        }
    }
    std::stable_sort(projects.begin(), projects.end(),
                     [](const Project& a, const Project& b) { return a.createdAt > b.createdAt; });
    return projects;
}

void ProjectStore::remove(const UUID& id) const {
    const fs::path folder = directory(id);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(folder, error)))
        throw fileError("delete", folder,
                        error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    fs::remove_all(folder, error);
    if (error) throw fileError("delete", folder, error);
}

std::vector<std::string> ProjectStore::screenshots(const PageCapture& capture,
                                                   const UUID& project) const {
    std::vector<std::string> tiles;
    const fs::path folder = capturesDirectory(project);
    for (const auto& name : capture.screenshotFiles) {
        if (!isPlainFileName(name)) continue;
        if (auto bytes = FileSystem::readFile(folder / name)) tiles.push_back(std::move(*bytes));
    }
    return tiles;
}

}  // namespace mossferry
