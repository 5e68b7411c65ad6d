/*
 * Plans, prices and runs rebuilds of a project from the command line, and changes a single rebuilt
 * page on request. Long work goes through runJob as a flow's job, and results are read back from
 * session.model. Estimating and rebuilding share runEstimate, so a rebuild starts with a new plan,
 * whose figures are shown before the user is asked to go on. While the rebuild job runs, a model
 * observer prints status changes.
 */
#include <cstdio>
#include <iostream>
#include <string>

#include "app/flows/EstimateFlow.h"
#include "app/flows/RebuildFlow.h"
#include "app/flows/ReviseFlow.h"
#include "cli/Commands.h"
#include "core/claude/ClaudeClient.h"
#include "core/common/Text.h"
#include "core/rebuild/EstimateLines.h"

namespace mossferry::CommandLine {

namespace {

struct Target {
    UUID id;
    bool all = false;
    bool yes = false;
};

/// "<project> [--all]" and, when `confirmable`, "[--yes]", in any order.
Target parseTarget(Session& session, Args args, bool confirmable) {
    // Kept apart from target.id, whose default value could not show whether a project was named.
    std::optional<UUID> id;
    Target target;
    for (const auto& arg : args) {
        if (arg == "--all") {
            target.all = true;
        } else if (confirmable && arg == "--yes") {
            target.yes = true;
        } else if (!arg.starts_with("--") && !id) {
            // The first word without dashes is looked up at once; a second one falls through to
            // the error below, as does --yes when confirmable is false.
            id = findProject(session, arg).id;
        } else {
            throw UsageError{"Unexpected argument \"" + arg + "\"."};
        }
    }
    if (!id) throw UsageError{"Name one project."};
    target.id = *id;
    return target;
}

// Walks from the right in steps of three, so an insertion does not shift the positions still to
// come: 1234567 gets a comma at 4, then at 1, giving 1,234,567. The index is signed because it can
// pass below zero at the end; 123 starts at 0 and gets no comma.
std::string grouped(std::int64_t number) {
    std::string digits = std::to_string(number < 0 ? -number : number);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return (number < 0 ? "-" : "") + digits;
}

std::string summary(const RebuildPlan& plan) {
    std::string text = std::to_string(plan.toBuild.size()) + " pages to rebuild, " +
                       std::to_string(plan.unchanged.size()) + " unchanged";
    if (plan.needsDesign) text += ", plus the shared design";
    if (!plan.removed.empty()) text += ", " + std::to_string(plan.removed.size()) + " removed";
    return text + ".";
}

void printEstimate(std::ostream& out, const EstimateInfo& info) {
    out << summary(info.plan) << "\n"
        << EstimateLines::now(info.cost, info.minutes) << "\n"
        << EstimateLines::economy(info.economy) << "\n"
        << info.cost.calls << " Claude calls \u00B7 " << grouped(info.cost.inputTokens)
        << " input tokens \u00B7 " << ClaudeClient::defaultModel
        << " at high effort. Thinking tokens are what make the range wide.\n";
}

/// Runs the estimate job and prints its result; the job's exit status.
int runEstimate(Session& session, const Target& target) {
    int status = runJob(session.model, session.loop, session.io.err, EstimateFlow(target.id, target.all).job());
    if (status != success) return status;
    // The job leaves its result in the model under the project's id, so a successful status alone
    // does not prove there is an entry to print.
    auto found = session.model.estimates().find(target.id);
    if (found == session.model.estimates().end()) return failed;  // the project went away
    printEstimate(session.io.out, found->second);
    return success;
}

int estimate(Session& session, Args args) {
    Target target = parseTarget(session, args, false);
    int status = runEstimate(session, target);
    if (status == success) suggestNext(session, "rebuild", target.id);
    return status;
}

bool confirmed(Session& session) {
    session.io.out << "Rebuild with Claude? [y/N] " << std::flush;
    // If the input has ended, getline leaves answer empty, which counts as no; " Y " and "yes"
    // count as yes after trimming and lowercasing.
    std::string answer;
    std::getline(session.io.in, answer);
    answer = Text::lowercased(Text::trimmed(answer));
    return answer == "y" || answer == "yes";
}

std::string statusText(const BuildStatus& status) {
    switch (status.kind) {
        case BuildStatus::Kind::queued: return "Queued";
        case BuildStatus::Kind::running: return "Running";
        case BuildStatus::Kind::done: return "Done";
        case BuildStatus::Kind::failed: return "Failed: " + status.message;
    }
    return "";
}

/// Prints a line whenever a key of the project's rebuild moves to another state; the
/// growing character counts of a running call are not repeated.
class StatusPrinter {
public:
    // Keeps references to the model and the stream, so both must outlive the printer.
    StatusPrinter(const AppModel& model, UUID id, std::ostream& out)
        : model_(model), id_(id), out_(out) {}

