/*
 * Checks what the rebuild view lets the user do, first as plain functions of a few flags, then
 * through an object bound to a live project. The static rules need no model, so tables of cases
 * cover them. The fixture test changes the model step by step and expects the object to emit
 * changed and to give new answers as statuses, built pages and a job come and go.
 */
#include "desktop/RebuildViewRules.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/flows/RebuildFlow.h"
#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

TEST(RebuildViewRulesTest, IdleTheWayOnAndTheBatchFollowTheRunTheFailureTheJobAndThePendingBatch) {
    struct Case {
        const char* name;
        // By the case names and results, the flags run in this order: statuses present, failure,
        // pages built, job running, batch pending. Rows with four values leave the last at its
        // default.
        RebuildViewRules::Inputs in;
        bool idle, preview, actOnBatch, retry;
        const char* retryReason;
    };
    const char* batchFirst = "The economy rebuild's results come first: check or cancel the batch.";
    const char* jobFirst = "Available when the running job ends.";
    // In these rows preview needs built pages and no running job, acting on the batch needs a
    // pending batch and no running job, and retry needs neither job nor batch. With both present,
    // as in "a look running", the batch's reason wins over the job's.
    const Case cases[] = {
        {"nothing yet", {}, true, false, false, true, ""},
        {"running", {true, false, false, true}, false, false, false, false, jobFirst},
        {"failed before any call", {false, true, false, false}, false, false, false, true, ""},
        {"failed, some pages built", {true, true, true, false}, false, true, false, true, ""},
        {"done", {true, false, true, false}, false, true, false, true, ""},
        {"built, another job running", {false, false, true, true}, true, false, false, false, jobFirst},
        {"batch pending, nothing listed", {false, false, false, false, true}, false, false, true, false, batchFirst},
        {"batch pending, a look running", {true, false, false, true, true}, false, false, false, false, batchFirst},
        {"batch pending after a failed stream", {true, true, true, false, true}, false, true, true, false, batchFirst},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RebuildViewRules::showsIdle(c.in), c.idle);
        EXPECT_EQ(RebuildViewRules::canGoToPreview(c.in), c.preview);
        EXPECT_EQ(RebuildViewRules::canActOnBatch(c.in), c.actOnBatch);
        EXPECT_EQ(RebuildViewRules::canRetry(c.in), c.retry);
        EXPECT_EQ(RebuildViewRules::retryBlockedReason(c.in), c.retryReason);
    }
}

TEST(RebuildViewRulesTest, OnlyAFailedRebuildTellsWhatStoppedIt) {
    struct Case {
        const char* name;
        std::optional<EndedJob> last;
        const char* text;
    };
    // The text depends on the job's title as well as its outcome: a failed cost estimate gives
    // none.
    const Case cases[] = {
        {"no job", std::nullopt, ""},
        {"rebuild done", EndedJob{RebuildFlow::title, JobOutcome::done()}, ""},
        {"rebuild cancelled", EndedJob{RebuildFlow::title, JobOutcome::cancelled()}, ""},
        {"another job failed", EndedJob{"Estimating cost", JobOutcome::failed("No key")}, ""},
        {"rebuild failed", EndedJob{RebuildFlow::title, JobOutcome::failed("Claude refused the design")},
         "The rebuild stopped: Claude refused the design"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer stands for "no job has ended".
        EXPECT_EQ(RebuildViewRules::failureText(c.last ? &*c.last : nullptr), c.text);
    }
}

// The view's object on the current project: it hears of the run's statuses and of the job.
class RebuildViewRulesOnModel : public test::UiFixture {};

TEST_F(RebuildViewRulesOnModel, FollowsTheRunAndTheJob) {
    open();
    Project project = Project::fromSourceURL(test::url("https://www.bakery.example"));
    model->save(project);
    model->select(project.id);
    RebuildViewRules rules;
    rules.setProject(bridge->current());
    // The spy is attached after setProject, so it counts only what the model changes cause.
    QSignalSpy changed(&rules, &RebuildViewRules::changed);
    EXPECT_TRUE(rules.showsIdle());
    EXPECT_FALSE(rules.hasBuildStatus());

    model->setBuildStatus(project.id, {{"design", BuildStatus::queued()}});
    // Nothing pumps events in between, so the signal has to arrive within the model call.
    EXPECT_GT(changed.count(), 0);
    EXPECT_TRUE(rules.hasBuildStatus());
    EXPECT_FALSE(rules.showsIdle());

    model->update(project.id, ProjectField::builtPages, [](Project& p) { p.builtPages["/"] = {}; });
    EXPECT_TRUE(rules.canGoToPreview());
    // Shared ownership keeps the flag alive for both the job and the test.
    auto release = std::make_shared<std::atomic<bool>>(false);
    const int before = changed.count();
    startBlockingJob(release);
    // EXPECT rather than ASSERT up to the release: a failure here must not return early and leave
    // the job held.
    EXPECT_GT(changed.count(), before);
    EXPECT_FALSE(rules.canGoToPreview());
    *release = true;
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }));
    EXPECT_TRUE(rules.canGoToPreview());
}

}  // namespace
}  // namespace mossferry
