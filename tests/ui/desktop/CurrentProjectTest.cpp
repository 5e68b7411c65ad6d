// The selected project's object: each change of the model announces only the group of
// properties it touched, and only for the selected project. Each case is a change and the
// signals it must raise (before: none raised; after: exactly these).
#include "desktop/CurrentProject.h"
#include "desktop/CrawlViewRules.h"
#include "desktop/RebuildViewRules.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/flows/RebuildFlow.h"

#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;

// Holds two saved projects with the first one selected, so that a test can change either and see
// whether the current project's object reacts. The members are local copies: changes made through
// the model do not reach them, which lets tests compare against the values as first saved.
class CurrentProjectTest : public test::UiFixture {
protected:
    Project selected = Project::fromSourceURL(test::url("https://www.bakery.example"));
    Project other = Project::fromSourceURL(test::url("https://www.other.example"));

    void SetUp() override {
        UiFixture::SetUp();
        // Set before the save below, so the model has both pages from the start; `other` keeps no
        // captures, which a later row count of 0 relies on.
        selected.captures = {test::pageCapture("https://www.bakery.example/", "/"),
                             test::pageCapture("https://www.bakery.example/about", "/about")};
        open();
        model->save(other);
        model->save(selected);
        // Selecting explicitly makes the starting selection independent of the order of the two
        // saves.
        model->select(selected.id);
    }

    /// The names of the signals of `current` that fire while `change` runs.
    static QStringList signalsDuring(CurrentProject& current, const std::function<void()>& change) {
        // The result follows the order of this list, not the order of firing, and QStringList
        // comparison is ordered, so expected lists must be written in this order too. The log and
        // last-job signals are not watched here; another test spies on them directly.
        const QStringList names{"identityChanged", "stageChanged", "usageChanged", "jobRunningChanged",
                                "capturesChanged", "interruptedCrawlChanged", "estimateChanged",
                                "buildStatusChanged", "builtPagesChanged", "deploySettingsChanged",
                                "deploymentChanged", "credentialsChanged"};
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        // QSignalSpy's string constructor expects what Qt's SIGNAL() macro yields, a "2" before
        // the signature, so "stageChanged" becomes "2stageChanged()".
        for (const auto& name : names)
            spies.push_back(std::make_unique<QSignalSpy>(&current, ("2" + name + "()").toLatin1().constData()));
        // The event loop is not run after this call, so a signal counts only if it is raised
        // before `change` returns.
        change();
        QStringList fired;
        // Only whether a signal fired is kept, not how often: one raised three times gives its
        // name once.
        for (std::size_t i = 0; i < spies.size(); ++i)
            if (spies[i]->count() > 0) fired << names[qsizetype(i)];
        return fired;
    }
};

