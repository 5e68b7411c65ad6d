// The built tool's help and version, and the manual page and bash completion beside it: all
// three must name every command and option the command table has.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "cli/Commands.h"
#include "core/common/Settings.h"
#include "core/project/ProjectStore.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using CommandLine::Command;

// Two levels up from the fixtures folder, so /a/tests/fixtures gives /a/dist. The macro must not
// end in a slash, because the first parent_path() would then strip only that.
const fs::path distFolder = fs::path(MOSSFERRY_FIXTURES).parent_path().parent_path() / "dist";

/// "--pages" of "--pages N".
std::string flag(std::string_view option) { return std::string(option.substr(0, option.find(' '))); }

// Splits at whitespace into a set, so comparisons ignore order and repeats. Text holding only a
// newline gives an empty set, which is how an empty completion reads.
std::set<std::string> words(const std::string& text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// Runs the binary and the completion script against the same temporary data folder, so ids saved
// there through a store can be completed.
class HelpTest : public ::testing::Test {
protected:
    test::TempDir data;

    test::ProcessResult mossferry(const std::vector<std::string>& args) {
        return test::runProcess(MOSSFERRY_BINARY, args,
                                {{"XDG_DATA_HOME", data.path().string()}, {"HOME", data.path().string()}});
    }

    /// What the completion offers for the words typed after the program's name (the last one
    /// being completed).
    std::set<std::string> completions(std::vector<std::string> typed) {
        // Plays the part of an interactive shell. After the shift, the arguments are the program
        // and the typed words, and the last is the one being completed: for `show abc` COMP_WORDS
        // has three entries and COMP_CWORD is 2.
        std::string script = "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
                             "_mossferry; printf '%s\\n' \"${COMPREPLY[@]}\"";
        // With -c, bash takes the first argument after the script as $0, so "bash" fills that slot
        // and the completion file becomes $1.
        std::vector<std::string> args = {"-c", script, "bash", (distFolder / "mossferry.bash").string(),
                                         MOSSFERRY_BINARY};
        args.insert(args.end(), typed.begin(), typed.end());
        auto result = test::runProcess("/bin/bash", args, {{"XDG_DATA_HOME", data.path().string()}});
        EXPECT_EQ(result.status, 0) << result.err;
        return words(result.out);
    }
};

TEST_F(HelpTest, VersionAndOverview) {
    // The whole string has to match, so a suffix after the third number would fail.
    EXPECT_TRUE(std::regex_match(Settings::version, std::regex(R"(\d+\.\d+\.\d+)"))) << Settings::version;
    for (std::string option : {"--version", "-V"}) {
        auto result = mossferry({option});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "mossferry " + std::string(Settings::version) + "\n");
    }
    auto overview = mossferry({"help"});
    ASSERT_EQ(overview.status, 0);
    // The leading newline and two spaces tie each usage to a line of its own, so a mention inside
    // a sentence does not count.
    for (const auto& command : CommandLine::commands())
        EXPECT_NE(overview.out.find("\n  " + std::string(command.usage) + "\n"), std::string::npos)
            << command.name;
    for (std::string option : {"--help", "-h"}) {
        auto same = mossferry({option});
        EXPECT_EQ(same.status, 0);
        EXPECT_EQ(same.out, overview.out);
    }
    auto none = mossferry({});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err, overview.out);  // no command: the overview, as an error
    auto unknown = mossferry({"help", "frobnicate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.err.starts_with("Unknown command \"frobnicate\".\n")) << unknown.err;
}

