// The crawl stage's "Resume Crawl" button and page-limit line, over a project folder that an
// interrupted crawl left its journal in.
#include <gtest/gtest.h>

#include "core/capture/CrawlJournal.h"
#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

class ResumeCrawlTest : public test::UiFixture {};

TEST_F(ResumeCrawlTest, ButtonShowsOnlyForAJournalWithACapturedPageAndSaysHowManyItKeeps) {
    Project project = saveProject("https://www.example.com", 1);
    const Project other = saveProject("https://www.example.org", 2);
    // The app loads projects from disk, so the changed copy has to be saved again before open().
    project.pagesOverLimit = 37;
    const ProjectStore store(dir.path() / "Projects");
    store.save(project);
    const auto journal = CrawlJournal::location(store, project.id);
    // A page that failed is a step with its address alone; a captured one also carries its path
    // and its capture.
    const auto page = [&](const std::string& path, bool captured) {
        const URL url = test::url("https://www.example.com" + path);
        return CrawlStep{url, captured ? std::optional(path) : std::nullopt,
                         captured ? std::optional(test::pageCapture(url.absoluteString(), path)) : std::nullopt};
    };
    struct Case {
        const char* name;
        std::vector<CrawlStep> steps;
        const char* button;  // "" while hidden
    };
    // The button counts captured pages, not steps: four steps with one failure keep 3 pages. With
    // no captured page the button stays hidden, even though a journal exists.
    const Case cases[] = {
        {"started, nothing settled", {}, ""},
        {"the first page failed", {page("/", false)}, ""},
        {"one page captured", {page("/", false), page("/about", true)}, "Resume Crawl (keeps 1 page)"},
        {"three captured", {page("/", true), page("/a", true), page("/b", false), page("/c", true)},
         "Resume Crawl (keeps 3 pages)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins its journal at the same place, with no removal in between, and the
        // steps of the case before must not count: the last case expects 3 pages, not 4.
        auto written = CrawlJournal::begin(journal, {project.sourceURL, project.pageLimit, std::nullopt,
                                                     CrawlFrontier(project.sourceURL, project.pageLimit)});
        for (const auto& step : c.steps) written.append(step);
        // The model reads the journals when it starts, as after a restart.
        open();
        auto* window = loadContentView();
        ASSERT_TRUE(window);
        bridge->select(QString::fromStdString(project.id.string()));
        const bool shown = std::string(c.button) != "";
        EXPECT_EQ(bridge->current()->canResumeCrawl(), shown);
        // A hidden button is still found; only its visible property tells the cases apart.
        EXPECT_EQ(find("resumeCrawlButton")->property("visible").toBool(), shown);
        if (shown) {
            EXPECT_EQ(find("resumeCrawlButton")->property("text").toString(), c.button);
        }
        // This line comes from the saved project, not from the journal, so it reads the same in
        // every case.
        EXPECT_EQ(find("overLimit")->property("text").toString(),
                  "Page limit reached: 37 more pages were found but not captured.");
        // Closing here lets the next case open afresh and read the journal it has just written.
        close();
    }

    // Without a journal there is nothing to resume.
    CrawlJournal::remove(journal);
    open();
    ASSERT_TRUE(loadContentView());
    // The other project is selected first, so that choosing this one is a real change of
    // selection.
    bridge->select(QString::fromStdString(other.id.string()));
    bridge->select(QString::fromStdString(project.id.string()));
    EXPECT_FALSE(bridge->current()->canResumeCrawl());
    EXPECT_FALSE(find("resumeCrawlButton")->property("visible").toBool());
}

TEST_F(ResumeCrawlTest, ThePageLimitIsChangedOnTheCrawlStageWithinItsRange) {
    const Project project = saveProject("https://www.example.com", 1);
    open();
    ASSERT_TRUE(loadContentView());
    auto* box = find("crawlPageLimit");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->property("value").toInt(), project.pageLimit);
    // Values outside 1 to 200 are moved to the nearest end, not refused: 0 becomes 1 and 500
    // becomes 200. The box must show the kept value, not the one asked for.
    for (const auto& [asked, kept] : std::vector<std::pair<int, int>>{{120, 120}, {0, 1}, {500, 200}}) {
        bridge->current()->setPageLimit(asked);
        EXPECT_EQ(model->project(project.id)->pageLimit, kept) << asked;
        EXPECT_EQ(box->property("value").toInt(), kept) << asked;
    }
    // Saves may still be under way, so the file is read only after they finish. It must hold the
    // last kept value, 200.
    model->waitForSaves();
    EXPECT_EQ(ProjectStore(dir.path() / "Projects").loadAll().front().pageLimit, 200);

    // Not while a job runs: the crawl reads the limit as it starts.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // The job holds until the flag turns true. The checks before that use EXPECT, which does not
    // leave the test on a failure, so the flag is set in any case.
    startBlockingJob(release);
    EXPECT_FALSE(box->property("enabled").toBool());
    // The setter itself must ignore the call during a job; the disabled box alone would not stop
    // other callers. The limit stays at 200.
    bridge->current()->setPageLimit(10);
    EXPECT_EQ(model->project(project.id)->pageLimit, 200);
    *release = true;
    // Waits for the job to end, so that the fixture is not torn down under it.
    ASSERT_TRUE(waitFor([&] { return !bridge->jobRunning(); }));
}

}  // namespace
}  // namespace mossferry
