/*
 * Runs one command of the command-line tool and turns its result into an exit status. run looks
 * the name up in the command table, builds a Session holding the streams, run loop and model, and
 * calls the handler with the remaining arguments. Handlers throw UsageError for bad input, which
 * run prints with that command's usage line. Long work goes through runJob, which drives the loop
 * on the calling thread until the model's job has ended, passing Ctrl-C on as a cancel request.
 */
#include "app/CommandLine.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <functional>
#include <iostream>
#include <iterator>
#include <span>

#include "app/JobReporter.h"
#include "core/Keychain.h"
#include "core/ProjectJSON.h"
#include "core/Text.h"
#include "core/URLNormalizer.h"
#include "platform/RunLoop.h"

namespace mossferry::CommandLine {

namespace {

using Args = std::span<const std::string>;

/// A command's usage error: printed with the command's usage line, exit 2.
struct UsageError {
    std::string message;
};

// What a handler works with. The member order matters: the model is constructed with the loop, so
// the loop must come first, and it is destroyed only after the model.
struct Session {
    IO io;
    RunLoop loop;
    AppModel model;
    Session(IO io, AppModel::Options options) : io(io), model(loop, std::move(options)) {}
};

// One row of the command table, used both to dispatch and to print the help.
struct Command {
    std::string_view name;
    std::string_view usage;
    std::string_view help;
    std::function<int(Session&, Args)> handler;
};

// Declared ahead because printUsage reads the table, which is defined below it.
const std::vector<Command>& commands();

/// The site address as the new-migration sheet reads what the user typed.
std::optional<URL> siteAddress(std::string_view typed) {
    std::string text(Text::trimmed(typed));
    if (!text.empty() && !Text::lowercased(text).starts_with("http")) text = "https://" + text;
    return URLNormalizer::normalize(text);
}

// Parses the whole text as a decimal number, or gives nothing. "12x" fails because parsing stops
// before the end, and a value too large for 64 bits fails with an error. "-5" does parse, so
// callers check the range themselves.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

/// A full project id or an unambiguous prefix of one, in either letter case.
const Project& findProject(Session& session, std::string_view reference) {
    std::string wanted = Text::lowercased(reference);
    const Project* match = nullptr;
    for (const auto& project : session.model.projects()) {
        std::string id = Text::lowercased(project.id.string());
        // A full id wins at once. Otherwise the loop must go through the whole list to know that a
        // prefix is unique: with ids starting 3f2a and 3f9c, "3F2" finds the first and "3f" throws
        // at the second.
        if (id == wanted) return project;
        // Each id starts with the empty string, so an empty reference is ruled out here and ends
        // up matching no project.
        if (wanted.empty() || !id.starts_with(wanted)) continue;
        if (match) throw UsageError{"\"" + std::string(reference) + "\" matches more than one project."};
        match = &project;
    }
    if (!match) throw UsageError{"No project matches \"" + std::string(reference) + "\"."};
    return *match;
}

// The model keeps its failure as a message instead of throwing it; this prints the message and
// maps it to an exit status, with success when there is none.
int reportModelError(Session& session) {
    if (!session.model.errorMessage()) return success;
    session.io.err << *session.model.errorMessage() << "\n";
    return failed;
}

// Arguments may come in any order. Every usage check is made before createProject, so a mistyped
// command leaves no project behind.
int newProject(Session& session, Args args) {
    std::optional<std::string> address;
    std::int64_t pages = 50;
    bool owns = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--i-own-this-site") {
            owns = true;
        } else if (args[i] == "--pages" && i + 1 < args.size()) {
            auto value = wholeNumber(args[++i]);
            if (!value || *value < 1 || *value > 200)
                throw UsageError{"The page limit must be a whole number from 1 to 200."};
            pages = *value;
        } else if (!args[i].starts_with("--") && !address) {
            address = args[i];
        } else {
            throw UsageError{"Unexpected argument \"" + args[i] + "\"."};
        }
    }
    if (!address) throw UsageError{"Give the address of the site to migrate."};
    auto url = siteAddress(*address);
    if (!url) throw UsageError{"\"" + *address + "\" is not a web site address."};
    if (!owns)
        throw UsageError{
            "Mossferry migrates only sites you own or have the owner's permission to migrate: "
            "confirm with --i-own-this-site."};
    session.model.createProject(*url, pages);
    // success is zero, so the branch is taken only when the model reported a failure; the
    // selection is read only after that check.
    if (int status = reportModelError(session)) return status;
    // The new project's id is taken from the model's selection and printed alone on its line,
    // ready for use as <project> in another command.
    session.io.out << session.model.selectedID()->string() << "\n";
    return success;
}

std::string pagesText(const Project& project) {
    return std::to_string(project.captures.size()) + " pages";
}

