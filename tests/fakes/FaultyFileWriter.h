#pragma once
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/FileWriter.h"

namespace mossferry {

/// The real file system's writes, except those a rule makes fail the way a full or failing
/// disk does: with the rule's errno, and leaving behind what such a failure leaves (nothing
/// of an atomic write or a copy; half of an append). Rules last until `heal`. Thread-safe.
class FaultyFileWriter final : public FileWriter {
public:
    enum class Operation { any, write, append, createFolder, copy };

    struct Rule {
        /// Writes whose path contains this text ("project.json", "/captures-staging/", ...).
        std::string pathContains;
        int error = ENOSPC;
        /// Matching writes let through before the rule starts to fail them.
        int allowed = 0;
        Operation operation = Operation::any;
    };

    static std::shared_ptr<FaultyFileWriter> make() { return std::make_shared<FaultyFileWriter>(); }

    void fail(Rule rule);
    /// Drops every rule: the disk has room again.
    void heal();
    /// How many writes failed so far.
    int failures() const;
    /// How many matching writes of `pathContains` were attempted, failed or not.
    int attempts(const std::string& pathContains) const;

    void writeAtomically(const std::filesystem::path& target, std::string_view bytes,
                         FileSystem::Durability durability) const override;
    void append(const std::filesystem::path& file, std::string_view bytes) const override;
    void createFolders(const std::filesystem::path& folder) const override;
    void copyFile(const std::filesystem::path& from, const std::filesystem::path& to) const override;

private:
    struct Active {
        Rule rule;
        int seen = 0;
    };
    /// The errno the write of `path` fails with, or 0 when it goes through.
    int verdict(Operation operation, const std::filesystem::path& path) const;

    mutable std::mutex mutex_;
    mutable std::vector<Active> rules_;
    mutable std::vector<std::string> attempted_;
    mutable int failures_ = 0;
};

}  // namespace mossferry
