// The journal of paid answers: what it keeps comes back whole, past a record a failure cut
// short, and taking it into a project twice counts nothing twice.
#include "core/project/PaidAnswerJournal.h"

#include <gtest/gtest.h>

#include "fakes/FaultyFileWriter.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using Entry = PaidAnswerJournal::Entry;

BuiltPage page(const std::string& path, const std::string& body) {
    // Line breaks and quotes in the text must not break a record's line.
    return {.path = path, .title = "Title \"" + path + "\"", .metaDescription = "", .bodyHTML = body,
            .pageCSS = "h1{\n}", .notes = "", .sourceHash = "hash-" + path};
}

const ClaudeUsage usage{100, 2000, 30, 4};
const DesignSystem design{.css = "body{}", .headerHTML = "<header>\n</header>", .footerHTML = "<footer>",
                          .headHTML = "", .notes = ""};

class PaidAnswerJournalTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<FaultyFileWriter> disk = FaultyFileWriter::make();
    std::filesystem::path file = dir.path() / "paid-answers";
    const std::vector<Entry> entries = {{design, std::nullopt, usage},
                                        {std::nullopt, page("/", "<main>\n<h1>Home</h1></main>"), usage},
                                        {std::nullopt, page("/about", "<main>About</main>"), usage}};
};

TEST_F(PaidAnswerJournalTest, KeepsEveryEntryPastOneThatAFailureCutShort) {
    PaidAnswerJournal::append(*disk, file, entries[0]);
    // A full disk takes half of the next record, which is cut off again.
    disk->fail({.pathContains = "paid-answers"});
    EXPECT_THROW(PaidAnswerJournal::append(*disk, file, entries[1]), FileError);
    disk->heal();
    PaidAnswerJournal::append(*disk, file, entries[1]);
    PaidAnswerJournal::append(*disk, file, entries[2]);
    EXPECT_EQ(PaidAnswerJournal::read(file), entries);

    // A line damaged all the same (the file cut short by a crash) costs only itself.
    const std::string whole = test::readFile(file);
    const auto firstEnd = whole.find('\n') + 1;
    test::writeFile(file, whole.substr(0, firstEnd) + "{\"page\":{\"pa\n" + whole.substr(firstEnd));
    EXPECT_EQ(PaidAnswerJournal::read(file), entries);
    test::writeFile(file, whole.substr(0, whole.size() - 5));
    EXPECT_EQ(PaidAnswerJournal::read(file), std::vector<Entry>(entries.begin(), entries.end() - 1));

    PaidAnswerJournal::remove(file);
    EXPECT_TRUE(PaidAnswerJournal::read(file).empty());
}

TEST_F(PaidAnswerJournalTest, TakingTheEntriesInTwiceCountsThemOnce) {
    Project project = Project::fromSourceURL(test::url("https://www.bakery.example/"));
    project.builtPages["/about"] = entries[2].page.value();  // saved already, with its usage
    project.totalUsage = usage;
    const auto taken = PaidAnswerJournal::takeInto(project, entries);
    EXPECT_EQ(taken, std::vector<Entry>(entries.begin(), entries.end() - 1));
    EXPECT_EQ(project.design, design);
    EXPECT_EQ(project.builtPages.at("/"), entries[1].page.value());
    EXPECT_EQ(project.totalUsage, usage + usage + usage);

    const Project before = project;
    EXPECT_TRUE(PaidAnswerJournal::takeInto(project, entries).empty());
    EXPECT_EQ(project, before);
    EXPECT_EQ(PaidAnswerJournal::describe(taken), "the shared design and 1 rebuilt page");
    EXPECT_EQ(PaidAnswerJournal::describe({entries[1], entries[2]}), "2 rebuilt pages");
}

}  // namespace
}  // namespace mossferry
