/*
 * Takes the tool's argument list to an exit status. Help and version requests are answered first,
 * before any project is read; otherwise the command is looked up in one table joined from the
 * groups, a session with its model is built, and the handler gets the arguments after the name.
 * Handlers may return a status or throw, and run turns their usage errors and Errors into messages
 * and statuses. The other functions serve the handlers: they resolve and shorten project
 * references, parse numbers, run a job to its end and report the model's error.
 */
#include "cli/CommandLine.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <iostream>
#include <iterator>
#include <span>

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/JobReporter.h"
#include "core/common/Settings.h"
#include "core/common/Text.h"

namespace mossferry::CommandLine {

namespace {

const std::vector<Option> globalOptions = {
    {"-h, --help", "Show this overview; after a command, that command's usage and options."},
    {"-V, --version", "Print the version."},
};

// Pads each name to the longest one plus three spaces, so the help texts line up: with widths 10
// and 13, the shorter name gets 13 - 10 + 3 = 6 spaces and the longer gets 3.
void printOptions(std::ostream& out, const std::vector<Option>& options) {
    std::size_t width = 0;
    for (const auto& option : options) width = std::max(width, option.name.size());
    for (const auto& option : options)
        out << "  " << option.name << std::string(width - option.name.size() + 3, ' ')
            << option.help << "\n";
}

void printUsage(std::ostream& out) {
    out << "Usage: mossferry <command> [arguments]\n\nCommands:\n";
    for (const auto& command : commands())
        out << "  " << command.usage << "\n      " << command.help << "\n";
    out << "  help [<command>]\n      Show this overview, or one command's usage and options.\n"
        << "\nOptions:\n";
    printOptions(out, globalOptions);
    out << "\n<project> is a project id or an unambiguous prefix of one.\n"
        << "Run \"mossferry help <command>\" for a command's options.\n";
}

void printCommandHelp(std::ostream& out, const Command& command) {
    out << "Usage: mossferry " << command.usage << "\n\n" << command.help << "\n\nOptions:\n";
    std::vector<Option> options = command.options;
    options.push_back({"-h, --help", "Show this help."});
    printOptions(out, options);
}

// The pointer leads into the static table behind commands(), which isn't changed once built, so it
// stays valid for the rest of the run.
const Command* findCommand(std::string_view name) {
    auto found = std::ranges::find(commands(), name, &Command::name);
    return found == commands().end() ? nullptr : &*found;
}

int unknownCommand(IO io, std::string_view name) {
    io.err << "Unknown command \"" << name << "\".\n\n";
    printUsage(io.err);
    return badUsage;
}

bool asksForHelp(Args args) {
    return std::ranges::any_of(args, [](const std::string& a) { return a == "--help" || a == "-h"; });
}

/// `help`, `help <command>`, `--help`, `-h`, `--version`, `-V` and `<command> ... --help`;
/// nothing when `args` asks for none of them.
std::optional<int> answerInformation(const std::vector<std::string>& args, IO io) {
    const std::string& first = args[0];
    if (first == "--version" || first == "-V") {
        io.out << "mossferry " << Settings::version << "\n";
        return success;
    }
    if (first == "help" && args.size() > 1 && args[1] != "help") {
        const Command* command = findCommand(args[1]);
        if (!command) return unknownCommand(io, args[1]);
        printCommandHelp(io.out, *command);
        return success;
    }
    if (first == "help" || first == "--help" || first == "-h") {
        printUsage(io.out);
        return success;
    }
    const Command* command = findCommand(first);
    if (command && asksForHelp(Args(args).subspan(1))) {
        printCommandHelp(io.out, *command);
        return success;
    }
    return std::nullopt;
}

// Only std::cerr itself is tested against descriptor 2; any other stream, such as a string stream,
// counts as no terminal and gets the plain line output.
bool isTerminal(std::ostream& stream) { return &stream == &std::cerr && isatty(STDERR_FILENO); }

FileError unreadable(const ProjectStore::SkippedFolder& skipped) {
    return FileError("Couldn't read the project in " + skipped.folder.string() + ": " + skipped.reason);
}

std::string folderName(const ProjectStore::SkippedFolder& skipped) {
    return Text::lowercased(skipped.folder.filename().string());
}

}  // namespace

const std::vector<Command>& commands() {
    // Built on the first call, then shared. The group order here is the order in which the
    // overview lists the commands.
    static const std::vector<Command> table = [] {
        std::vector<Command> all;
        for (auto group : {projectCommands, siteCommands, rebuildCommands, reportCommands, auditCommands, deployCommands})
            std::ranges::move(group(), std::back_inserter(all));
        return all;
    }();
    return table;
}

// from_chars takes a leading minus but no plus sign or leading space. "12x" stops before the end,
// and an empty or overflowing text sets the error, so each of them gives nothing.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Prefixes are counted over projects and skipped folders together: with ids starting 3f2a and
// 3f2b, "3F2" counts two and is ambiguous, while "3F2A" finds one. If the single hit is a skipped
// folder, its read error is thrown. An empty reference skips the prefix tests, which it would
// otherwise pass for every id.
const Project& findProject(Session& session, std::string_view reference) {
    std::string wanted = Text::lowercased(reference);
    const Project* match = nullptr;
    const ProjectStore::SkippedFolder* broken = nullptr;
    int matches = 0;
    for (const auto& project : session.model.projects()) {
        std::string id = Text::lowercased(project.id.string());
        if (id == wanted) return project;
        if (wanted.empty() || !id.starts_with(wanted)) continue;
        match = &project;
        ++matches;
    }
    // A folder the load left out still holds a project the user knows by its id: say why it
    // cannot be used instead of claiming there is no such project.
    for (const auto& skipped : session.model.skippedFolders()) {
        std::string name = folderName(skipped);
        if (name == wanted) throw unreadable(skipped);
        if (wanted.empty() || !name.starts_with(wanted)) continue;
        broken = &skipped;
        ++matches;
    }
    if (matches > 1) throw UsageError{"\"" + std::string(reference) + "\" matches more than one project."};
    if (broken) throw unreadable(*broken);
    if (!match) throw UsageError{"No project matches \"" + std::string(reference) + "\"."};
    return *match;
}

// Compares in lower case but returns the id's own case. With 3F2A1 and 3F2AB as the starts of two
// ids, the four-character prefix is shared, so the first gets 3F2A1. If no shorter prefix is
// unique, the whole id is returned.
std::string shortReference(const Session& session, const UUID& id) {
    std::vector<std::string> others;
    for (const auto& project : session.model.projects())
        if (project.id != id) others.push_back(Text::lowercased(project.id.string()));
    for (const auto& skipped : session.model.skippedFolders()) others.push_back(folderName(skipped));
    const std::string full = id.string();
    for (std::size_t length = 4; length < full.size(); ++length) {
        std::string prefix = Text::lowercased(full.substr(0, length));
        if (std::ranges::none_of(others, [&](const std::string& o) { return o.starts_with(prefix); }))
            return full.substr(0, length);
    }
    return full;
}

void suggestNext(Session& session, std::string_view command, const UUID& id) {
    session.io.err << "Next: mossferry " << command << " " << shortReference(session, id) << "\n";
}

// The wait comes first so that an error from a pending save is seen here. success is 0, so callers
// can test the result directly as a condition.
int reportModelError(Session& session) {
    session.model.waitForSaves();
    if (!session.model.errorMessage()) return success;
    session.io.err << *session.model.errorMessage() << "\n";
    return failed;
}

int runJob(AppModel& model, RunLoop& loop, std::ostream& err, Job job) {
    JobReporter reporter(model, err, isTerminal(err));
    auto observation = model.observe([&reporter](const ModelChange& change) { reporter.changed(change); });
    InterruptGuard guard;
    std::optional<JobOutcome> outcome;
    if (!model.runJob(std::move(job), [&outcome](const JobOutcome& ended) { outcome = ended; })) return failed;
    bool cancelRequested = false;
    // Serves the loop on this thread until the job's callback fills outcome. A cancel request
    // doesn't end the wait; the job still has to report how it ended.
    loop.runUntil([&] {
        // Ctrl-C while a job runs asks the job to stop.
        if (guard.interrupted() && !cancelRequested) {
            cancelRequested = true;
            model.cancelJob();
        }
        return outcome.has_value();
    });
    model.unobserve(observation);
    switch (outcome->kind) {
        case JobOutcome::Kind::done: return success;
        case JobOutcome::Kind::cancelled: return cancelled;
        case JobOutcome::Kind::failed: return failed;
    }
    return failed;
}

int run(const std::vector<std::string>& args, IO io, AppModel::Options options) {
    if (args.empty()) {
        printUsage(io.err);
        return badUsage;
    }
    if (auto answered = answerInformation(args, io)) return *answered;
    const Command* command = findCommand(args[0]);
    if (!command) return unknownCommand(io, args[0]);
    // One command reads the projects once; it need not hear of other processes' changes.
    options.watchProjects = false;
    Session session(io, std::move(options));
    // A folder problem at start-up is worth knowing before anything else happens.
    if (auto message = session.model.errorMessage()) io.err << *message << "\n";
    // Cleared so that a later reportModelError doesn't take the start-up message for the command's
    // own failure.
    session.model.dismissError();
    // Only UsageError and Error are turned into a status here; other exceptions leave run.
    try {
        return command->handler(session, Args(args).subspan(1));
    } catch (const UsageError& error) {
        io.err << error.message << "\nUsage: mossferry " << command->usage << "\n";
        return badUsage;
    } catch (const Error& error) {
        io.err << error.description() << "\n";
        return failed;
    }
}

}  // namespace mossferry::CommandLine
