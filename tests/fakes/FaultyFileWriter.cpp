/*
 * Passes writes on to the system FileWriter unless a rule tells them to fail. Each of the four
 * write methods first asks verdict, which logs the attempt and picks the errno, then either throws
 * or does the real write. The mutex covers the rules and counters only, not the disk work.
 */
#include "fakes/FaultyFileWriter.h"

#include <algorithm>

namespace mossferry {

namespace fs = std::filesystem;

void FaultyFileWriter::fail(Rule rule) {
    std::lock_guard lock(mutex_);
    // The count starts at zero, so writes made before the rule was added do not use up its
    // allowance.
    rules_.push_back({std::move(rule), 0});
}

void FaultyFileWriter::heal() {
    std::lock_guard lock(mutex_);
    // The failure count and the attempted paths are kept.
    rules_.clear();
}

int FaultyFileWriter::failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

int FaultyFileWriter::attempts(const std::string& pathContains) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(attempted_.begin(), attempted_.end(), [&](const std::string& path) {
        return path.find(pathContains) != std::string::npos;
    }));
}

int FaultyFileWriter::verdict(Operation operation, const fs::path& path) const {
    std::lock_guard lock(mutex_);
    const std::string text = path.string();
    attempted_.push_back(text);
    // Rules are tried in the order added, and the first that fails the write ends the search, so
    // later rules do not count that write.
    for (auto& active : rules_) {
        const Rule& rule = active.rule;
        if (rule.operation != Operation::any && rule.operation != operation) continue;
        if (text.find(rule.pathContains) == std::string::npos) continue;
        // With allowed at 2, the first two matches see 0 and 1 and pass; the third sees 2 and
        // fails. A passing match still goes on to the later rules.
        if (active.seen++ < rule.allowed) continue;
        ++failures_;
        return rule.error;
    }
    return 0;
}

void FaultyFileWriter::writeAtomically(const fs::path& target, std::string_view bytes,
                                       FileSystem::Durability durability) const {
    if (int error = verdict(Operation::write, target)) throw FileSystem::fileError("write", target, error);
    FileWriter::system()->writeAtomically(target, bytes, durability);
}

void FaultyFileWriter::append(const fs::path& file, std::string_view bytes) const {
    if (int error = verdict(Operation::append, file)) {
        // A disk that fills mid-write keeps the first part.
        FileWriter::system()->append(file, bytes.substr(0, bytes.size() / 2));
        throw FileSystem::fileError("write", file, error);
    }
    FileWriter::system()->append(file, bytes);
}

void FaultyFileWriter::createFolders(const fs::path& folder) const {
    if (int error = verdict(Operation::createFolder, folder))
        throw FileSystem::fileError("create the folder", folder, error);
    FileWriter::system()->createFolders(folder);
}

void FaultyFileWriter::copyFile(const fs::path& from, const fs::path& to) const {
    // Rules are matched against the destination, not the source.
    if (int error = verdict(Operation::copy, to)) throw FileSystem::fileError("write", to, error);
    FileWriter::system()->copyFile(from, to);
}

}  // namespace mossferry
