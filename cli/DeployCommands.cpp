/*
 * Implements the commands that change a project's settings, publish its site, copy it to a folder
 * and print the domain steps. The handlers check their arguments and resolve the project before
 * acting on anything. Settings go through one model update that names the touched fields;
 * publishing runs as a job on the session's loop, while exporting is a direct call on the model.
 * Results go to standard output, while progress, hints and complaints go to standard error.
 */
#include <filesystem>
#include <iostream>

#include "app/flows/DeployFlow.h"
#include "app/flows/ExportFlow.h"
#include "cli/Commands.h"
#include "core/common/Settings.h"
#include "core/deploy/DNSChecklist.h"
#include "core/deploy/PagesDeployer.h"

namespace mossferry::CommandLine {

namespace {

namespace fs = std::filesystem;

/// The per-project fields `set` may change; absent ones stay as they are.
struct Edits {
    // An empty string is a value, not an absence: --contact-from "" arrives as a set field and
    // clears the address.
    std::optional<std::string> name;
    std::optional<std::string> contactTo;
    std::optional<std::string> contactFrom;
    std::optional<std::int64_t> pageLimit;
};

// Rejects 0, 201, 1.5 and an empty text alike; the bounds are repeated in the message and in the
// help texts.
std::int64_t pageLimit(std::string_view text) {
    auto value = wholeNumber(text);
    if (!value || *value < 1 || *value > 200)
        throw UsageError{"The page limit must be a whole number from 1 to 200."};
    return *value;
}

/// The project reference and the edits; nothing is changed before all of them are read.
std::pair<std::string, Edits> readEdits(Args args) {
    std::optional<std::string> reference;
    Edits edits;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool isOption = arg == "--name" || arg == "--contact-to" || arg == "--contact-from" || arg == "--pages";
        // Checked first so that the ++i in the branches below can't run past the end. The value is
        // taken as it stands, even when it begins with --, and a repeated option keeps its last
        // value.
        if (isOption && i + 1 >= args.size()) throw UsageError{arg + " needs a value."};
        if (arg == "--name") edits.name = args[++i];
        else if (arg == "--contact-to") edits.contactTo = args[++i];
        else if (arg == "--contact-from") edits.contactFrom = args[++i];
        else if (arg == "--pages") edits.pageLimit = pageLimit(args[++i]);
        else if (!arg.starts_with("--") && !reference) reference = arg;
        else throw UsageError{"Unexpected argument \"" + arg + "\"."};
    }
    if (!reference) throw UsageError{"Name one project."};
    if (!edits.name && !edits.contactTo && !edits.contactFrom && !edits.pageLimit)
        throw UsageError{"Give at least one of --name, --contact-to, --contact-from and --pages."};
    return {*reference, std::move(edits)};
}

/// The fields the edits touch.
ProjectFields fieldsOf(const Edits& edits) {
    // The two contact addresses share one field, so changing either marks both. For --name and
    // --pages the result is pagesProjectName | pageLimit. A new member of Edits needs its case
    // here and in setFields' callback.
    ProjectFields fields;
    if (edits.name) fields = fields | ProjectField::pagesProjectName;
    if (edits.contactTo || edits.contactFrom) fields = fields | ProjectField::contact;
    if (edits.pageLimit) fields = fields | ProjectField::pageLimit;
    return fields;
}

int setFields(Session& session, Args args) {
    auto [reference, edits] = readEdits(args);
    const UUID id = findProject(session, reference).id;
    // The callback writes only the fields that were given, and keeps its own copy of the edits.
    session.model.update(id, fieldsOf(edits), [edits](Project& project) {
        if (edits.name) project.pagesProjectName = *edits.name;
        if (edits.contactTo) project.contactTo = *edits.contactTo;
        if (edits.contactFrom) project.contactFrom = *edits.contactFrom;
        if (edits.pageLimit) project.pageLimit = *edits.pageLimit;
    });
    // The save is checked before anything is reported as saved.
    if (int status = reportModelError(session)) return status;
    const Project& project = *session.model.find(id);
    session.io.out << "Saved " << project.displayName << "\n";
    if (edits.name) {
        // Saved either way, as the deploy view does; the deploy refuses an invalid name.
        if (PagesDeployer::isValidProjectName(project.pagesProjectName))
            session.io.out << "Will be live at: https://" << project.pagesProjectName
                           << Settings::pagesDomainSuffix << "\n";
        else
            session.io.err << PagesDeployer::nameRuleHint << "\n";
    }
    return success;
}

int deployProject(Session& session, Args args) {
    if (args.size() != 1) throw UsageError{"Name one project."};
    const Project& project = findProject(session, args[0]);
    // Asked before the job starts, so a refused deploy runs no job.
    if (auto refusal = DeployFlow::refusal(session.model.options(), project)) throw AppError(*refusal);
    // The id is copied because the project is looked up afresh once the job has ended, to read its
    // addresses as they are then.
    UUID id = project.id;
    int status = runJob(session.model, session.loop, session.io.err, DeployFlow(id).job());
    if (status != success) return status;
    // If no production address is known after a successful job, only the hint for the next command
    // is printed.
    if (auto deployed = session.model.project(id); deployed && deployed->productionURL) {
        session.io.out << "Production:      " << deployed->productionURL->absoluteString() << "\n";
        if (deployed->lastDeploymentURL)
            session.io.out << "This deployment: " << deployed->lastDeploymentURL->absoluteString() << "\n";
    }
    suggestNext(session, "checklist", id);
    return success;
}

int exportProject(Session& session, Args args) {
    if (args.size() != 2) throw UsageError{"Name one project and the folder to export into."};
    UUID id = findProject(session, args[0]).id;
    // With the error_code overloads a bad path ends as a usage error; the throwing forms would
    // raise filesystem_error, which run has no handler for.
    std::error_code error;
    fs::path folder = fs::absolute(fs::path(args[1]), error);
    if (error || !fs::is_directory(folder, error))
        throw UsageError{"There is no folder at \"" + args[1] + "\"."};
    std::vector<std::string> skipped;
    auto target = ExportFlow(id, folder).run(session.model, &skipped);
    // A model error ends the command here, so neither the left-out entries nor the target is
    // printed after it.
    if (int status = reportModelError(session)) return status;
    for (const auto& entry : skipped)
        session.io.err << "Left out " << entry << ": only folders and regular files are copied.\n";
    if (target) session.io.out << "Exported to " << target->string() << "\n";
    return success;
}

int checklist(Session& session, Args args) {
    if (args.size() != 1) throw UsageError{"Name one project."};
    const Project& project = findProject(session, args[0]);
    // A source address without a host passes an empty text on to the steps.
    auto steps = DNSChecklist::steps(project.pagesProjectName, project.sourceURL.host().value_or(""));
    for (std::size_t i = 0; i < steps.size(); ++i) session.io.out << i + 1 << ". " << steps[i] << "\n";
    return success;
}

}  // namespace

std::vector<Command> deployCommands() {
    return {
        {"set",
         "set <project> [--name NAME] [--contact-to ADDRESSES] [--contact-from ADDRESS] [--pages N]",
         "Change the Pages project name, the contact-form addresses or the page limit (1 to 200); "
         "saved at once.",
         {{"--name NAME",
           "The Pages project name: lowercase letters, digits and dashes, at most 58, no dash at "
           "either end."},
          {"--contact-to ADDRESSES", "Where the contact form's messages go (one or more addresses)."},
          {"--contact-from ADDRESS", "The sender of the contact form's messages; empty clears it."},
          {"--pages N", "The page limit of the next crawl, 1 to 200."}},
         setFields},
        {"deploy", "deploy <project>",
         "Publish the generated site to its Cloudflare Pages project, uploading only the files "
         "that changed, and store the contact-form settings on it.",
         {}, deployProject},
        {"export", "export <project> <folder>",
         "Copy the generated site folder into a new subfolder of an existing folder.", {},
         exportProject},
        {"checklist", "checklist <project>",
         "Show the steps for moving the site's own domain over to Cloudflare Pages.", {},
         checklist},
    };
}

}  // namespace mossferry::CommandLine
