#include "app/model/ProjectLog.h"

#include <regex>
#include <sstream>

#include "core/common/Error.h"
#include "core/common/FileSystem.h"

namespace mossferry {

namespace {

constexpr const char* fileName = "log.txt";

struct Pattern {
    std::regex expression;
    const char* replacement;
};

// What a key or token looks like where it may reach a line: the services' own prefixes, an
// authorisation header, a named value ("token=…", "api_key: …"), and any long run mixing
// capitals, small letters and digits (the Cloudflare token's form), except a project id;
// addresses and lower-case hashes are left alone.
const std::vector<Pattern>& patterns() {
    static const auto icase = std::regex::ECMAScript | std::regex::icase;
    static const std::vector<Pattern> all{
        {std::regex(R"(sk-ant-[A-Za-z0-9_\-]+)"), "[hidden]"},
        {std::regex(R"(\bre_[A-Za-z0-9_]{8,})"), "[hidden]"},
        {std::regex(R"(\b(bearer|basic)\s+[A-Za-z0-9._~+/=\-]+)", icase), "$1 [hidden]"},
        {std::regex(R"(\b((?:x-)?(?:api[_-]?key|api[_-]?token|token|secret|password|authorization)\s*[:=]\s*)[^\s&"',;]+)",
                    icase),
         "$1[hidden]"},
        {std::regex(R"((^|[^A-Za-z0-9_\-])(?![0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-)(?=[A-Za-z0-9_\-]*[0-9])(?=[A-Za-z0-9_\-]*[a-z])(?=[A-Za-z0-9_\-]*[A-Z])[A-Za-z0-9_\-]{32,})"),
         "$1[hidden]"},
    };
    return all;
}

std::vector<std::string> readLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    const auto text = FileSystem::readFile(file);
    if (!text) return lines;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

}  // namespace

ProjectLog::ProjectLog(ProjectStore store, WriteFailed writeFailed)
    : store_(std::move(store)), writeFailed_(std::move(writeFailed)) {}

std::filesystem::path ProjectLog::location(const ProjectStore& store, const UUID& id) {
    return store.directory(id) / fileName;
}

std::string ProjectLog::scrubbed(const std::string& line) {
    std::string result = line;
    for (const auto& pattern : patterns()) result = std::regex_replace(result, pattern.expression, pattern.replacement);
    return result;
}

void ProjectLog::keepLast(std::vector<std::string>& lines) {
    if (lines.size() <= limit) return;
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - limit));
}

const std::vector<std::string>& ProjectLog::linesOf(const UUID& id) const {
    auto found = projectLines_.find(id);
    if (found == projectLines_.end()) {
        auto lines = readLines(location(store_, id));
        keepLast(lines);
        found = projectLines_.emplace(id, std::move(lines)).first;
    }
    return found->second;
}

void ProjectLog::append(const std::optional<UUID>& project, const std::string& line) {
    // One line stays one line in the file.
    std::string kept = scrubbed(line);
    for (char& c : kept)
        if (c == '\n' || c == '\r') c = ' ';
    runLines_.push_back(kept);
    keepLast(runLines_);
    if (!project) {
        appLines_.push_back(std::move(kept));
        keepLast(appLines_);
        return;
    }
    linesOf(*project);
    auto& lines = projectLines_[*project];
    lines.push_back(std::move(kept));
    keepLast(lines);
    std::string text;
    for (const auto& each : lines) (text += each) += '\n';
    // A burst of lines becomes one write of the latest content.
    writer_.post(
        [store = store_, id = *project, text = std::move(text), failed = writeFailed_] {
            const auto folder = store.directory(id);
            std::error_code missing;
            if (!std::filesystem::is_directory(folder, missing)) return;  // deleted: its log goes with it
            try {
                store.files().writeAtomically(folder / fileName, text, FileSystem::Durability::atomicOnly);
            } catch (const FileError& error) {
                if (failed) failed(id, error.what());
            }
        },
        "log " + project->string());
}

}  // namespace mossferry