int listProjects(Session& session, Args args) {
    if (!args.empty()) throw UsageError{"list takes no arguments."};
    for (const auto& project : session.model.projects()) {
        session.io.out << project.id.string() << "  " << project.displayName << "  "
                       << SitePlatforms::displayName(project.platform) << " \u00B7 "
                       << pagesText(project) << "\n";
    }
    return success;
}

std::string orNone(const std::string& text) { return text.empty() ? "(none)" : text; }
std::string orNone(const std::optional<URL>& url) {
    return url ? url->absoluteString() : "(none)";
}

std::string featureList(const Project& project) {
    std::string list;
    for (auto flag : project.flags()) {
        if (!list.empty()) list += ", ";
        list += FeatureFlags::label(flag);
    }
    return list.empty() ? "(none)" : list;
}

void printProject(std::ostream& out, const Project& p) {
    const auto& u = p.totalUsage;
    out << "ID:              " << p.id.string() << "\n"
        << "Name:            " << p.displayName << "\n"
        << "Source:          " << p.sourceURL.absoluteString() << "\n"
        << "Platform:        " << SitePlatforms::displayName(p.platform) << "\n"
        << "Created:         " << ProjectJSON::formatDate(p.createdAt) << "\n"
        << "Page limit:      " << p.pageLimit << "\n"
        << "Ownership:       " << (p.ownershipConfirmed ? "confirmed" : "not confirmed") << "\n"
        << "Pages project:   " << orNone(p.pagesProjectName) << "\n"
        << "Contact to:      " << orNone(p.contactTo) << "\n"
        << "Contact from:    " << orNone(p.contactFrom) << "\n"
        << "Captured pages:  " << p.captures.size() << "\n"
        << "Rebuilt pages:   " << p.builtPages.size() << "\n"
        << "Shared design:   " << (p.design ? "yes" : "no") << "\n"
        << "Assets:          " << p.assetMap.size() << " downloaded, " << p.failedAssets.size()
        << " failed\n"
        << "Features:        " << featureList(p) << "\n"
        << "Last deployment: " << orNone(p.lastDeploymentURL) << "\n"
        << "Production:      " << orNone(p.productionURL) << "\n"
        << "Claude tokens:   " << u.inputTokens << " in, " << u.outputTokens << " out, "
        << u.cacheReadTokens << " cache read, " << u.cacheCreationTokens << " cache write\n";
    for (const auto& capture : p.captures)
        out << "  " << capture.path << "  " << capture.title << "\n";
}

int showProject(Session& session, Args args) {
    // The flag may stand before or after the project reference.
    bool json = std::find(args.begin(), args.end(), "--json") != args.end();
    if (args.size() != (json ? 2u : 1u)) throw UsageError{"Name one project."};
    auto reference = std::find_if(args.begin(), args.end(), [](auto& a) { return a != "--json"; });
    const Project& project = findProject(session, *reference);
    if (json)
        session.io.out << ProjectJSON::encode(project).encoded({.pretty = true, .escapeSlash = true})
                       << "\n";
    else
        printProject(session.io.out, project);
    return success;
}

int deleteProject(Session& session, Args args) {
    if (args.size() != 1) throw UsageError{"Name one project."};
    // A copy, because the name and id are still printed after the model has removed the project.
    Project project = findProject(session, args[0]);
    session.model.remove(project.id);
    session.io.out << "Deleted " << project.displayName << " (" << project.id.string() << ")\n";
    return success;
}

int crawlProject(Session& session, Args args) {
    if (args.size() != 1) throw UsageError{"Name one project."};
    // Only the id is kept, so the job does not depend on a reference into the model's project
    // list.
    UUID id = findProject(session, args[0]).id;
    return runJob(session.model, session.loop, session.io.err, "Crawling site",
                  session.model.crawlWork(id));
}

Keychain::Key credentialKey(std::string_view raw) {
    if (auto key = Keychain::keyFromRaw(raw)) return *key;
    throw UsageError{"Unknown credential \"" + std::string(raw) +
                     "\"; use anthropicAPIKey, cloudflareAPIToken, cloudflareAccountID or "
                     "resendAPIKey."};
}

// Works on the keychain directly and leaves the model alone. The status form reports only whether
// each key is stored and does not print its value.
int credentials(Session& session, Args args) {
    if (args.size() == 1 && args[0] == "status") {
        for (auto key : Keychain::allKeys)
            session.io.out << Keychain::raw(key) << ": "
                           << (Keychain::get(key) ? "stored" : "not stored") << "\n";
        return success;
    }
    if (args.size() != 2 || args[0] != "set") throw UsageError{"Use credentials set <key> or credentials status."};
    // The key name is checked first, so an unknown one fails before standard input is read.
    auto key = credentialKey(args[1]);
    // The secret comes from standard input so that it never shows in a process list.
    std::string value(std::istreambuf_iterator<char>(session.io.in), {});
    // Input is read to its end and trimmed, so the newline that a shell's echo adds does not
    // become part of the secret. Blank input turns into nullopt, which removes the entry.
    std::string trimmed(Text::trimmed(value));
    try {
        Keychain::set(trimmed.empty() ? std::nullopt : std::optional(trimmed), key);
    } catch (const Error& error) {
        session.io.err << error.description() << "\n";
        return failed;
    }
    session.io.out << (trimmed.empty() ? "Removed from Keychain" : "Saved to Keychain") << "\n";
    return success;
}

