/*
 * Drives the built `mossferry` binary as a child process and compares its exit status and two
 * output streams with what is on disk. The tool and the test meet in one temporary folder: the
 * process gets it as its data home, and a ProjectStore opened on the same projects folder reads
 * what the tool wrote or plants what it should find. Status 2 goes with arguments that are
 * malformed or fit no project or several, while status 1 goes with a project that was found but
 * cannot be read. Results belong on standard output, and hints and complaints on standard error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/common/Text.h"
#include "core/project/ProjectJSON.h"
#include "core/project/ProjectStore.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

class CommandLineTest : public ::testing::Test {
protected:
    test::TempDir data;

    // Successive calls in one test see each other's projects, because each process gets the same
    // data folder and no other state is passed between them.
    test::ProcessResult mossferry(const std::vector<std::string>& args) {
        return test::runProcess(MOSSFERRY_BINARY, args,
                                {{"XDG_DATA_HOME", data.path().string()},
                                 {"HOME", data.path().string()}});
    }
    // Must stay the folder the tool derives from XDG_DATA_HOME; otherwise the store would look in
    // one place and the process in another.
    std::filesystem::path projectsRoot() const { return data.path() / "Mossferry" / "Projects"; }

    // Returns the id, which is the first line of standard output without its newline. The status
    // is checked with EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value, so a caller still gets a string after a failure.
    std::string create(const std::string& address, const std::string& pages = "50") {
        auto result = mossferry({"new", address, "--pages", pages, "--i-own-this-site"});
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out.substr(0, result.out.find('\n'));
    }
};

TEST_F(CommandLineTest, NewNormalisesTheAddressAndStoresTheProject) {
    // The input has outer spaces, no scheme, a capitalised host, a trailing slash, a query and a
    // fragment. The stored address gains https, lowers the host and drops the rest, but keeps the
    // capital in /Shop since paths are case-sensitive.
    std::string id = create("  WWW.Example.com/Shop/?utm=1#top ", "12");
    auto projects = ProjectStore(projectsRoot()).loadAll();
    // ASSERT, since indexing an empty vector below would be undefined.
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(projects[0].id.string(), id);
    EXPECT_EQ(projects[0].sourceURL.absoluteString(), "https://www.example.com/Shop");
    EXPECT_EQ(projects[0].pageLimit, 12);
    EXPECT_TRUE(projects[0].ownershipConfirmed);
    EXPECT_EQ(projects[0].displayName, "www.example.com");
}

TEST_F(CommandLineTest, NewPrintsOnlyTheIdAndNamesTheNextStepOnStandardError) {
    auto result = mossferry({"new", "example.com", "--i-own-this-site"});
    ASSERT_EQ(result.status, 0) << result.err;
    // A UUID is 36 characters and the newline makes 37, so a hint or label on this stream would
    // break the count.
    ASSERT_EQ(result.out.size(), 37u);  // scripts read the id
    // Four characters are enough here because the store holds no other project.
    EXPECT_EQ(result.err, "Next: mossferry crawl " + result.out.substr(0, 4) + "\n");
}

TEST_F(CommandLineTest, NewRefusesBadInputWithUsage) {
    std::vector<std::vector<std::string>> bad = {
        {"new", "https://example.com"},                                   // no ownership flag
        {"new", "https://example.com", "--pages", "0", "--i-own-this-site"},
        {"new", "https://example.com", "--pages", "201", "--i-own-this-site"},
        {"new", "https://example.com", "--pages", "ten", "--i-own-this-site"},
        {"new", "http://", "--i-own-this-site"},
        {"new", "https://example.com", "extra", "--i-own-this-site"},
        {"new", "   ", "--i-own-this-site"},
        {"new", "--i-own-this-site"},
        {"frobnicate"},
        {},
    };
    for (const auto& args : bad) {
        auto result = mossferry(args);
        EXPECT_EQ(result.status, 2) << testing::PrintToString(args);
        EXPECT_NE(result.err.find("Usage: mossferry"), std::string::npos) << result.err;
    }
    // Refusals have to come before the save: not one of the bad calls may leave a project behind.
    EXPECT_TRUE(ProjectStore(projectsRoot()).loadAll().empty());
}

TEST_F(CommandLineTest, ListShowAndDelete) {
    // Saved through the store so that the two creation times differ by days.
    ProjectStore store(projectsRoot());
    auto older = Project::fromSourceURL(*URL::parse("https://first.example.com/"));
    // The older project is also saved first, yet the list is expected newest first, so printing in
    // save order would fail.
    older.createdAt -= std::chrono::days(2);
    auto newer = Project::fromSourceURL(*URL::parse("https://second.example.com/"));
    store.save(older);
    store.save(newer);
    // `first` is the older project and so appears on the second line of the list.
    std::string first = older.id.string(), second = newer.id.string();

    auto list = mossferry({"list"});
    ASSERT_EQ(list.status, 0);
    EXPECT_EQ(list.out, second + "  second.example.com  Unknown platform \u00B7 0 pages\n" + first +
                            "  first.example.com  Unknown platform \u00B7 0 pages\n");

    auto show = mossferry({"show", first.substr(0, 8)});
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_NE(show.out.find("Source:          https://first.example.com/"), std::string::npos);
    // The default Pages name is the host with its dots turned into hyphens.
    EXPECT_NE(show.out.find("Pages project:   first-example-com"), std::string::npos);

    auto json = mossferry({"show", "--json", first});
    ASSERT_EQ(json.status, 0);
    // The output is the stored document byte for byte plus one newline, so the command may not
    // reformat it.
    EXPECT_EQ(json.out, test::readFile(projectsRoot() / first / "project.json") + "\n");

    EXPECT_EQ(mossferry({"delete", "nothing-like-an-id"}).status, 2);
    EXPECT_EQ(mossferry({"delete", second}).status, 0);
    // The whole project folder has to go, not just its project.json.
    EXPECT_FALSE(std::filesystem::exists(projectsRoot() / second));
    EXPECT_EQ(mossferry({"list"}).out.find(second), std::string::npos);
}

TEST_F(CommandLineTest, ProjectPrefixMustBeUnambiguous) {
    ProjectStore store(projectsRoot());
    // The ids differ only in their last digit, so nothing shorter than the full id can tell them
    // apart.
    for (auto id : {"ABCD0000-0000-4000-8000-000000000001", "ABCD0000-0000-4000-8000-000000000002"}) {
        Project project = Project::fromSourceURL(*URL::parse("https://example.com/"));
        project.id = *UUID::parse(id);
        store.save(project);
    }
    // Typed in lower case against upper-case ids: the match ignores case, and two hits give status
    // 2 rather than a pick.
    auto ambiguous = mossferry({"show", "abcd"});
    EXPECT_EQ(ambiguous.status, 2);
    EXPECT_NE(ambiguous.err.find("more than one project"), std::string::npos);
    auto unique = mossferry({"show", "abcd0000-0000-4000-8000-000000000002"});
    EXPECT_EQ(unique.status, 0);
    EXPECT_NE(unique.out.find("ABCD0000-0000-4000-8000-000000000002"), std::string::npos);
}

TEST_F(CommandLineTest, UnreadableDocumentsAreNamedNotMistakenForMissingProjects) {
    ProjectStore store(projectsRoot());
    Project good = Project::fromSourceURL(*URL::parse("https://good.example.com/"));
    good.id = *UUID::parse("ABCD0000-0000-4000-8000-000000000001");
    store.save(good);
    const std::string document = ProjectJSON::encode(good).encoded({.pretty = true});
    std::string shape = document;  // valid JSON, hand-edited into the wrong shape
    const std::string quotedID = "\"" + good.id.string() + "\"";
    // The quotes are replaced along with the id, leaving the bare number 42. Keeping them would
    // leave a string, and the case is about a value of the wrong type in JSON that still parses.
    shape.replace(shape.find(quotedID), quotedID.size(), "42");
    // One way for a project folder to be unreadable. The folder name doubles as the id a user
    // would type, and the reason is only the start of the expected message.
    struct Broken {
        std::string folder;
        std::function<void(const std::filesystem::path&)> damage;
        std::string reason;
    };
    // The first entry shares the prefix ABCD with the good project, which the ambiguity check at
    // the end relies on. The lambdas hold references to `document` and `shape`, so both must
    // outlive this list.
    const std::vector<Broken> broken = {
        {"ABCD0000-0000-4000-8000-000000000002",
         [&](auto& f) { test::writeFile(f / "project.json", document.substr(0, document.size() / 2)); },
         "project.json is damaged: Invalid JSON"},
        {"BEEF0000-0000-4000-8000-000000000003",
         [&](auto& f) { test::writeFile(f / "project.json", shape); },
         "project.json is damaged: id"},
        {"CAFE0000-0000-4000-8000-000000000004",
         [](auto& f) { std::filesystem::create_directories(f / "project.json"); },
         "project.json is not a file"},
        {"D00D0000-0000-4000-8000-000000000005",
         [](auto& f) { std::filesystem::create_directories(f / "captures"); },
         "there is no project.json"},
    };
    for (const auto& b : broken) b.damage(projectsRoot() / b.folder);

    auto list = mossferry({"list"});
    // Broken neighbours do not fail the listing: the good project is printed as usual and the
    // others are reported on standard error.
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, good.id.string() + "  good.example.com  Unknown platform \u00B7 0 pages\n");
    for (const auto& b : broken) {
        // Reasons may go on after the tested part (the parser's own words).
        auto line = "Skipped " + (projectsRoot() / b.folder).string() + ": " + b.reason;
        EXPECT_NE(list.err.find(line), std::string::npos) << line << "\n" << list.err;
    }
    // One line for each of the four broken folders, so a parser message may not spill onto a
    // second line.
    EXPECT_EQ(std::count(list.err.begin(), list.err.end(), '\n'), 4) << list.err;

    for (const auto& b : broken) {
        // Tries the full id and a short lower-case form, for example BEEF0000-… and then beef.
        for (const std::string& reference : {b.folder, Text::lowercased(b.folder.substr(0, 4))}) {
            if (reference == "abcd") continue;  // matches the good project too
            auto show = mossferry({"show", reference});
            // Status 1, not 2: the reference did find a folder, and it is the reading that failed.
            EXPECT_EQ(show.status, 1) << reference;
            EXPECT_TRUE(show.err.starts_with("Couldn't read the project in " +
                                             (projectsRoot() / b.folder).string() + ": " + b.reason))
                << show.err;
            // A single line also proves that no usage text follows, as the arguments were fine.
            EXPECT_EQ(std::count(show.err.begin(), show.err.end(), '\n'), 1) << show.err;
        }
    }
    EXPECT_EQ(mossferry({"crawl", "beef"}).status, 1);
    EXPECT_EQ(mossferry({"delete", "cafe"}).status, 1);
    // A refused delete must leave the unreadable folder in place.
    EXPECT_TRUE(std::filesystem::exists(projectsRoot() / "CAFE0000-0000-4000-8000-000000000004"));
    // The damaged folder counts as a match, so the prefix is ambiguous instead of quietly meaning
    // the one project that can be read.
    auto ambiguous = mossferry({"show", "abcd"});
    EXPECT_EQ(ambiguous.status, 2);
    EXPECT_NE(ambiguous.err.find("more than one project"), std::string::npos);
    EXPECT_EQ(mossferry({"show", "ABCD0000-0000-4000-8000-000000000001"}).status, 0);
    EXPECT_EQ(mossferry({"show", "f00d"}).err, "No project matches \"f00d\".\n"
                                                "Usage: mossferry show <project> [--json]\n");
}

}  // namespace
}  // namespace mossferry
