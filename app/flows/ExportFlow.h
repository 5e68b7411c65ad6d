#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/UUID.h"

namespace mossferry {

class FlowSink;

/// The export of one project's site folder: copied unchanged into a new subfolder of a
/// folder the user picked. Not a job: it runs at once on the main thread and logs nothing.
class ExportFlow {
public:
    ExportFlow(UUID id, std::filesystem::path folder) : id_(id), folder_(std::move(folder)) {}

    /// Copies the site folder into `folder`/<`exportFolderName`>-site, or "-site-2",
    /// "-site-3"... when taken, holding the project's lock. Only folders and regular files are
    /// copied: anything else (a symbolic link, which may point anywhere) is left out, and each
    /// one is logged and added to `skipped` when given ("assets/logo.png (a symbolic link to
    /// /etc/passwd)"). Returns the copy's path; a failure (a busy project too) sets the alert
    /// "Export failed: " + description, leaves no partial copy and returns nothing, as an
    /// unknown project does.
    std::optional<std::filesystem::path> run(FlowSink& model, std::vector<std::string>* skipped = nullptr) const;

    /// One plain folder name made of a Pages project name, whatever the user typed: no
    /// separators or control characters, no leading dots or dashes, at most 200 bytes;
    /// "site" when nothing is left. A valid Pages project name comes back unchanged.
    static std::string exportFolderName(std::string_view projectName);

private:
    UUID id_;
    std::filesystem::path folder_;
};

}  // namespace mossferry
