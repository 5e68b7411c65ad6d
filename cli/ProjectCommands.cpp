/*
 * Handles projects from creation to deletion, their crawl, and the stored credentials. Creating
 * and deleting are followed by reportModelError, so a save that failed becomes the exit status,
 * while the crawl runs as a job and returns that job's status. Output that other programs may
 * want, such as a new id or a project's document, goes to standard output, with hints and problems
 * on standard error. The credentials command works on the keychain and standard input instead of
 * the model.
 */
#include <algorithm>
#include <iostream>
#include <iterator>
#include <utility>
#include <vector>

#include "app/flows/CrawlFlow.h"
#include "cli/Commands.h"
#include "core/capture/PageLimitText.h"
#include "core/common/Text.h"
#include "core/net/URLNormalizer.h"
#include "core/project/Keychain.h"
#include "core/project/ProjectJSON.h"
#include "core/project/ProjectText.h"

namespace mossferry::CommandLine {

namespace {

// Checks run in order: address present, address usable, ownership confirmed; the project is
// created after all three. So "new example.com --pages 20" stops at the ownership check and leaves
// nothing behind.
int newProject(Session& session, Args args) {
    std::optional<std::string> address;
    std::int64_t pages = 50;
    bool owns = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--i-own-this-site") {
            owns = true;
        } else if (args[i] == "--pages" && i + 1 < args.size()) {
            // A --pages with nothing after it doesn't get here and ends as an unexpected argument;
            // 0, 201 and 20x are refused below.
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
    auto url = URLNormalizer::typedSiteAddress(*address);
    if (!url) throw UsageError{"\"" + *address + "\" is not a web site address."};
    if (!owns)
        throw UsageError{
            "Mossferry migrates only sites you own or have the owner's permission to migrate: "
            "confirm with --i-own-this-site."};
    session.model.createProject(*url, pages);
    // Comes before the selection is read: the id below is taken from the model's selection, which
    // must hold the new project by then.
    if (int status = reportModelError(session)) return status;
    UUID id = *session.model.selectedID();
    // The id is alone on standard output, so a script can capture it; the hint that follows goes
    // to standard error.
    session.io.out << id.string() << "\n";
    suggestNext(session, "crawl", id);
    return success;
}

int listProjects(Session& session, Args args) {
    if (!args.empty()) throw UsageError{"list takes no arguments."};
    // Unreadable folders don't change the exit status, and standard output stays one line per
    // project.
    for (const auto& skipped : session.model.skippedFolders())
        session.io.err << "Skipped " << skipped.folder.string() << ": " << skipped.reason << "\n";
    for (const auto& project : session.model.projects()) {
        session.io.out << project.id.string() << "  " << project.displayName << "  "
                       << ProjectText::rowDetail(project) << "\n";
    }
    return success;
}

std::string orNone(const std::string& text) { return text.empty() ? "(none)" : text; }
// An absent address prints the same placeholder as an empty text.
std::string orNone(const std::optional<URL>& url) {
    return url ? url->absoluteString() : "(none)";
}

std::string featureList(const Project& project) {
    std::string list;
    for (auto flag : project.flags()) {
        // The separator goes before each label but the first, so two flags give "a, b" with no
        // trailing comma.
        if (!list.empty()) list += ", ";
        list += FeatureFlags::label(flag);
    }
    return list.empty() ? "(none)" : list;
}

/// " (37 more pages found but not captured)" when the last crawl hit the limit.
std::string overLimitText(const Project& p) {
    // Zero or less adds nothing, so the page limit stands alone on its line.
    if (p.pagesOverLimit <= 0) return {};
    return " (" + PageLimitText::notCaptured(p.pagesOverLimit) + ")";
}

// Labels are padded to 17 columns, the width of "Last deployment: ", so a longer label would push
// its value out of line. The captures follow, one line each with path and title.
void printProject(std::ostream& out, const Project& p) {
    const auto& u = p.totalUsage;
    out << "ID:              " << p.id.string() << "\n"
        << "Name:            " << p.displayName << "\n"
        << "Source:          " << p.sourceURL.absoluteString() << "\n"
        << "Platform:        " << SitePlatforms::displayName(p.platform) << "\n"
        << "Created:         " << ProjectJSON::formatDate(p.createdAt) << "\n"
        << "Page limit:      " << p.pageLimit << overLimitText(p) << "\n"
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
    // The option may stand on either side of the reference: "show --json 3f2a" and "show 3f2a
    // --json" both hold two arguments, and the search below skips the option to find the
    // reference.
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
    // A copy, not a reference, because remove takes the project out of the model and its name and
    // id are still printed afterwards.
    Project project = findProject(session, args[0]);
    session.model.remove(project.id);
    if (int status = reportModelError(session)) return status;
    session.io.out << "Deleted " << project.displayName << " (" << project.id.string() << ")\n";
    return success;
}

}  // namespace

// Outside the unnamed namespace because the audit command calls it too. The range check makes the
// narrowing to int lossless; the 8 is written out in the message and the help texts, so they
// change along with maxViews.
int viewCount(std::string_view text) {
    const auto value = wholeNumber(text);
    if (!value || *value < 1 || *value > CrawlOptions::maxViews)
        throw UsageError{"The number of views must be a whole number from 1 to 8."};
    return static_cast<int>(*value);
}

namespace {

// Fills reference or throws, so crawlProject can dereference it. Options and reference may come in
// any order: "--views 4 3f2a --resume" gives four views, resume on and 3f2a. A second reference is
// refused.
CrawlOptions crawlOptions(Args args, std::optional<std::string>& reference) {
    CrawlOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--resume") {
            options.resume = true;
        } else if (args[i] == "--views" && i + 1 < args.size()) {
            options.views = viewCount(args[++i]);
        } else if (!args[i].starts_with("--") && !reference) {
            reference = args[i];
        } else {
            throw UsageError{"Unexpected argument \"" + args[i] + "\"."};
        }
    }
    if (!reference) throw UsageError{"Name one project."};
    return options;
}