TEST_F(CurrentProjectTest, EachChangeAnnouncesOnlyItsGroupAndOnlyForTheSelectedProject) {
    CurrentProject& current = *bridge->current();
    const UUID id = selected.id;
    struct Case {
        const char* name;
        std::function<void()> change;
        QStringList expected;
    };
    // The rows run in order on the same project and their effects add up, which the checks after
    // the loop use. Setting a whole map of build statuses announces buildStatusChanged, while the
    // overload for a single path raises none of the watched signals, as the streaming row shows.
    const Case cases[] = {
        {"Pages name typed and saved",
         [&] { model->update(id, ProjectField::pagesProjectName, [](Project& p) { p.pagesProjectName = "oven"; }); },
         {"deploySettingsChanged"}},
        {"a page rebuilt",
         [&] {
             // Two field flags in one update announce two groups; usageChanged comes first in the
             // expected list because it stands first in signalsDuring.
             model->update(id, ProjectField::builtPages | ProjectField::usage, [](Project& p) {
                 p.builtPages["/"].path = "/";
                 p.totalUsage.outputTokens += 10;
             });
         },
         {"usageChanged", "builtPagesChanged"}},
        {"recrawled",
         [&] { model->update(id, ProjectField::captures, [](Project& p) { p.captures.pop_back(); }); },
         {"capturesChanged"}},
        {"deployed",
         [&] {
             model->update(id, ProjectField::deployment,
                           [](Project& p) { p.productionURL = test::url("https://oven.pages.dev"); });
         },
         {"deploymentChanged"}},
        {"stage", [&] { model->setStage(id, Stage::estimate); }, {"stageChanged"}},
        {"estimate", [&] { model->setEstimate(id, EstimateInfo{}); }, {"estimateChanged"}},
        {"a rebuild's statuses", [&] { model->setBuildStatus(id, {{"/", BuildStatus::queued()}}); },
         {"buildStatusChanged"}},
        {"one page streams", [&] { model->setBuildStatus(id, "/", BuildStatus::running(40)); }, {}},
        {"a crawl left its journal", [&] { model->setInterruptedCrawl(id, 2); }, {"interruptedCrawlChanged"}},
        {"another project changes",
         [&] {
             // The same kinds of change as in the rows above, but under the other id, so an empty
             // result shows that the id is checked and not just the field.
             model->update(other.id, ProjectField::captures | ProjectField::pagesProjectName,
                           [](Project& p) { p.pagesProjectName = "elsewhere"; });
             model->setStage(other.id, Stage::deploy);
             model->setBuildStatus(other.id, "/", BuildStatus::running(1));
         },
         {}},
        {"the log grows", [&] { model->appendLog("line"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(signalsDuring(current, c.change), c.expected);
    }
    // What the rows left behind: the stage set to estimate, one of the two captures after
    // pop_back, and an interrupted crawl that can be resumed.
    EXPECT_EQ(current.stage(), int(Stage::estimate));
    CrawlViewRules rules;
    rules.setProject(&current);
    EXPECT_EQ(rules.title(), "1 page captured");
    EXPECT_TRUE(current.canResumeCrawl());
}

TEST_F(CurrentProjectTest, ASelectionOrAJobAnnouncesWhatDependsOnIt) {
    CurrentProject& current = *bridge->current();
    EXPECT_EQ(current.displayName().toStdString(), selected.displayName);
    // Every watched signal except jobRunningChanged, since moving the selection neither starts nor
    // ends a job. It keeps the order used by signalsDuring.
    const QStringList all{"identityChanged", "stageChanged", "usageChanged", "capturesChanged",
                          "interruptedCrawlChanged", "estimateChanged", "buildStatusChanged", "builtPagesChanged",
                          "deploySettingsChanged", "deploymentChanged", "credentialsChanged"};
    EXPECT_EQ(signalsDuring(current, [&] { model->select(other.id); }), all);
    EXPECT_EQ(current.displayName().toStdString(), other.displayName);
    EXPECT_EQ(current.captures()->rowCount(), 0);

    // The flag is shared with the job, which stays running until it turns true, so the checks in
    // between see a running job.
    auto release = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(signalsDuring(current, [&] { startBlockingJob(release); }),
              (QStringList{"jobRunningChanged", "builtPagesChanged"}));
    EXPECT_TRUE(current.jobRunning());
    *release = true;
    // The job has to be over before the next recording, or its end could add jobRunningChanged to
    // the signals of the removal.
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }));
    EXPECT_FALSE(current.jobRunning());

    // Deleting the selected project moves the selection on, as a new selection does.
    model->select(selected.id);
    // Only `other` is left after the removal, so the selection falls to it and the same groups are
    // announced as for a select.
    EXPECT_EQ(signalsDuring(current, [&] { model->remove(selected.id); }), all);
    EXPECT_EQ(current.displayName().toStdString(), other.displayName);
}

