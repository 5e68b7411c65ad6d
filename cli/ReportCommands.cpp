/*
 * Compares a project's rebuilt pages with what was captured and shows the outcome as a table with
 * a summary, as JSON, or as an HTML file. One MigrationReport is computed up front and each form
 * of output is made from it, so they rest on the same figures. An audit summary joins the table or
 * the JSON when the project has one. The report goes to the out stream and notes about it to err,
 * which keeps redirected output, JSON above all, free of them. Columns are measured in code
 * points, through width and padded.
 */
#include <algorithm>
#include <ostream>

#include "app/flows/ReportFile.h"
#include "app/model/ContentCheck.h"
#include "cli/Commands.h"
#include "core/common/Text.h"
#include "core/site/AuditReport.h"
#include "core/site/MigrationReport.h"
#include "core/site/MigrationReportJSON.h"

namespace mossferry::CommandLine {

namespace {

constexpr std::size_t longestPath = 48;

struct ReportArguments {
    std::string project;
    bool json = false;
    std::optional<std::string> htmlFile;
};

ReportArguments reportArguments(Args args) {
    ReportArguments parsed;
    bool named = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--json") {
            parsed.json = true;
        } else if (args[i] == "--html") {
            // The word after --html is taken as the file name even if it starts with dashes, and
            // the increment below skips it. When the option is repeated, the last name wins.
            if (i + 1 >= args.size() || args[i + 1].empty()) throw UsageError{"--html needs a file name."};
            parsed.htmlFile = args[++i];
        } else if (!args[i].starts_with("--") && !named) {
            parsed.project = args[i];
            named = true;
        } else {
            throw UsageError{"Unexpected argument \"" + args[i] + "\"."};
        }
    }
    if (!named) throw UsageError{"Name one project."};
    return parsed;
}

// Counts code points, not bytes: the arrow in a weight is three bytes in UTF-8 but must take up
// one place in a column.
std::size_t width(std::string_view text) {
    std::size_t count = 0;
    Text::forEachCodePoint(text, [&](Text::CodePoint) { ++count; });
    return count;
}

/// `text` cut to `limit` characters with "…", then padded with spaces to `limit`.
std::string padded(std::string_view text, std::size_t limit, bool right = false) {
    std::string out;
    std::size_t count = 0;
    Text::forEachCodePoint(text, [&](Text::CodePoint point) {
        // The last place holds either the final character of a text that fits exactly or the
        // ellipsis: with limit 4, "abcd" stays whole and "abcdef" becomes "abc…". The count runs
        // on to the end of the text, so the subtraction below is guarded against going under zero
        // in an unsigned type.
        if (++count < limit || (count == limit && width(text) == limit)) out.append(point.bytes);
        else if (count == limit) out += "\u2026";
    });
    const std::string padding(limit > count ? limit - count : 0, ' ');
    return right ? padding + out : out + padding;
}

std::string weight(const PageReport& page) {
    const auto side = [](const std::optional<std::int64_t>& bytes, std::string_view absent) {
        return bytes ? MigrationReport::byteSize(*bytes) : std::string(absent);
    };
    // A missing size before reads "unknown" and a missing size after is a dash, so the two gaps
    // can be told apart.
    return side(page.bytesBefore, "unknown") + " \u2192 " + side(page.bytesAfter, "\u2014");
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : std::string(separator)) + item;
    return out;
}

// Adds up links, not target pages: three links to one page and two to another give 5.
std::size_t unmigratedLinks(const PageReport& page) {
    std::size_t total = 0;
    for (const auto& link : page.linksToUnmigratedPages) total += link.links;
    return total;
}

std::string row(std::size_t pathWidth, const PageReport& page) {
    std::string line = padded(page.path, pathWidth) + "  ";
    if (!page.rebuilt) return line + padded("not rebuilt", 11, true) + std::string(37, ' ') + weight(page);
    // The widths repeat those of the headings in printTable and have to change with them; "Text
    // kept" has nine characters and two spaces of padding there, which makes 11. A missing
    // textKept shows as zero. Head issues come last because their length has no limit.
    return line + padded(MigrationReport::percent(page.textKept.value_or(0)), 11, true) + "  " +
           padded(std::to_string(page.linksMissing.size()), 5, true) + "  " +
           padded(std::to_string(page.imagesMissing.size()), 6, true) + "  " +
           padded(std::to_string(page.formsMissing.size()), 5, true) + "  " +
           padded(std::to_string(unmigratedLinks(page)), 10, true) + "  " + padded(weight(page), 24) + "  " +
           joined(page.headIssues, "; ");
}

void printRow(std::ostream& out, std::size_t pathWidth, const PageReport& page) {
    std::string line = row(pathWidth, page);
    // Without head issues a line ends in padding, which is cut here. If nothing but spaces were
    // left, npos + 1 would wrap to 0 and clear the line.
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << "\n";
}

void printTable(std::ostream& out, const MigrationReport& report) {
    std::size_t pathWidth = width("Path");
    // Both lists are measured before a row is printed, since they share the path column. Paths of
    // 10 and 60 characters give 48; very short ones still leave room for the heading.
    for (const auto* pages : {&report.pages, &report.notRebuilt})
        for (const auto& page : *pages) pathWidth = std::max(pathWidth, std::min(width(page.path), longestPath));
    out << padded("Path", pathWidth) << "    Text kept  Links  Images  Forms  Unmigrated  "
        << padded("Weight before \u2192 after", 24) << "  Head\n";
    for (const auto& page : report.pages) printRow(out, pathWidth, page);
    for (const auto& page : report.notRebuilt) printRow(out, pathWidth, page);
}

