#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/AppModel.h"
#include "cli/CommandLine.h"
#include "platform/RunLoop.h"

/// What the command groups of the `mossferry` tool share. Each group lives in its own file
/// and hands its table to `CommandLine::run`.
namespace mossferry::CommandLine {

using Args = std::span<const std::string>;

/// A command's usage error: printed with the command's usage line, exit 2.
struct UsageError {
    std::string message;
};

/// One run of the tool: its streams, the main-thread loop and the model.
struct Session {
    IO io;
    RunLoop loop;
    AppModel model;
    Session(IO io, AppModel::Options options) : io(io), model(loop, std::move(options)) {}
};

/// One option of a command, as its help lists it: "--pages N" and what it does.
struct Option {
    std::string_view name;
    std::string_view help;
};

struct Command {
    std::string_view name;
    std::string_view usage;
    std::string_view help;
    std::vector<Option> options;
    std::function<int(Session&, Args)> handler;
};

/// new, list, show, delete, crawl, credentials.
std::vector<Command> projectCommands();
/// preview.
std::vector<Command> siteCommands();
/// estimate, rebuild, revise.
std::vector<Command> rebuildCommands();
/// report.
std::vector<Command> reportCommands();
/// audit.
std::vector<Command> auditCommands();
/// set, deploy, export, checklist.
std::vector<Command> deployCommands();

/// Every command of the tool, in the overview's order.
const std::vector<Command>& commands();

/// A full project id or an unambiguous prefix of one, in either letter case. A reference
/// that names only a folder whose document could not be read throws `FileError` saying why;
/// anything else unmatched or ambiguous is a `UsageError`.
const Project& findProject(Session& session, std::string_view reference);
/// The shortest prefix of the project's id, at least 4 characters, that `findProject`
/// resolves to it alone among the projects and the unreadable folders.
std::string shortReference(const Session& session, const UUID& id);
/// Names the next stage's command on standard error: "Next: mossferry estimate 3F2A".
void suggestNext(Session& session, std::string_view command, const UUID& id);
/// The whole text as a decimal integer, or nothing.
std::optional<std::int64_t> wholeNumber(std::string_view text);
/// The value of a --views option, 1 to `CrawlOptions::maxViews`; throws `UsageError` otherwise.
int viewCount(std::string_view text);
/// Waits for the project documents to be written, then prints the model's alert, if any,
/// and returns `failed` for it, else `success`.
int reportModelError(Session& session);

}  // namespace mossferry::CommandLine