TEST_F(CurrentProjectTest, EachProjectShowsItsOwnLogAndTheEndOfItsOwnRebuild) {
    CurrentProject& current = *bridge->current();
    RebuildViewRules rules;
    rules.setProject(&current);
    // Runs a job under the rebuild's title that logs one line and then fails, and waits for its
    // end so that runs never overlap. The title matters because the failure text checked below
    // speaks of a rebuild.
    const auto failingRebuild = [&](const Project& project, const std::string& line) {
        model->runJob({RebuildFlow::title,
                       [line](JobContext& job) {
                           // The line is copied into the posted closure, which therefore does not
                           // depend on the job function's own state once the throw below has left
                           // it.
                           job.post([line](FlowSink& m) { m.appendLog(line); });
                           throw AppError("Claude refused the design");
                       },
                       project.id});
        ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }));
    };
    model->appendLog("Started");  // of no project: in the app's log only
    failingRebuild(other, "a line of the other project");
    EXPECT_FALSE(current.logText().contains("] Started"));
    EXPECT_FALSE(current.logText().contains("the other project"));
    EXPECT_EQ(rules.failureText(), "");

    // Made after the other project's rebuild, so both spies count only what the selected project's
    // run raises.
    QSignalSpy logs(&current, &CurrentProject::logChanged), ends(&current, &CurrentProject::lastJobChanged);
    failingRebuild(selected, "a line of the selected project");
    // The "] " ties the match to the start of a message, right after the bracketed prefix in the
    // log text.
    EXPECT_TRUE(current.logText().contains("] a line of the selected project"));
    EXPECT_TRUE(current.logText().contains("] Error: Claude refused the design"));
    EXPECT_FALSE(current.logText().contains("the other project"));
    EXPECT_EQ(rules.failureText(), "The rebuild stopped: Claude refused the design");
    // The number of log signals is left open; only the two job signals are counted exactly.
    EXPECT_GT(logs.count(), 0);
    EXPECT_EQ(ends.count(), 2);  // started, ended

    // Another job of the project clears the failure; a job of no project leaves it.
    model->runJob({"Waiting", [](JobContext&) {}});
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }));
    EXPECT_FALSE(rules.failureText().isEmpty());
    model->runJob({"Estimating cost", [](JobContext&) {}, selected.id});
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }));
    EXPECT_EQ(rules.failureText(), "");

    model->select(other.id);
    EXPECT_TRUE(current.logText().contains("the other project"));
    EXPECT_FALSE(current.logText().contains("the selected project"));
    // Three jobs have run since this project's failure, none of them its own, so the failure is
    // still its last job. The rules object was not bound again: it follows the selection through
    // `current`.
    EXPECT_EQ(rules.failureText(), "The rebuild stopped: Claude refused the design");
}

TEST_F(CurrentProjectTest, ActionsActOnTheSelectedProject) {
    CurrentProject& current = *bridge->current();
    // The stage is passed as an int on this object, while the model holds the enum.
    current.setStage(int(Stage::deploy));
    EXPECT_EQ(model->stage(selected.id), Stage::deploy);
    EXPECT_EQ(model->stage(other.id), Stage::crawl);
    current.setPagesProjectName("bakery-oven");
    current.setContactTo("owner@bakery.example");
    EXPECT_EQ(model->project(selected.id)->pagesProjectName, "bakery-oven");
    EXPECT_EQ(model->project(selected.id)->contactTo, "owner@bakery.example");
    EXPECT_EQ(model->project(other.id)->pagesProjectName, other.pagesProjectName);

    current.rebuildSite();  // no estimate: nothing at all
    EXPECT_FALSE(model->isJobRunning());
    // An empty log shows that no job ran and failed quickly in between, which the running check
    // alone would not reveal.
    EXPECT_TRUE(model->log().empty());
    current.estimateCost(false);  // no key in this model: the job fails at once
    // Read before waiting: the title must already be set when estimateCost returns.
    EXPECT_EQ(bridge->jobTitle(), "Estimating cost");
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }));
    EXPECT_EQ(model->lastOutcome(), JobOutcome::failed("No Anthropic API key. Add one in Settings."));
}

}  // namespace
}  // namespace mossferry