void printUsage(std::ostream& out) {
    out << "Usage: mossferry <command> [arguments]\n\nCommands:\n";
    for (const auto& command : commands())
        out << "  " << command.usage << "\n      " << command.help << "\n";
    out << "\n<project> is a project id or an unambiguous prefix of one.\n";
}

// The table is built on the first call and lives until the program ends, so run may hold an
// iterator into it. A new row is enough to make a command both callable and listed in the help.
const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"new", "new <site-address> [--pages N] --i-own-this-site",
         "Create a migration project for a site you own (1 to 200 pages, 50 by default).",
         newProject},
        {"list", "list", "List the projects, newest first.", listProjects},
        {"show", "show <project> [--json]", "Show a project, or print its document.", showProject},
        {"delete", "delete <project>", "Delete a project and its files.", deleteProject},
        {"crawl", "crawl <project>",
         "Capture the site in a headless browser: platform, sitemap, every page with its "
         "screenshot tiles, and every image and file at full resolution.",
         crawlProject},
        {"credentials", "credentials set <key> | credentials status",
         "Store a credential read from standard input (empty removes it), or show which are "
         "stored. Keys: anthropicAPIKey, cloudflareAPIToken, cloudflareAccountID, resendAPIKey.",
         credentials},
    };
    return table;
}

/// Ctrl-C while a job runs: the handler only raises a flag that the loop polls.
std::atomic<bool> interrupted{false};

// A signal can arrive in the middle of any operation, so the handler must not print, allocate or
// take a lock.
extern "C" void onInterrupt(int) { interrupted = true; }

// Takes over SIGINT for the length of one job and puts the earlier handling back afterwards.
class InterruptGuard {
public:
    InterruptGuard() {
        // Cleared before the handler is installed, so a Ctrl-C from an earlier job cannot cancel
        // this one.
        interrupted = false;
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptGuard() { sigaction(SIGINT, &previous_, nullptr); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    struct sigaction previous_ {};
};

// Compares the stream's address, so a string stream passed as err does not count as a terminal
// even when the process has one.
bool isTerminal(std::ostream& stream) { return &stream == &std::cerr && isatty(STDERR_FILENO); }

}  // namespace

// Blocks until the job is over and returns how it ended: success, failed or cancelled. The calling
// thread must be the one the loop belongs to, as the loop runs here.
int runJob(AppModel& model, RunLoop& loop, std::ostream& err, const std::string& title,
           AppModel::Work work) {
    JobReporter reporter(model, err, isTerminal(err));
    // Observing starts before the job does, so the reporter misses none of its changes.
    auto observation = model.observe([&reporter](ModelField field) { reporter.changed(field); });
    InterruptGuard guard;
    // Written on the job thread before it posts its end, read here after that end ran.
    auto outcome = std::make_shared<int>(success);
    // The wrapper only notes the outcome. It rethrows what it caught so that the model still sees
    // the job fail or stop, and cancellation is caught first so that it gives 130 and not 1.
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
    // The condition turns the first interrupt into one cancelJob call, and further ones change
    // nothing. The loop then goes on until the job has really ended, so the job can finish its own
    // clean-up.
    loop.runUntil([&] {
        if (interrupted && !cancelRequested) {
            cancelRequested = true;
            model.cancelJob();
        }
        return !model.isJobRunning();
    });
    // The observer refers to the local reporter and must be gone before this function returns.
    model.unobserve(observation);
    return *outcome;
}

int run(const std::vector<std::string>& args, IO io, AppModel::Options options) {
    // Asking for help prints to standard output and succeeds; giving no command prints the same
    // text to the error stream and counts as bad usage.
    if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        printUsage(args.empty() ? io.err : io.out);
        return args.empty() ? badUsage : success;
    }
    auto command = std::find_if(commands().begin(), commands().end(),
                                [&](const Command& c) { return c.name == args[0]; });
    // An unknown name is turned away before a Session, and with it a model, is made.
    if (command == commands().end()) {
        io.err << "Unknown command \"" << args[0] << "\".\n\n";
        printUsage(io.err);
        return badUsage;
    }
    Session session(io, std::move(options));
    // A folder problem at start-up is worth knowing before anything else happens.
    if (auto message = session.model.errorMessage()) io.err << *message << "\n";
    // The start-up message is cleared once printed; otherwise reportModelError would take it for a
    // failure of the command itself.
    session.model.dismissError();
    try {
        // The command's own name is dropped, so handlers count only what follows it.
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
