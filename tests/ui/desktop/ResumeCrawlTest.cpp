// The crawl stage's "Resume Crawl" button and page-limit line, over a project folder that an
// interrupted crawl left its journal in.
#include <gtest/gtest.h>

#include "core/capture/CrawlJournal.h"
#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

class ResumeCrawlTest : public test::UiFixture {};

TEST_F(ResumeCrawlTest, ButtonShowsWhileAJournalExistsAndTheLimitLineWhenPagesWereLeftOut) {
    Project project = saveProject("https://www.example.com", 1);
    const Project other = saveProject("https://www.example.org", 2);
    project.pagesOverLimit = 37;
    ProjectStore(dir.path() / "Projects").save(project);
    const auto journal = CrawlJournal::location(ProjectStore(dir.path() / "Projects"), project.id);
    CrawlJournal::begin(journal, {project.sourceURL, project.pageLimit, std::nullopt,
                                  CrawlFrontier(project.sourceURL, project.pageLimit)});
    open();
    auto* window = loadContentView();
    ASSERT_TRUE(window);
    bridge->select(QString::fromStdString(project.id.string()));

    EXPECT_TRUE(bridge->current()->canResumeCrawl());
    EXPECT_TRUE(find("resumeCrawlButton")->property("visible").toBool());
    EXPECT_EQ(find("resumeCrawlButton")->property("text").toString(), "Resume Crawl");
    EXPECT_EQ(find("overLimit")->property("text").toString(),
              "Page limit reached: 37 more pages were found but not captured.");

    // The model reads the journals when it starts; then only its crawls change them.
    CrawlJournal::remove(journal);
    close();
    open();
    ASSERT_TRUE(loadContentView());
    bridge->select(QString::fromStdString(other.id.string()));
    bridge->select(QString::fromStdString(project.id.string()));
    EXPECT_FALSE(bridge->current()->canResumeCrawl());
    EXPECT_FALSE(find("resumeCrawlButton")->property("visible").toBool());
}

}  // namespace
}  // namespace mossferry
