// One crawl of the loopback Squarespace fixture driven through the bridge, as the crawl
// stage's button drives it: real Chromium, the Qt event loop as the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "core/net/URLNormalizer.h"
#include "desktop/CrawlViewRules.h"
#include "fakes/FixtureSite.h"
#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;

class BridgeCrawlTest : public test::UiFixture {
protected:
    void TearDown() override {
        if (HasFailure() && model)
            if (auto id = model->selectedID())
                for (const auto& line : model->logOf(*id)) std::cerr << "  log: " << line << "\n";
        UiFixture::TearDown();
    }
};

TEST_F(BridgeCrawlTest, CrawlMovesTheJobBarAndGrowsTheLog) {
    FixtureSite site(FixtureSite::Kind::squarespace);
    AppModel::Options options = this->options();
    URLSessionTransport::Options transport;
    transport.resolve = site.transportResolve();
    options.transport = std::make_shared<URLSessionTransport>(transport);
    options.browser.hostResolverRules = site.hostResolverRules();
    options.rendererTiming = {
        .loadTimeout = 20000ms, .settle = 200ms, .relayout = 100ms, .snapshotLimit = 120000ms};
    open(std::move(options));

    bridge->createProject(QString::fromStdString(site.siteURL()), 3);
    ASSERT_TRUE(bridge->hasSelection());
    const QString id = bridge->selectedID();
    CrawlViewRules rules;
    rules.setProject(bridge->current());
    EXPECT_EQ(rules.buttonText(), "Start Crawl");

    std::vector<double> progress;
    std::vector<qsizetype> logLengths;
    bool sawSpinner = false;
    QObject::connect(bridge.get(), &AppBridge::jobProgressChanged, [&] {
        if (!bridge->jobRunning()) return;
        if (bridge->jobHasProgress())
            progress.push_back(bridge->jobProgress());
        else
            sawSpinner = true;
    });
    // The crawl's lines are its project's: they grow the log the project's pane shows.
    QObject::connect(bridge->current(), &CurrentProject::logChanged,
                     [&] { logLengths.push_back(bridge->current()->logText().split('\n').size()); });

    bridge->current()->crawl();
    ASSERT_TRUE(bridge->jobRunning());
    EXPECT_FALSE(rules.canGoToEstimate());
    EXPECT_EQ(bridge->jobTitle(), "Crawling site");
    ASSERT_TRUE(waitFor([&] { return !bridge->jobRunning(); }, 120s)) << "the crawl did not finish";

    EXPECT_TRUE(sawSpinner);  // before the amount of work is known
    // The bar fills once for the pages and once more for the downloads.
    int rises = 0;
    for (std::size_t i = 1; i < progress.size(); ++i) rises += progress[i] > progress[i - 1];
    EXPECT_GE(rises, 3);
    for (double value : progress) EXPECT_TRUE(value >= 0 && value <= 1) << value;
    ASSERT_FALSE(progress.empty());
    EXPECT_GT(progress.front(), 0.0) << "the bar is empty while the first page is captured";
    EXPECT_GT(*std::max_element(progress.begin(), progress.end()), 0.5);
    ASSERT_GE(logLengths.size(), 3u);
    EXPECT_TRUE(std::is_sorted(logLengths.begin(), logLengths.end()));
    EXPECT_GT(logLengths.back(), logLengths.front());

    EXPECT_FALSE(bridge->hasError()) << bridge->errorMessage().toStdString();
    // The crawl stage stays, showing what was captured, with the way on.
    EXPECT_EQ(bridge->current()->stage(), AppBridge::Crawl);
    EXPECT_TRUE(rules.canGoToEstimate());
    EXPECT_EQ(rules.title(), "3 pages captured");
    EXPECT_EQ(bridge->current()->captures()->rowCount(), 3);
    EXPECT_EQ(rules.buttonText(), "Re-crawl");
}

}  // namespace
}  // namespace mossferry
