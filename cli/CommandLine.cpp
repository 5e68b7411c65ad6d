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
#include "core/common/Text.h"

namespace mossferry::CommandLine {

namespace {

const std::vector<Command>& commands() {
    static const std::vector<Command> table = [] {
        std::vector<Command> all;
        for (auto group : {projectCommands, siteCommands, rebuildCommands, deployCommands})
            std::ranges::move(group(), std::back_inserter(all));
        return all;
    }();
    return table;
}

void printUsage(std::ostream& out) {
    out << "Usage: mossferry <command> [arguments]\n\nCommands:\n";
    for (const auto& command : commands())
        out << "  " << command.usage << "\n      " << command.help << "\n";
    out << "\n<project> is a project id or an unambiguous prefix of one.\n";
}

bool isTerminal(std::ostream& stream) { return &stream == &std::cerr && isatty(STDERR_FILENO); }

}  // namespace

std::optional<std::int64_t> wholeNumber(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

const Project& findProject(Session& session, std::string_view reference) {
    std::string wanted = Text::lowercased(reference);
    const Project* match = nullptr;
    for (const auto& project : session.model.projects()) {
        std::string id = Text::lowercased(project.id.string());
        if (id == wanted) return project;
        if (wanted.empty() || !id.starts_with(wanted)) continue;
        if (match) throw UsageError{"\"" + std::string(reference) + "\" matches more than one project."};
        match = &project;
    }
    if (!match) throw UsageError{"No project matches \"" + std::string(reference) + "\"."};
    return *match;
}

int reportModelError(Session& session) {
    if (!session.model.errorMessage()) return success;
    session.io.err << *session.model.errorMessage() << "\n";
    return failed;
}

int runJob(AppModel& model, RunLoop& loop, std::ostream& err, const std::string& title,
           AppModel::Work work) {
    JobReporter reporter(model, err, isTerminal(err));
    auto observation = model.observe([&reporter](ModelField field) { reporter.changed(field); });
    InterruptGuard guard;
    // Written on the job thread before it posts its end, read here after that end ran.
    auto outcome = std::make_shared<int>(success);
    model.runJob(title, [work = std::move(work), outcome](JobContext& context) {
        try {
            work(context);
        } catch (const CancellationError&) {
            *outcome = cancelled;
            throw;
        } catch (...) {
            *outcome = failed;
            throw;
        }
    });
    bool cancelRequested = false;
    loop.runUntil([&] {
        // Ctrl-C while a job runs asks the job to stop.
        if (guard.interrupted() && !cancelRequested) {
            cancelRequested = true;
            model.cancelJob();
        }
        return !model.isJobRunning();
    });
    model.unobserve(observation);
    return *outcome;
}

int run(const std::vector<std::string>& args, IO io, AppModel::Options options) {
    if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        printUsage(args.empty() ? io.err : io.out);
        return args.empty() ? badUsage : success;
    }
    auto command = std::find_if(commands().begin(), commands().end(),
                                [&](const Command& c) { return c.name == args[0]; });
    if (command == commands().end()) {
        io.err << "Unknown command \"" << args[0] << "\".\n\n";
        printUsage(io.err);
        return badUsage;
    }
    Session session(io, std::move(options));
    // A folder problem at start-up is worth knowing before anything else happens.
    if (auto message = session.model.errorMessage()) io.err << *message << "\n";
    session.model.dismissError();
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