TEST_F(HelpTest, EveryCommandShowsOnlyItsOwnUsageAndOptions) {
    for (const Command& command : CommandLine::commands()) {
        const std::string name(command.name);
        // This output is the reference for the other spellings of the request further down.
        auto help = mossferry({"help", name});
        ASSERT_EQ(help.status, 0) << name << help.err;
        EXPECT_TRUE(help.out.starts_with("Usage: mossferry " + std::string(command.usage) + "\n\n" +
                                         std::string(command.help) + "\n"))
            << help.out;
        // The two spaces after the name stop a longer option from passing for a shorter one that
        // it begins with.
        for (const auto& option : command.options)
            EXPECT_NE(help.out.find("\n  " + std::string(option.name) + "  "), std::string::npos)
                << name << ": " << option.name << "\n" << help.out;
        EXPECT_NE(help.out.find("\n  -h, --help  "), std::string::npos) << help.out;
        for (const Command& other : CommandLine::commands()) {
            // Compared by name, as the command's own usage is of course on its page.
            if (other.name != command.name) {
                EXPECT_EQ(help.out.find("mossferry " + std::string(other.usage)), std::string::npos)
                    << name << " shows " << other.name;
            }
        }
        // Asked after the command, even after other arguments, help comes before any work.
        for (std::vector<std::string> args : {std::vector<std::string>{name, "--help"},
                                             {name, "-h"}, {name, "nothing-like-an-id", "--help"}}) {
            auto same = mossferry(args);
            EXPECT_EQ(same.status, 0) << testing::PrintToString(args) << same.err;
            // Identical text and an empty error stream show that the bad project reference was
            // never looked up.
            EXPECT_EQ(same.out, help.out) << testing::PrintToString(args);
            EXPECT_EQ(same.err, "");
        }
    }
}

TEST_F(HelpTest, ManualPageDocumentsEveryCommandAndOptionAndFormatsCleanly) {
    const fs::path page = distFolder / "mossferry.1.in";
    // The page source writes its hyphens as `\-`; turning them into plain ones lets `--pages` be
    // found as the command table spells it.
    std::string text = std::regex_replace(test::readFile(page), std::regex(R"(\\-)"), "-");
    for (const Command& command : CommandLine::commands()) {
        // The closing quote is left out because a heading may go on with arguments after the name.
        EXPECT_NE(text.find("\n.SS \"" + std::string(command.name)), std::string::npos) << command.name;
        // Only the flag is searched for, since the page may set the value's name in different
        // markup: "--pages N" is looked up as "--pages".
        for (const auto& option : command.options)
            EXPECT_NE(text.find(flag(option.name)), std::string::npos) << command.name << " " << option.name;
    }
    for (std::string section : {"\n.SH OPTIONS", "\n.SH EXIT STATUS", "\n.SH ENVIRONMENT", "\n.SH FILES",
                                "\n.B 130\n", "\n.B XDG_DATA_HOME\n"})
        EXPECT_NE(text.find(section), std::string::npos) << section;
    // -ww turns on every warning; a clean page prints none.
    auto groff = test::runProcess("/usr/bin/groff", {"-man", "-Tutf8", "-ww", "-z", page.string()});
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.err, "");
}

TEST_F(HelpTest, CompletionOffersTheCommandsOptionsAndProjectIds) {
    // Top-level words added by hand; the loop adds the commands from the table. Being a set, it
    // does no harm if the table also has one of them.
    std::set<std::string> expected = {"help", "--help", "--version"};
    for (const Command& command : CommandLine::commands()) {
        expected.insert(std::string(command.name));
        // Each command is expected to offer --help on top of its own table entries.
        std::set<std::string> options = {"--help"};
        for (const auto& option : command.options) options.insert(flag(option.name));
        // Set equality works both ways: a missing option fails, and so does one borrowed from
        // another command.
        EXPECT_EQ(completions({std::string(command.name), "-"}), options) << command.name;
    }
    EXPECT_EQ(completions({""}), expected);

    ProjectStore store(data.path() / "Mossferry" / "Projects");
    // The ids part at the third character, C against E, so "abc" leaves one of them and "AB"
    // leaves both.
    for (auto id : {"ABCD0000-0000-4000-8000-000000000001", "ABEE0000-0000-4000-8000-000000000002"}) {
        Project project = Project::fromSourceURL(test::url("https://example.com/"));
        project.id = *UUID::parse(id);
        store.save(project);
    }
    EXPECT_EQ(completions({"show", "abc"}),
              std::set<std::string>{"ABCD0000-0000-4000-8000-000000000001"});
    // An option before the project must not use up its place: ids are still offered after --yes.
    EXPECT_EQ(completions({"rebuild", "--yes", "AB"}).size(), 2u);
    // The empty last word stands for a space typed after a complete id, where `show` takes nothing
    // more.
    EXPECT_EQ(completions({"show", "ABCD0000-0000-4000-8000-000000000001", ""}).size(), 0u);
    // The third level down: credential names are offered after `credentials set`, filtered by the
    // typed prefix.
    EXPECT_EQ(completions({"credentials", "set", "cloud"}),
              (std::set<std::string>{"cloudflareAPIToken", "cloudflareAccountID"}));
}

}  // namespace
}  // namespace mossferry
