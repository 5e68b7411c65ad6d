/*
 * Supplies the audit command: its arguments are parsed in full, the reference is resolved to a
 * project id, and the audit then runs as a model job whose exit status is handed back.
 */
#include "app/flows/AuditFlow.h"
#include "cli/Commands.h"

namespace mossferry::CommandLine {

namespace {

// Returns the options and fills reference, which is set on every normal return, so auditProject
// can dereference it. A trailing --views with no value, a second project or an unknown option
// falls through to the usage error.
AuditOptions auditOptions(Args args, std::optional<std::string>& reference) {
    AuditOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--views" && i + 1 < args.size()) {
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

int auditProject(Session& session, Args args) {
    std::optional<std::string> reference;
    const auto options = auditOptions(args, reference);
    const UUID id = findProject(session, *reference).id;
    const int status = runJob(session.model, session.loop, session.io.err, AuditFlow(id, options).job());
    if (status == success) suggestNext(session, "report", id);
    return status;
}

}  // namespace

std::vector<Command> auditCommands() {
    return {
        {"audit", "audit <project> [--views N]",
         "Measure every rebuilt page against its original in a headless browser, at a phone's and "
         "a desktop's size: weight, paint timings, layout shift, broken references, accessibility "
         "and likeness. The figures join the report.",
         {{"--views N", "Pages audited at once, 1 to 8 (3 by default)."}},
         auditProject},
    };
}

}  // namespace mossferry::CommandLine