int crawlProject(Session& session, Args args) {
    std::optional<std::string> reference;
    auto options = crawlOptions(args, reference);
    UUID id = findProject(session, *reference).id;
    int status = runJob(session.model, session.loop, session.io.err, CrawlFlow(id, options).job());
    // A failed or cancelled crawl gets no hint, and its status is passed on unchanged.
    if (status == success) suggestNext(session, "estimate", id);
    return status;
}

// Resolved before standard input is read, so a mistyped key is reported without waiting for a
// secret.
Keychain::Key credentialKey(std::string_view raw) {
    if (auto key = Keychain::keyFromRaw(raw)) return *key;
    throw UsageError{"Unknown credential \"" + std::string(raw) +
                     "\"; use anthropicAPIKey, cloudflareAPIToken, cloudflareAccountID or "
                     "resendAPIKey."};
}

int credentials(Session& session, Args args) {
    if (args.size() == 1 && args[0] == "status") {
        // All four are read before a line is printed: a keyring that cannot be reached is an
        // error, never four credentials "not stored".
        std::vector<std::pair<Keychain::Key, bool>> stored;
        // Only the presence of a value is kept, so no secret reaches the output.
        for (auto key : Keychain::allKeys) stored.emplace_back(key, Keychain::get(key).has_value());
        for (const auto& [key, isStored] : stored)
            session.io.out << Keychain::raw(key) << ": " << (isStored ? "stored" : "not stored") << "\n";
        return success;
    }
    if (args.size() != 2 || args[0] != "set") throw UsageError{"Use credentials set <key> or credentials status."};
    auto key = credentialKey(args[1]);
    // The secret comes from standard input so that it never shows in a process list.
    std::string value(std::istreambuf_iterator<char>(session.io.in), {});
    // Trimming drops the newline that echo or a typed line adds. Input that is empty or only white
    // space becomes nullopt below, which removes the stored credential.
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

}  // namespace

std::vector<Command> projectCommands() {
    return {
        {"new", "new <site-address> [--pages N] --i-own-this-site",
         "Create a migration project for a site you own and print its id. The address may "
         "leave out \"https://\".",
         {{"--pages N", "The most pages the crawl captures, 1 to 200 (50 by default)."},
          {"--i-own-this-site",
           "Confirm that you own the site or have the owner's permission to migrate it "
           "(required)."}},
         newProject},
        {"list", "list",
         "List the projects, newest first: id, name, platform and captured pages. Folders whose "
         "document cannot be read are named on standard error.",
         {}, listProjects},
        {"show", "show <project> [--json]", "Show a project's fields and captured pages.",
         {{"--json", "Print the project's document instead."}}, showProject},
        {"delete", "delete <project>", "Delete a project and its files.", {}, deleteProject},
        {"crawl", "crawl <project> [--views N] [--resume]",
         "Capture the site in a headless browser: platform, sitemap, every page with its "
         "screenshot tiles, and every image and file at full resolution.",
         {{"--views N", "Pages rendered at once, 1 to 8 (3 by default); the captures are the "
                        "same whatever the number."},
          {"--resume",
           "Carry on an interrupted crawl without loading its finished pages again; without "
           "it, a crawl starts over."}},
         crawlProject},
        {"credentials", "credentials set <key> | credentials status",
         "Store a credential read from standard input (empty removes it), or show which are "
         "stored. Keys: anthropicAPIKey, cloudflareAPIToken, cloudflareAccountID, resendAPIKey.",
         {}, credentials},
    };
}

}  // namespace mossferry::CommandLine