    void changed(const ModelChange& change) {
        if (change.field != ModelField::buildStatus || !change.concerns(id_)) return;
        auto found = model_.buildStatus().find(id_);
        if (found == model_.buildStatus().end()) return;
        for (const auto& [key, status] : found->second) {
            // A new key starts with an empty optional, so its first state is printed whichever it
            // is. After that only the kind counts: queued, running, running, done gives three
            // lines.
            auto& last = shown_[key];
            if (last && last->kind == status.kind) continue;
            last = status;
            out_ << "  " << (key == "design" ? "Shared design (CSS, header, footer)" : key) << ": "
                 << statusText(status) << "\n";
        }
        out_.flush();
    }

private:
    const AppModel& model_;
    UUID id_;
    std::ostream& out_;
    std::map<std::string, std::optional<BuildStatus>> shown_;
};

int rebuild(Session& session, Args args) {
    Target target = parseTarget(session, args, true);
    // Any nonzero status ends the command, which relies on success being 0.
    if (int status = runEstimate(session, target)) return status;
    const RebuildPlan& plan = session.model.estimates().at(target.id).plan;
    // With no page to build, a needed shared design still keeps the rebuild going.
    if (plan.toBuild.empty() && !plan.needsDesign) {
        session.io.out << "Nothing to rebuild.\n";
        suggestNext(session, "preview", target.id);
        return success;
    }
    if (!target.yes && !confirmed(session)) {
        session.io.out << "Nothing was rebuilt.\n";
        // Declining ends with failed, so a script does not take the site for rebuilt.
        return failed;
    }
    StatusPrinter printer(session.model, target.id, session.io.out);
    // Registered before the job starts, so that its first status changes are seen too.
    auto observation = session.model.observe([&printer](const ModelChange& change) { printer.changed(change); });
    int status = runJob(session.model, session.loop, session.io.err, RebuildFlow(target.id).job());
    // Removed before the status is looked at, so an unsuccessful job drops the observer as well;
    // the lambda refers to the local printer.
    session.model.unobserve(observation);
    if (status != success) return status;
    session.io.out << "Site written to " << session.model.store().siteDirectory(target.id).string()
                   << "\n";
    suggestNext(session, "preview", target.id);
    return success;
}

int revise(Session& session, Args args) {
    if (args.size() != 3) throw UsageError{"Name one project, one page path and the change to make."};
    const Project& project = findProject(session, args[0]);
    const std::string& path = args[1];
    const std::string& instruction = args[2];
    if (Text::trimmed(instruction).empty()) throw UsageError{"Say what should change."};
    // The path is looked up as typed, with no trimming or added slash.
    if (!project.design || !project.builtPages.contains(path)) {
        session.io.err << "No rebuilt page at " << path << " yet: rebuild the site first.\n";
        return failed;
    }
    // Taken by value before the job, so the code after it no longer depends on the project
    // reference.
    UUID id = project.id;
    int status = runJob(session.model, session.loop, session.io.err, ReviseFlow(id, path, instruction).job());
    if (status != success) return status;
    session.io.out << "Revised " << path << "\n";
    suggestNext(session, "preview", id);
    return success;
}

}  // namespace

// parseTarget checks options by itself, without reading this table, so a new option has to be
// added in both places.
std::vector<Command> rebuildCommands() {
    return {
        {"estimate", "estimate <project> [--all]",
         "Plan a rebuild and count what it would cost with the free token-counting endpoint.",
         {{"--all", "Plan every captured page, not only those whose capture changed."}},
         estimate},
        {"rebuild", "rebuild <project> [--all] [--yes]",
         "Estimate, ask for confirmation (unless --yes), then rebuild the site with Claude and "
         "write the site folder.",
         {{"--all", "Rebuild every captured page, not only those whose capture changed."},
          {"--yes", "Rebuild without asking for confirmation."}},
         rebuild},
        {"revise", "revise <project> <page-path> <instruction>",
         "Ask Claude to change one rebuilt page, e.g. revise 3f2a /about \"Make the heading blue\".",
         {}, revise},
    };
}

}  // namespace mossferry::CommandLine
