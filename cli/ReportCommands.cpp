#include <ostream>

#include "app/flows/ReportFile.h"
#include "app/model/ContentCheck.h"
#include "cli/Commands.h"
#include "core/site/AuditReport.h"
#include "core/site/MigrationReport.h"
#include "core/site/MigrationReportJSON.h"
#include "core/site/MigrationReportText.h"

namespace mossferry::CommandLine {

namespace {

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

JSONValue withAudit(const JSONValue& report, const AuditSummary& audit) {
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
        session.io.out << MigrationReportText::table(report) << MigrationReportText::summary(report);
        if (audit) session.io.out << AuditReport::table(*audit);
    }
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