std::string count(std::size_t number, std::string_view one, std::string_view many) {
    return std::to_string(number) + " " + std::string(number == 1 ? one : many);
}

/// Each page that links to pages that were not migrated, with those pages.
void printUnmigrated(std::ostream& out, const MigrationReport& report) {
    for (const auto& page : report.pages) {
        if (page.linksToUnmigratedPages.empty()) continue;
        std::string targets;
        for (const auto& link : page.linksToUnmigratedPages)
            targets += (targets.empty() ? "" : ", ") + link.path + " (" + std::to_string(link.links) + ")";
        out << "  " << page.path << " \u2192 " << targets << "\n";
    }
}

void printSummary(std::ostream& out, const MigrationReport& report) {
    const auto& s = report.summary;
    out << "\nPages: " << s.pages << " captured, " << s.rebuilt << " rebuilt, " << s.notRebuilt << " not rebuilt\n";
    // The lines below read medianTextKept, lowestTextKept and lowestPath without a check, so they
    // rely on these being set once a page is rebuilt.
    if (s.rebuilt == 0) return;
    out << "Text kept: median " << MigrationReport::percent(*s.medianTextKept) << ", lowest "
        << MigrationReport::percent(*s.lowestTextKept) << " (" << *s.lowestPath << "); " << s.keptAllText << " of "
        << count(s.rebuilt, "page", "pages") << " kept all " << (s.rebuilt == 1 ? "its" : "their") << " text\n";
    out << "Missing: " << count(s.linksMissing, "link", "links") << ", " << count(s.imagesMissing, "image", "images")
        << ", " << count(s.formsMissing, "form", "forms") << "; head issues on "
        << count(s.pagesWithHeadIssues, "page", "pages") << "\n";
    const auto figure = [](const std::optional<std::int64_t>& value, bool bytes) {
        if (!value) return std::string("unknown");
        return bytes ? MigrationReport::byteSize(*value) : std::to_string(*value);
    };
    out << "Weight: " << figure(s.bytesBefore, true) << " \u2192 " << figure(s.bytesAfter, true) << ", "
        << figure(s.requestsBefore, false) << " \u2192 " << figure(s.requestsAfter, false) << " requests\n";
    if (const auto unmigrated = report.unmigratedSentence(); !unmigrated.empty())
        out << "Not migrated: " << unmigrated << "; raise the page limit and resume the crawl to bring them over\n";
    printUnmigrated(out, report);
    if (s.brokenReferences > 0)
        out << "Not answered: " << count(s.brokenReferences, "address", "addresses")
            << " of the site (mossferry report --html lists them)\n";
}

JSONValue withAudit(const JSONValue& report, const AuditSummary& audit) {
    // Works on a copy of the fields, so the report passed in stays as it was. A value that is not
    // an object counts as having no fields, and an existing audit field is replaced.
    JSONValue::Object fields = report.object() ? *report.object() : JSONValue::Object{};
    fields.insert_or_assign("audit", AuditReport::encoded(audit));
    return JSONValue::object(std::move(fields));
}

void writeHTML(Session& session, const Project& project, const MigrationReport& report, const std::string& file) {
    ReportFile::write(project, session.model.store(), report, file);
    session.io.err << "Wrote the report to " << file << "\n";
}

int report(Session& session, Args args) {
    const auto arguments = reportArguments(args);
    const Project& project = findProject(session, arguments.project);
    // Checked before the comparison so that a project without captures is told to crawl, not to
    // rebuild.
    if (project.captures.empty()) throw AppError("Nothing to check yet: crawl the site first.");
    const auto checked = ContentCheck::make(project, session.model.store());
    if (!checked) throw AppError("Nothing to check yet: rebuild the site first.");
    const MigrationReport& report = *checked;
    const auto audit = AuditSummary::of(project);
    if (arguments.json) {
        JSONValue json = MigrationReportJSON::encoded(report);
        if (audit) json = withAudit(json, *audit);
        session.io.out << json.encoded({.pretty = true}) << "\n";
    } else {
        printTable(session.io.out, report);
        printSummary(session.io.out, report);
        if (audit) session.io.out << AuditReport::table(*audit);
    }
    // Independent of --json, so one run can print JSON and write the file. The hint in the other
    // branch is for a table with rebuilt pages and no file asked for.
    if (arguments.htmlFile) writeHTML(session, project, report, *arguments.htmlFile);
    else if (!arguments.json && !report.pages.empty())
        session.io.err << "The missing passages, links and images of each page: mossferry report "
                       << shortReference(session, project.id) << " --html report.html\n";
    return success;
}

}  // namespace

std::vector<Command> reportCommands() {
    return {
        {"report", "report <project> [--json] [--html FILE]",
         "Check what of the original site the rebuilt pages kept: text, links, images, forms, the "
         "head and the weight, worst page first.",
         {{"--json", "Print the report as one JSON document instead of the table."},
          {"--html FILE", "Also write the report as one self-contained HTML file, with the missing passages, links "
                          "and images of each page."}},
         report},
    };
}

}  // namespace mossferry::CommandLine
