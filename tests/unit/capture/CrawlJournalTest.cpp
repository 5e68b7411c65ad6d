/*
 * Checks the crawl journal, a file of one start record followed by a record per step, by writing
 * it, damaging it and reading it back. start and steps build equal data on each call, so what is
 * read can be compared with a fresh copy. writeAll notes where each record ends, which tells the
 * damage tests where to cut. Reading stops at the first bad record and reports how many bytes
 * before it are good; resume takes that number, and appending goes on from there.
 */
#include "core/capture/CrawlJournal.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace mossferry {
namespace {

using test::url;

CrawlStart start() {
    CrawlFrontier frontier(url("https://example.com/en"), 5);
    frontier.enqueue({url("https://example.com/en/a"), url("https://example.com/en/b")});
    return {url("https://example.com/en"), 5, SitePlatform::squarespace, frontier};
}

std::vector<CrawlStep> steps() {
    auto capture = test::pageCapture("https://example.com/en", "/");
    // Records sit on lines of their own, so the line break in the title has to be escaped to
    // survive; quotes and UTF-8 bytes must come back unchanged too.
    capture.title = "Caf\xC3\xA9 \"Home\"\nline two";
    capture.reducedHTML = "<main><p>Hello</p></main>";
    capture.links = {url("https://example.com/en/a")};
    capture.screenshotFiles = {"index-0.jpg", "index-1.jpg"};
    using Kind = CrawlStep::Kind;
    return {{url("https://example.com/en"), "/", capture, Kind::settled},
            {url("https://example.com/en/a"), "/a", std::nullopt, Kind::settled},  // its tiles could not be written
            {url("https://example.com/en/b"), std::nullopt, std::nullopt, Kind::deferred},
            {url("https://example.com/en/b"), std::nullopt, std::nullopt, Kind::retried},
            {url("https://example.com/en/menu"), std::nullopt, std::nullopt, Kind::settled, true}};  // a file
}

class CrawlJournalTest : public ::testing::Test {
protected:
    // Declared before file because members are initialised in order of declaration and file is
    // built from dir.
    test::TempDir dir;
    std::filesystem::path file = dir.path() / "project" / "crawl-journal";

    /// Writes the start record and every step; returns the file size after each record.
    std::vector<std::uintmax_t> writeAll() {
        std::vector<std::uintmax_t> ends;
        auto journal = CrawlJournal::begin(file, start());
        // The size is taken while the journal is still open, so begin and append must have their
        // bytes in the file before they return. The five steps give six sizes, the start record's
        // first.
        ends.push_back(std::filesystem::file_size(file));
        for (const auto& step : steps()) {
            journal.append(step);
            ends.push_back(std::filesystem::file_size(file));
        }
        return ends;
    }
};

TEST_F(CrawlJournalTest, ReadsBackWhatWasWritten) {
    auto ends = writeAll();
    auto contents = CrawlJournal::read(file);
    ASSERT_TRUE(contents.start.has_value());
    EXPECT_EQ(contents.start->sourceURL, start().sourceURL);
    EXPECT_EQ(contents.start->pageLimit, 5);
    EXPECT_EQ(contents.start->platform, SitePlatform::squarespace);
    EXPECT_EQ(contents.start->frontier.toJSON(), start().frontier.toJSON());
    EXPECT_EQ(contents.steps, steps());
    EXPECT_EQ(contents.validBytes, ends.back());
    EXPECT_EQ(contents.startBytes, ends.front());
    EXPECT_EQ(contents.stepEnds, std::vector<std::uint64_t>(ends.begin() + 1, ends.end()));

    // Beginning again replaces the old journal.
    CrawlJournal::begin(file, start());
    EXPECT_TRUE(CrawlJournal::read(file).steps.empty());
}

TEST_F(CrawlJournalTest, StopsAtATornOrDamagedRecordAndCarriesOnAfterIt) {
    auto ends = writeAll();
    const std::string whole = test::readFile(file);
    // Of the six sizes this is the fifth: the end of the fourth step and so the offset of the last
    // record.
    const auto lastStart = ends[ends.size() - 2];
    const auto all = steps();
    const std::vector<CrawlStep> allButLast(all.begin(), all.end() - 1);
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string flipped = whole;
    // One bit changes in the middle of the last record and the length stays the same, so checking
    // the length alone would not find it.
    flipped[lastStart + (whole.size() - lastStart) / 2] ^= 0x20;
    const std::vector<Case> cases = {
        {"cut inside the length", whole.substr(0, lastStart + 1)},
        {"cut inside the JSON", whole.substr(0, lastStart + (whole.size() - lastStart) / 2)},
        {"line end missing", whole.substr(0, whole.size() - 1)},
        {"a byte changed", flipped},
        {"garbage appended instead", whole.substr(0, lastStart) + "17 0000000000000000 {\"url\":1}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written afresh each time, because the pass before left the file repaired and complete.
        test::writeFile(file, c.bytes);
        auto contents = CrawlJournal::read(file);
        ASSERT_TRUE(contents.start.has_value());
        EXPECT_EQ(contents.steps, allButLast);
        EXPECT_EQ(contents.validBytes, lastStart);

        // Carrying on cuts the torn record off, so the next one reads.
        auto journal = CrawlJournal::resume(file, contents.validBytes);
        journal.append(all.back());
        EXPECT_EQ(CrawlJournal::read(file).steps, all);
    }
}

TEST_F(CrawlJournalTest, OutcomesComeBackWithHowFarEachPageGotAndWhy) {
    using Ending = PageOutcome::Ending;
    auto all = steps();
    // steps leaves outcome unset; here each step gets one, and a default PageOutcome must come
    // back as well.
    all[0].outcome = PageOutcome{};
    all[1].outcome = PageOutcome{Ending::failed, PageProgress::reduced, "its tiles could not be written"};
    all[2].outcome = PageOutcome{Ending::deferred, PageProgress::loading, "it did not load within 30 s"};
    all[3].outcome = PageOutcome{Ending::skipped, PageProgress::reduced, "it has the same address on the new site as /"};
    all[4].outcome = PageOutcome{Ending::file, PageProgress::loading, "it is a file (application/pdf), not a web page"};
    {
        auto journal = CrawlJournal::begin(file, start());
        for (const auto& step : all) journal.append(step);
    }
    EXPECT_EQ(CrawlJournal::read(file).steps, all);
}

TEST_F(CrawlJournalTest, NothingWithoutAReadableStart) {
    EXPECT_FALSE(CrawlJournal::read(file).start.has_value());  // missing
    EXPECT_FALSE(CrawlJournal::read(file).found);
    auto ends = writeAll();
    // Cutting two bytes before the end of the start record takes all the steps with it, so neither
    // start nor steps can be read, yet found stays true.
    test::writeFile(file, test::readFile(file).substr(0, ends[0] - 2));
    auto contents = CrawlJournal::read(file);
    EXPECT_FALSE(contents.start.has_value());
    EXPECT_TRUE(contents.found);  // there, but unreadable: a resume says so
    EXPECT_TRUE(contents.steps.empty());
    CrawlJournal::remove(file);
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace mossferry
