// The desktop's watch of an economy rebuild: the batch is sent from the estimate stage, the
// app quits and starts again, and the watch looks at the batch in short jobs until it ends,
// then takes its results in. Time at the fake service stands still until the test moves it.
#include "desktop/BatchWatch.h"

#include <gtest/gtest.h>

#include "app/flows/EstimateFlow.h"
#include "core/common/JSONValue.h"
#include "fakes/FakeAnthropicAPI.h"
#include "fakes/RecordingSleeper.h"
#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;
using Answer = FakeAnthropicAPI::Answer;

TEST(BatchWatchPausesTest, DoubleFromTheFirstUpToTheLongest) {
    const BatchWatch::Pauses pauses{30s, 300s};
    struct Case {
        std::chrono::milliseconds previous, next;
    };
    const Case cases[] = {{0s, 30s}, {30s, 60s}, {60s, 120s}, {120s, 240s}, {240s, 300s}, {300s, 300s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.previous.count());
        EXPECT_EQ(BatchWatch::nextPause(c.previous, pauses), c.next);
    }
}

/// The page path a page request names, or "design" for the design request.
std::string requestKey(const JSONValue& body) {
    const auto* content = body["messages"][0]["content"].array();
    const std::string* text = content && !content->empty() ? content->back()["text"].string() : nullptr;
    if (!text) return "";
    if (text->starts_with("Site: ")) return "design";
    const std::string marker = "Its new path is ";
    auto at = text->find(marker);
    if (at == std::string::npos) return "";
    at += marker.size();
    return text->substr(at, text->find(". Above", at) - at);
}

class BatchWatchOnModel : public test::UiFixture {
protected:
    FakeAnthropicAPI api;
    Project project = Project::fromSourceURL(test::url("https://www.bakery.example/"));

    void SetUp() override {
        UiFixture::SetUp();
        api.respondWith([](const JSONValue& body) -> std::optional<Answer> {
            const std::string key = requestKey(body);
            if (key == "design")
                return Answer::text(R"({"css":"body{font-family:serif}","headerHTML":"<header>Bakery</header>",)"
                                    R"("footerHTML":"<footer>1910</footer>","headHTML":"","notes":""})");
            return Answer::text(JSONValue::object({{"title", "Page " + key},
                                                   {"metaDescription", "About " + key},
                                                   {"bodyHTML", "<main><h1>Rebuilt " + key + "</h1></main>"},
                                                   {"pageCSS", ""},
                                                   {"notes", ""}})
                                    .encoded());
        });
        for (const char* path : {"/", "/bread", "/cafe"}) {
            PageCapture page = test::pageCapture(std::string("https://www.bakery.example") + path, path);
            page.title = std::string("Bakery ") + path;
            page.reducedHTML = std::string("<h1>Bread at ") + path + "</h1>";
            project.captures.push_back(page);
        }
        ProjectStore(dir.path() / "Projects").save(project);
    }

    AppModel::Options serviceOptions() {
        AppModel::Options options = UiFixture::options();
        options.readCredential = [key = api.apiKey()](Keychain::Key which) -> std::optional<std::string> {
            if (which == Keychain::Key::anthropicAPIKey) return key;
            return std::nullopt;
        };
        options.anthropicBaseURL = api.baseURL();
        options.retrySleeper = std::make_shared<RecordingSleeper>();
        return options;
    }

    /// Opens the app on the projects folder, shows the project and makes the watch's pauses
    /// short: the test decides when the service moves on, not the clock.
    void openApp() {
        open(serviceOptions());
        bridge->current()->batchWatch().setPauses({20ms, 80ms});
        model->select(project.id);
    }

    const Project& shown() const { return *model->find(project.id); }
    std::string logText() const {
        std::string text;
        for (const auto& line : model->log()) text += line + "\n";
        return text;
    }
};

TEST_F(BatchWatchOnModel, AnAppStartedAgainWatchesThePendingBatchInShortLooksAndCollectsIt) {
    openApp();
    CurrentProject& current = *bridge->current();
    model->runJob(EstimateFlow(project.id, false).job());
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }));
    ASSERT_TRUE(current.hasEstimate()) << logText();
    current.rebuildEconomy();
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }));
    ASSERT_EQ(shown().pendingBatches.size(), 1u) << logText();
    EXPECT_TRUE(current.hasPendingBatch());
    EXPECT_TRUE(current.batchProgress().startsWith("Economy rebuild: 0 of 3 pages done, 0 failed; started "))
        << current.batchProgress().toStdString();

    // The app quits while the batch runs, and starts again.
    close();
    openApp();
    CurrentProject& again = *bridge->current();
    ASSERT_TRUE(again.hasPendingBatch());
    const auto checks = [&] { return api.requests("/v1/messages/batches/" + shown().pendingBatches[0].id).size(); };
    // It looks at once and again after each pause, and between looks the job slot is free.
    ASSERT_TRUE(waitFor([&] { return checks() >= 3; })) << logText();
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }));
    EXPECT_TRUE(again.hasPendingBatch());
    EXPECT_TRUE(shown().builtPages.empty());
    EXPECT_TRUE(again.batchProgress().startsWith("Economy rebuild: 0 of 3 pages done")) << again.batchProgress().toStdString();

    api.processBatches(1);
    ASSERT_TRUE(waitFor([&] { return again.batchProgress().startsWith("Economy rebuild: 1 of 3 pages done"); }))
        << again.batchProgress().toStdString();

    api.processBatches();
    ASSERT_TRUE(waitFor([&] { return !again.hasPendingBatch() && !model->isJobRunning(); })) << logText();
    EXPECT_EQ(shown().builtPages.size(), 3u) << logText();
    EXPECT_EQ(shown().builtPages.at("/bread").bodyHTML, "<main><h1>Rebuilt /bread</h1></main>");
    EXPECT_TRUE(again.batchProgress().isEmpty());
    EXPECT_NE(logText().find("Economy rebuild finished: 3 pages saved, 0 failed."), std::string::npos) << logText();
    // The content check ran after the collection, as after any rebuild.
    EXPECT_TRUE(waitFor([&] { return model->report(project.id) != nullptr; }));

    // With nothing pending, the watch looks no more.
    const std::size_t looks = api.requests().size();
    pump(300ms);
    EXPECT_EQ(api.requests().size(), looks);
}

TEST_F(BatchWatchOnModel, CancelBatchCancelsOnTheServerAndKeepsWhatWasAnswered) {
    openApp();
    CurrentProject& current = *bridge->current();
    model->runJob(EstimateFlow(project.id, false).job());
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }));
    current.rebuildEconomy();
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning() && current.hasPendingBatch(); })) << logText();

    api.processBatches(1);
    // A look may hold the slot for a moment; the cancel starts once it is free.
    ASSERT_TRUE(waitFor([&] { return current.batchWatch().cancel(); }));
    ASSERT_TRUE(waitFor([&] { return api.batches().at(0).cancelRequested; }));
    // The service ends the cancelled batch; the request it had answered stays answered.
    api.processBatches();
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }));
    EXPECT_FALSE(current.hasPendingBatch()) << logText();
    EXPECT_EQ(shown().builtPages.size(), 1u) << logText();
    EXPECT_TRUE(shown().pendingBatches.empty());
}

}  // namespace
}  // namespace mossferry
