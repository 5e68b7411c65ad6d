/*
 * Serves a project's generated site folder on a local port until the user interrupts it. The
 * folder must hold an index.html, which is checked before the server is created. The event loop
 * then runs until the interrupt guard reports Ctrl-C, and the command ends with success.
 */
#include <filesystem>
#include <ostream>

#include "app/preview/PreviewServer.h"
#include "cli/Commands.h"
#include "cli/Interrupt.h"

namespace mossferry::CommandLine {

namespace {

struct PreviewArguments {
    std::string project;
    int port = 0;
};

// Text that is no whole number and numbers such as 65536 end in the same usage error. The cast
// comes after the range check, so it loses nothing.
int portNumber(std::string_view text) {
    auto value = wholeNumber(text);
    if (!value || *value < 0 || *value > 65535)
        throw UsageError{"The port must be a whole number from 0 to 65535 (0 picks a free one)."};
    return static_cast<int>(*value);
}

PreviewArguments previewArguments(Args args) {
    PreviewArguments parsed;
    bool named = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // As the last word, --port has no value to take and ends in the unexpected-argument error.
        if (args[i] == "--port" && i + 1 < args.size()) {
            parsed.port = portNumber(args[++i]);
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

bool hasHomePage(const std::filesystem::path& site) {
    std::error_code error;
    // With an error code the check does not throw: a folder that is absent or cannot be read
    // counts as having no home page.
    return std::filesystem::is_regular_file(site / "index.html", error);
}

int preview(Session& session, Args args) {
    const auto arguments = previewArguments(args);
    const Project& project = findProject(session, arguments.project);
    const auto site = session.model.store().siteDirectory(project.id);
    if (!hasHomePage(site)) throw AppError("Nothing to preview yet: rebuild the site first.");
    // Catching Ctrl-C before the address shows means it always ends the preview in order.
    InterruptGuard guard;
    // Declared after guard and so destroyed before it, which keeps the guard in place while the
    // server is torn down.
    PreviewServer server(site, arguments.port);
    session.io.out << "Serving " << project.displayName << " at " << server.address()
                   << " \u2014 press Ctrl-C to stop." << std::endl;
    session.loop.runUntil([&guard] { return guard.interrupted(); });
    return success;
}

}  // namespace

std::vector<Command> siteCommands() {
    return {
        {"preview", "preview <project> [--port N]",
         "Serve the generated site on 127.0.0.1 (a free port unless --port is given) until "
         "Ctrl-C, to try it in a browser before deploying.",
         {{"--port N", "The port to listen on; 0, the default, picks a free one."}}, preview},
    };
}

}  // namespace mossferry::CommandLine
