/*
 * Drives the application model through its own calls, on a temporary projects folder and a RunLoop
 * that the tests turn by hand. Jobs, content checks and credential reads work on other threads,
 * and their results reach the model when the loop runs. A test therefore starts something, turns
 * the loop until a condition holds, and then looks at the model, the announced changes or the
 * disk. Saves are written in the background too, and waitForSaves must come before a look at their
 * files or at the error they leave. A second ProjectStore on the same folder plays the part of
 * another process.
 */
#include "app/model/AppModel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "core/project/ProjectLockHolder.h"
#include "platform/RunLoop.h"
#include "fakes/FaultyFileWriter.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;

// The address must parse, because the result is dereferenced unchecked. The age decides the place
// in a newest-first list, so 1 comes before 3. The time is cut to whole seconds, and one test
// compares a project read back from disk with the one made here.
Project makeProject(const std::string& address, int ageInDays) {
    Project project = Project::fromSourceURL(*URL::parse(address));
    project.createdAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                        std::chrono::days(ageInDays);
    return project;
}

class AppModelTest : public ::testing::Test {
protected:
    // The folder and the loop belong to the fixture, so they outlive a model made in a test's body
    // and are still there while its destructor runs.
    test::TempDir dir;
    RunLoop loop;

    // The store is opened by the model, not here, so a test can replace openStore with one that
    // throws or that points elsewhere. The lambda holds its own copy of the path.
    AppModel::Options options() {
        return {.openStore = [root = dir.path() / "Projects"] { return ProjectStore(root); },
                .fallbackRoot = dir.path() / "Fallback"};
    }

    // The deadline is part of the condition, so a job that hangs ends in a failed assertion
    // instead of blocking the run. The assertion leaves only this helper; the calling test goes on
    // after it.
    void runUntilIdle(AppModel& model) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        loop.runUntil([&] {
            return !model.isJobRunning() || std::chrono::steady_clock::now() > deadline;
        });
        ASSERT_FALSE(model.isJobRunning()) << "job did not finish";
    }

    // The condition is asked once more after the loop has ended, so it must be free of side
    // effects and must stay true once it has become true.
    void runUntil(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        loop.runUntil([&] { return done() || std::chrono::steady_clock::now() > deadline; }, 5ms);
        ASSERT_TRUE(done()) << "never happened";
    }

    // Cuts the time off a log line: "[12:34:56] First" gives "First". A line without "] " comes
    // back whole.
    static std::string message(const std::string& line) {
        auto end = line.find("] ");
        return end == std::string::npos ? line : line.substr(end + 2);
    }
};

TEST_F(AppModelTest, StartsEmptyWithNothingSelected) {
    AppModel model(loop, options());
    EXPECT_TRUE(model.projects().empty());
    EXPECT_FALSE(model.selectedID());
    EXPECT_FALSE(model.errorMessage());
}

TEST_F(AppModelTest, LoadsProjectsNewestFirstAndSelectsTheNewest) {
    ProjectStore store(dir.path() / "Projects");
    auto middle = makeProject("https://b.example/", 2);
    auto newest = makeProject("https://a.example/", 1);
    auto oldest = makeProject("https://c.example/", 3);
    // Saved in the order middle, newest, oldest, so the expected list cannot come from the order
    // of saving.
    for (const auto& p : {middle, newest, oldest}) store.save(p);

    AppModel model(loop, options());
    ASSERT_EQ(model.projects().size(), 3u);
    EXPECT_EQ(model.projects()[0].id, newest.id);
    EXPECT_EQ(model.projects()[2].id, oldest.id);
    EXPECT_EQ(model.selectedID(), newest.id);
}

TEST_F(AppModelTest, FallsBackToTemporaryRootWhenProjectsFolderFails) {
    auto opts = options();
    // The return type is spelled out because a lambda that only throws would be deduced as void
    // and would not fit openStore.
    opts.openStore = []() -> ProjectStore { throw FileError("Permission denied"); };
    AppModel model(loop, opts);
    EXPECT_EQ(model.errorMessage(), "Couldn't open the projects folder: Permission denied");
    EXPECT_EQ(model.store().root(), dir.path() / "Fallback");
    // The fallback has to be a working store, not just a path to show: a project created now must
    // end up as a file in it.
    model.createProject(*URL::parse("https://example.com/"), 10);
    model.waitForSaves();
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Fallback" /
                                        model.selectedID()->string() / "project.json"));
}

TEST_F(AppModelTest, DeletingMovesTheSelection) {
    ProjectStore store(dir.path() / "Projects");
    // a is the newer one, so the model starts with it selected.
    auto a = makeProject("https://a.example/", 1), b = makeProject("https://b.example/", 2);
    store.save(a);
    store.save(b);
    AppModel model(loop, options());

    model.remove(b.id);  // not selected: selection stays
    EXPECT_EQ(model.selectedID(), a.id);
    // b is put back so that the next removal has a project to hand the selection to.
    model.save(b);
    model.remove(a.id);  // selected: the first remaining one takes over
    EXPECT_EQ(model.selectedID(), b.id);
    model.remove(b.id);
    EXPECT_FALSE(model.selectedID());
    EXPECT_TRUE(model.projects().empty());
    // b was removed, saved and removed again. Once the writes are through, the last removal must
    // have won and no folder may be left.
    model.waitForSaves();
    EXPECT_FALSE(std::filesystem::exists(store.directory(b.id)));
}

TEST_F(AppModelTest, SaveReplacesInPlaceOrInsertsAtFront) {
    AppModel model(loop, options());
    auto a = makeProject("https://a.example/", 1), b = makeProject("https://b.example/", 2);
    model.save(a);
    model.save(b);
    a.displayName = "Renamed";
    model.save(a);
    ASSERT_EQ(model.projects().size(), 2u);
    // b is the older of the two and still stands first: save puts a new project at the front
    // whatever its age, and saving a again leaves it in second place.
    EXPECT_EQ(model.projects()[0].id, b.id);
    EXPECT_EQ(model.projects()[1].displayName, "Renamed");
    model.waitForSaves();
    EXPECT_EQ(ProjectStore(dir.path() / "Projects").loadAll().size(), 2u);
}

TEST_F(AppModelTest, FailedSaveKeepsTheProjectAndShowsTheError) {
    // A plain file sits where the folder should be. Opening the store still goes through, since
    // the error expected below is the one of a save and not "Couldn't open the projects folder".
    test::writeFile(dir.path() / "Blocked", "a file where the projects folder should be");
    auto opts = options();
    opts.openStore = [root = dir.path() / "Blocked"] { return ProjectStore(root); };
    AppModel model(loop, opts);
    model.createProject(*URL::parse("https://example.com/"), 5);
    // The project is in the list and selected before its write has been waited for; the failure
    // then adds an error and takes nothing away.
    ASSERT_EQ(model.projects().size(), 1u);
    EXPECT_EQ(model.selectedID(), model.projects()[0].id);
    model.waitForSaves();
    ASSERT_TRUE(model.errorMessage());
    EXPECT_TRUE(model.errorMessage()->starts_with("Couldn't save project: "));
}

TEST_F(AppModelTest, CreateProjectInsertsSelectsAndShowsCrawl) {
    AppModel model(loop, options());
    auto url = *URL::parse("https://www.example.com/shop");
    model.createProject(url, 120);
    // The first project is moved off the default stage, so the checks below can tell that creating
    // the second one leaves it alone.
    model.setStage(model.projects()[0].id, Stage::deploy);
    model.createProject(url, 7);  // the same address again is allowed

    ASSERT_EQ(model.projects().size(), 2u);
    const Project& created = model.projects()[0];
    EXPECT_EQ(model.selectedID(), created.id);
    EXPECT_EQ(model.stage(created.id), Stage::crawl);
    EXPECT_EQ(model.stage(model.projects()[1].id), Stage::deploy);
    EXPECT_TRUE(created.ownershipConfirmed);
    EXPECT_EQ(created.pageLimit, 7);
    EXPECT_EQ(created.displayName, "www.example.com");
    EXPECT_EQ(created.pagesProjectName, "example-com");
}

TEST_F(AppModelTest, LogKeepsTheNewest500Lines) {
    AppModel model(loop, options());
    for (int i = 1; i <= 501; ++i) model.appendLog("line " + std::to_string(i));
    ASSERT_EQ(model.log().size(), 500u);
    EXPECT_EQ(message(model.log().front()), "line 2");
    EXPECT_EQ(message(model.log().back()), "line 501");
    // "[HH:MM:SS] "
    EXPECT_EQ(model.log().back().substr(0, 1), "[");
    // The bracket is at index 0 and the eight characters of the time at 1 to 8, so "] " starts at
    // 9.
    EXPECT_EQ(model.log().back().substr(9, 2), "] ");
}

TEST_F(AppModelTest, SecondJobIsIgnoredWhileOneRuns) {
    AppModel model(loop, options());
    std::promise<void> release;
    // A shared_future can be copied along with the job's closure, which a plain future cannot.
    // Waiting on it keeps the first job running until the test has tried to start the second.
    auto released = release.get_future().share();
    std::atomic<int> runs{0};
    EXPECT_TRUE(model.runJob({"First", [&, released](JobContext&) {
        ++runs;
        released.wait();
    }}));
    // Adds 10 rather than 1, so a second job that ran after all would show as 11. A refused job
    // leaves no log line either, which is why the log ends up with one entry.
    EXPECT_FALSE(model.runJob({"Second", [&](JobContext&) { runs += 10; }}));
    EXPECT_EQ(model.job()->title, "First");
    release.set_value();
    runUntilIdle(model);
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(model.log().size(), 1u);
    EXPECT_EQ(message(model.log()[0]), "First");
    EXPECT_FALSE(model.job());
}

// Each case gets a fresh model, so log, alert and last outcome come from its one job.
TEST_F(AppModelTest, JobOutcomesBecomeLogLinesAlertsAndTheReportedEnd) {
    struct Case {
        std::function<void(JobContext&)> work;
        std::string lastLine;
        std::optional<std::string> alert;
        JobOutcome outcome;
    };
    // A job that ends well adds no line, so its title stays the last one. A failure adds "Error: "
    // and its text to the log and raises the same text as an alert. A cancelled job adds a line
    // but no alert, since the user asked for it.
    std::vector<Case> cases = {
        {[](JobContext&) {}, "Job", std::nullopt, JobOutcome::done()},
        {[](JobContext&) { throw AppError("The site has no pages."); },
         "Error: The site has no pages.", "The site has no pages.", JobOutcome::failed("The site has no pages.")},
        {[](JobContext&) { throw CancellationError(); }, "Cancelled", std::nullopt, JobOutcome::cancelled()},
    };
    for (const auto& c : cases) {
        AppModel model(loop, options());
        std::optional<JobOutcome> heard;
        bool idleWhenHeard = false;
        model.runJob({"Job", c.work}, [&](const JobOutcome& outcome) {
            heard = outcome;
            // Recorded inside the callback, because after runUntilIdle the job is gone in any case
            // and the order could no longer be seen.
            idleWhenHeard = !model.isJobRunning();
        });
        runUntilIdle(model);
        EXPECT_EQ(message(model.log().back()), c.lastLine);
        EXPECT_EQ(model.errorMessage(), c.alert);
        EXPECT_FALSE(model.job());
        EXPECT_EQ(heard, c.outcome);
        EXPECT_TRUE(idleWhenHeard) << "the end is reported once the job is gone";
        EXPECT_EQ(model.lastOutcome(), c.outcome);
    }
}

TEST_F(AppModelTest, CancelStopsTheWorkAtItsNextCheck) {
    AppModel model(loop, options());
    model.runJob({"Waiting", [](JobContext& context) {
        while (true) {
            // This call is the loop's only way out: it throws once the job is cancelled. Work that
            // never asks would run on after cancelJob.
            context.throwIfCancelled();
            std::this_thread::sleep_for(1ms);
        }
    }});
    model.cancelJob();
    runUntilIdle(model);
    EXPECT_EQ(message(model.log().back()), "Cancelled");
    EXPECT_FALSE(model.errorMessage());
}

TEST_F(AppModelTest, JobReachesTheModelOnlyThroughTheMainThread) {
    AppModel model(loop, options());
    model.createProject(*URL::parse("https://example.com/"), 5);
    UUID id = *model.selectedID();
    std::vector<JobState> seen;
    model.observe([&](const ModelChange& change) {
        // The state is copied at each announcement, because the job and its state are gone by the
        // time the test compares them. The check of job() keeps an announcement without a job from
        // being dereferenced.
        if (change.field == ModelField::jobProgress && model.job()) seen.push_back(*model.job());
    });
    auto mainThread = std::this_thread::get_id();
    model.runJob({"Renaming", [&, id](JobContext& context) {
        // onMain holds the job's thread until the loop has run the function, then hands its result
        // back. It can only return because runUntilIdle is turning the loop meanwhile.
        auto copy = context.onMain([&](FlowSink& m) {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            return m.project(id);
        });
        ASSERT_TRUE(copy);
        copy->displayName = "Renamed by the job";
        context.setDetail("Saving");
        context.setProgress(0.5);
        // The model is touched directly here, which is allowed only because onMain runs this
        // function on the main thread.
        context.onMain([&](FlowSink&) { model.save(*copy); });
    }});
    runUntilIdle(model);
    EXPECT_EQ(model.project(id)->displayName, "Renamed by the job");
    // Read without waitForSaves: a job's end already waits for the writes of what it changed.
    EXPECT_EQ(ProjectStore(dir.path() / "Projects").loadAll()[0].displayName, "Renamed by the job");
    // Detail and progress are set one after the other, which makes at least two announcements; the
    // last must carry both values.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), (JobState{"Renaming", "Saving", 0.5}));
}

TEST_F(AppModelTest, ABackgroundSaveThatFailsIsTheFailureOfTheJobThatMadeTheChange) {
    auto disk = FaultyFileWriter::make();
    auto opts = options();
    opts.openStore = [root = dir.path() / "Projects", disk] { return ProjectStore(root, disk); };
    AppModel model(loop, opts);
    model.createProject(*URL::parse("https://example.com/"), 5);
    const UUID id = *model.selectedID();
    // The new project must be on disk before the fault is switched on, or its first write could be
    // the one that fails.
    model.waitForSaves();
    // The fault stays on for the rest of the test: the three jobs and the update after them all
    // expect a failed write.
    disk->fail({.pathContains = "project.json"});

    struct Case {
        const char* name;
        std::function<void(JobContext&)> ending;
        std::string failure;  ///< how the job's failure begins
    };
    // A lost change outweighs the way the work itself ended, so a finished and even a cancelled
    // job count as failed. If the work failed too, its own error comes first and the save's
    // follows after "Also: ".
    const std::vector<Case> cases = {
        {"done", [](JobContext&) {}, "Couldn't save project: Couldn't write "},
        {"cancelled", [](JobContext&) { throw CancellationError(); }, "Couldn't save project: Couldn't write "},
        {"failed", [](JobContext&) { throw AppError("The API is down."); },
         "The API is down. Also: Couldn't save project: Couldn't write "},
    };
    // A failed rename is taken back in the model, so each round starts from "example-com" and
    // "renamed" is a real change again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<JobOutcome> outcome;
        model.runJob({"Renaming",
                      [&, id](JobContext& context) {
                          // The change is only handed over here, and the work ends right after it.
                          // The failed write must still be charged to this job.
                          context.post([id](FlowSink& m) {
                              m.update(id, ProjectField::pagesProjectName,
                                       [](Project& p) { p.pagesProjectName = "renamed"; });
                          });
                          c.ending(context);
                      },
                      id},
                     [&](const JobOutcome& ended) { outcome = ended; });
        runUntilIdle(model);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, JobOutcome::Kind::failed);
        EXPECT_TRUE(outcome->description.starts_with(c.failure)) << outcome->description;
        EXPECT_TRUE(outcome->description.ends_with("No space left on device")) << outcome->description;
        EXPECT_EQ(message(model.logOf(id).back()), "Error: " + outcome->description);
        EXPECT_EQ(model.errorMessage(), outcome->description);
        // The model shows the document as it is.
        EXPECT_EQ(model.project(id)->pagesProjectName, "example-com");
        // The first two cases expect the same text, so an alert left standing would hide one that
        // never came.
        model.dismissError();
    }

    // Outside a job, a failed save is the alert of its own.
    model.update(id, ProjectField::pagesProjectName, [](Project& p) { p.pagesProjectName = "renamed"; });
    model.waitForSaves();
    ASSERT_TRUE(model.errorMessage());
    EXPECT_TRUE(model.errorMessage()->starts_with("Couldn't save project: Couldn't write ")) << *model.errorMessage();
}

TEST_F(AppModelTest, DestroyingTheModelEndsAPendingMainCallWithCancellation) {
    // The promise and the flag are declared outside the model's scope, because the job's thread
    // uses them until the destructor has ended it.
    std::promise<void> calling;
    std::atomic<bool> cancelled{false};
    {
        AppModel model(loop, options());
        model.runJob({"Stuck", [&](JobContext& context) {
            calling.set_value();
            try {
                context.onMain([](FlowSink&) {});  // nobody serves the loop
            } catch (const CancellationError&) {
                cancelled = true;
                // Thrown on so that the job itself ends as cancelled; the catch is there just to
                // record that the call was broken off.
                throw;
            }
        }});
        calling.get_future().wait();
        // The promise is set just before onMain. The pause gives the job time to get into the
        // call, so that the destructor meets one that is waiting.
        std::this_thread::sleep_for(20ms);
    }  // must not hang
    // Looked at right after the scope, so the destructor must have waited for the job's thread and
    // not merely told it to stop.
    EXPECT_TRUE(cancelled);
    loop.runOnce(0ms);  // stale completions must not touch the destroyed model
}

TEST_F(AppModelTest, UpdateChangesOnlyItsProjectAnnouncesItsFieldsAndWritesInTheBackground) {
    AppModel model(loop, options());
    model.createProject(*URL::parse("https://bakery.example/"), 5);
    model.createProject(*URL::parse("https://other.example/"), 5);
    // New projects go to the front, so index 1 is the bakery, created first and not selected. The
    // update must go by the id and not by the selection.
    const UUID id = model.projects()[1].id;
    std::vector<ModelChange> changes;
    model.observe([&](const ModelChange& change) { changes.push_back(change); });

    EXPECT_TRUE(model.update(id, ProjectField::pagesProjectName, [](Project& p) { p.pagesProjectName = "oven"; }));
    // Exactly one announcement, with the project and the field that the caller named.
    EXPECT_EQ(changes, (std::vector<ModelChange>{{ModelField::project, id, ProjectField::pagesProjectName}}));
    EXPECT_EQ(model.find(id)->pagesProjectName, "oven");
    EXPECT_EQ(model.projects()[0].pagesProjectName, "other-example");
    model.waitForSaves();
    for (const auto& stored : ProjectStore(dir.path() / "Projects").loadAll())
        EXPECT_EQ(stored.pagesProjectName, model.find(stored.id)->pagesProjectName);

    // An unknown id gives false and no announcement, so the count stays at 1.
    EXPECT_FALSE(model.update(UUID::random(), ProjectField::identity, [](Project& p) { p.displayName = "x"; }));
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(AppModelTest, EachChangeNamesItsProjectAndPageAndRepeatsAreNotAnnounced) {
    AppModel model(loop, options());
    // No project has this id. Selection, stage, estimate, build status and interrupted crawl are
    // kept by id without one.
    const UUID id = UUID::random();
    std::vector<ModelChange> changes;
    model.observe([&](const ModelChange& change) { changes.push_back(change); });
    model.select(id);
    model.setStage(id, Stage::rebuild);
    model.setEstimate(id, EstimateInfo{});
    // Setting the whole map is announced without a page, setting a single page's status with its
    // path. Of the nine calls here two repeat a value, which leaves seven announcements.
    model.setBuildStatus(id, {{"/", BuildStatus::queued()}, {"/a", BuildStatus::queued()}});
    model.setBuildStatus(id, "/a", BuildStatus::running(40));
    model.setBuildStatus(id, "/a", BuildStatus::running(40));  // no change
    model.setInterruptedCrawl(id, 3);
    model.setInterruptedCrawl(id, 3);  // no change
    model.appendLog("line");
    EXPECT_EQ(changes, (std::vector<ModelChange>{
                           {ModelField::selectedID, id},
                           {ModelField::stages, id},
                           {ModelField::estimates, id},
                           {ModelField::buildStatus, id},
                           {ModelField::buildStatus, id, {}, "/a"},
                           {ModelField::interruptedCrawl, id},
                           {ModelField::log},
                       }));
    EXPECT_TRUE(model.hasInterruptedCrawl(id));
    EXPECT_EQ(model.interruptedCrawlPages(id), 3);
}

TEST_F(AppModelTest, AJobEndsOnlyOnceWhatItChangedIsOnDisk) {
    AppModel model(loop, options());
    model.createProject(*URL::parse("https://bakery.example/"), 5);
    const UUID id = *model.selectedID();
    std::string onDiskAtTheEnd;
    model.runJob({"Renaming", [id](JobContext& context) {
                      // The work returns as soon as the twentieth change is posted, most likely
                      // before they are all written. The end must still wait for the last one.
                      for (int i = 1; i <= 20; ++i)
                          context.post([id, i](FlowSink& model) {
                              model.update(id, ProjectField::identity,
                                           [i](Project& p) { p.displayName = "Bakery " + std::to_string(i); });
                          });
                  }},
                 [&](const JobOutcome&) {
                     // The file is read inside the end callback; a read after runUntilIdle could
                     // also see a write that finished too late.
                     onDiskAtTheEnd = ProjectStore(dir.path() / "Projects").loadAll().at(0).displayName;
                 });
    runUntilIdle(model);
    EXPECT_EQ(onDiskAtTheEnd, "Bakery 20");
}

/// A rebuilt project whose home page keeps `kept` of its two sentences.
Project rebuiltProject(const std::string& kept) {
    // The capture holds the original text and the built page the kept part. With only the heading
    // kept, "Seeded rye and spelt loaves." is what the check reports as missing.
    Project project = makeProject("https://bakery.example/", 1);
    project.captures = {test::pageCapture("https://bakery.example/", "/")};
    project.captures[0].reducedHTML = "<h1>Fresh bread every morning</h1><p>Seeded rye and spelt loaves.</p>";
    // The design may be empty but must be there, since a project without one is not checked.
    project.design = DesignSystem{.css = "", .headerHTML = "", .footerHTML = "", .headHTML = "", .notes = ""};
    project.builtPages["/"].path = "/";
    project.builtPages["/"].bodyHTML = "<main>" + kept + "</main>";
    return project;
}

TEST_F(AppModelTest, ContentCheckRunsInTheBackgroundAndIsForgottenWhenTheContentChanges) {
    AppModel model(loop, options());
    const Project project = rebuiltProject("<h1>Fresh bread every morning</h1>");
    model.save(project);
    std::vector<bool> announced;  // whether a report was kept, at each announcement
    model.observe([&](const ModelChange& change) {
        // Both the arrival and the loss of a report are announced under the same field, so the
        // flag tells them apart: true for a new one, false for a dropped one.
        if (change.field == ModelField::report && change.concerns(project.id))
            announced.push_back(model.report(project.id) != nullptr);
    });

    model.checkContent(project.id);
    EXPECT_EQ(model.report(project.id), nullptr);  // made off the main thread
    runUntil([&] { return model.report(project.id) != nullptr; });
    EXPECT_EQ(model.report(project.id)->pages.at(0).missingText,
              std::vector<std::string>{"Seeded rye and spelt loaves."});
    model.checkContent(project.id);  // kept: nothing to do
    EXPECT_EQ(announced, std::vector<bool>{true});

    // A setting outside the site's content keeps the report; new pages drop it.
    model.update(project.id, ProjectField::pagesProjectName, [](Project& p) { p.pagesProjectName = "oven"; });
    EXPECT_NE(model.report(project.id), nullptr);
    // Puts the whole captured text into the built page, so the next check finds a kept share of
    // 1.0.
    const auto keepAll = [](Project& p) { p.builtPages["/"].bodyHTML = "<main>" + p.captures[0].reducedHTML + "</main>"; };
    model.update(project.id, ProjectField::builtPages, keepAll);
    EXPECT_EQ(model.report(project.id), nullptr);
    EXPECT_EQ(announced, (std::vector<bool>{true, false}));
    model.checkContent(project.id);
    runUntil([&] { return model.report(project.id) != nullptr; });
    EXPECT_EQ(*model.report(project.id)->pages.at(0).textKept, 1.0);
    model.update(project.id, ProjectField::builtPages, keepAll);

    // A check overtaken by a change brings nothing: only the check of the new content counts.
    // The pause lets the first check end and post its answer before the change (on a slow
    // machine it is replaced unstarted instead, and the test proves less but still holds).
    model.checkContent(project.id);
    // The loop is not turned during the pause, so an answer already posted stays undelivered until
    // after the change.
    std::this_thread::sleep_for(300ms);
    model.update(project.id, ProjectField::builtPages, [](Project& p) { p.builtPages["/"].bodyHTML = "<main></main>"; });
    model.checkContent(project.id);
    runUntil([&] { return model.report(project.id) != nullptr; });
    // One more turn gives a late answer of the overtaken check the chance to do harm: it would
    // bring 1.0 for the full page where the emptied one has 0.0.
    loop.runOnce(50ms);
    EXPECT_EQ(*model.report(project.id)->pages.at(0).textKept, 0.0);

    // A project without a design has no site to check.
    Project unbuilt = rebuiltProject("");
    unbuilt.design.reset();
    model.save(unbuilt);
    model.checkContent(unbuilt.id);
    // Nothing can be waited for when nothing should happen, so the loop gets one turn in which a
    // wrong report could arrive.
    loop.runOnce(50ms);
    EXPECT_EQ(model.report(unbuilt.id), nullptr);
    model.remove(project.id);
    EXPECT_EQ(model.report(project.id), nullptr);
}

TEST_F(AppModelTest, StoredCredentialsAreReadInTheBackgroundAndAnnounced) {
    auto opts = options();
    auto mainThread = std::this_thread::get_id();
    std::atomic<bool> readOnMain{false};
    // The map and its mutex are declared before the model and so outlive it, along with any read
    // it still has under way.
    std::map<Keychain::Key, std::string> stored{{Keychain::Key::cloudflareAccountID, "account"},
                                                {Keychain::Key::cloudflareAPIToken, ""},
                                                {Keychain::Key::resendAPIKey, "re_1"}};
    // The reads come from another thread while the test changes the map, so both sides take this
    // lock.
    std::mutex storedMutex;
    opts.readCredential = [&](Keychain::Key key) -> std::optional<std::string> {
        if (std::this_thread::get_id() == mainThread) readOnMain = true;
        std::lock_guard lock(storedMutex);
        auto found = stored.find(key);
        return found == stored.end() ? std::nullopt : std::optional(found->second);
    };
    AppModel model(loop, opts);
    int announced = 0;
    // The comparison counts as 0 or 1, so only announcements about credentials move the counter.
    model.observe([&](const ModelChange& change) { announced += change.field == ModelField::credentials; });
    EXPECT_EQ(model.storedCredentials(), StoredCredentials{});

    model.refreshCredentials();
    runUntil([&] { return announced == 1; });
    EXPECT_EQ(model.storedCredentials(), (StoredCredentials{false, true, false, true}));  // an empty token is none
    {
        std::lock_guard lock(storedMutex);
        // The account was stored from the start; with a token that is not empty, both parts for
        // Cloudflare are there.
        stored[Keychain::Key::cloudflareAPIToken] = "token";
    }
    model.refreshCredentials();
    runUntil([&] { return announced == 2; });
    EXPECT_TRUE(model.storedCredentials().hasCloudflare());
    EXPECT_FALSE(readOnMain);

    // A keyring that cannot be reached is a problem to show, not four missing credentials.
    const KeyringUnavailableError unreachable(KeyringUnavailableError::Kind::notRunning, "Could not connect");
    {
        std::lock_guard lock(storedMutex);
        stored.clear();
    }
    // Switched by the test and read on the background thread, hence atomic.
    std::atomic<bool> reachable{true};
    opts.readCredential = [&](Keychain::Key key) -> std::optional<std::string> {
        if (!reachable) throw unreachable;
        return key == Keychain::Key::resendAPIKey ? std::optional<std::string>("re_1") : std::nullopt;
    };
    AppModel unreachableModel(loop, opts);
    // Both models count into the same number. The first one is not refreshed again, so these two
    // refreshes are announcements 3 and 4.
    unreachableModel.observe([&](const ModelChange& change) { announced += change.field == ModelField::credentials; });
    reachable = false;
    unreachableModel.refreshCredentials();
    runUntil([&] { return announced == 3; });
    EXPECT_EQ(unreachableModel.storedCredentials(), StoredCredentials{.keyringProblem = unreachable.description()});
    reachable = true;
    unreachableModel.refreshCredentials();
    runUntil([&] { return announced == 4; });
    // A refresh that succeeds also clears the keyring problem: the expected value leaves that
    // field at its default.
    EXPECT_EQ(unreachableModel.storedCredentials(), (StoredCredentials{false, false, false, true}));
}

TEST_F(AppModelTest, StageDefaultsToCrawlAndLabelsRoundTrip) {
    AppModel model(loop, options());
    EXPECT_EQ(model.stage(UUID::random()), Stage::crawl);
    for (auto stage : Stages::allCases) EXPECT_EQ(Stages::fromRaw(Stages::raw(stage)), stage);
    EXPECT_EQ(Stages::label(Stage::preview), "4 \u00B7 Preview");
    // A text that is no raw name gives an empty result, not the default stage.
    EXPECT_FALSE(Stages::fromRaw("Crawl"));
}

TEST_F(AppModelTest, TakesInWhatOtherProcessesChangeCreateAndDelete) {
    ProjectStore store(dir.path() / "Projects");
    auto kept = makeProject("https://a.example/", 1), deleted = makeProject("https://b.example/", 3);
    store.save(kept);
    store.save(deleted);
    AppModel model(loop, options());
    std::vector<ModelChange> changes;
    model.observe([&](const ModelChange& change) { changes.push_back(change); });

    // As another process does it: a read-modify-write under the lock.
    store.update(kept.id, [](Project& p) { p.contactTo = "outside@a.example"; });
    runUntil([&] { return model.find(kept.id)->contactTo == "outside@a.example"; });
    // The model is not told what was changed outside. It has to find out from the document that
    // only the contact differs, and announce just that.
    EXPECT_EQ(changes, (std::vector<ModelChange>{{ModelField::project, kept.id, ProjectField::contact}}));

    // Two days old, between the kept project's one and the deleted one's three, so it belongs at
    // index 1. A project first saved through the model would go to the front instead.
    auto created = makeProject("https://c.example/", 2);
    store.save(created);
    runUntil([&] { return model.find(created.id) != nullptr; });
    EXPECT_EQ(model.projects()[1], created) << "in its place, newest first";

    // Selected first, so that its disappearance from the disk also has to move the selection.
    model.select(deleted.id);
    store.remove(deleted.id);
    runUntil([&] { return model.find(deleted.id) == nullptr; });
    EXPECT_EQ(model.projects().size(), 2u);
    EXPECT_EQ(model.selectedID(), kept.id);
}

TEST_F(AppModelTest, AChangeKeepsWhatAnotherProcessChangedInTheMeantime) {
    ProjectStore store(dir.path() / "Projects");
    const auto project = makeProject("https://a.example/", 1);
    store.save(project);
    auto opts = options();
    opts.watchProjects = false;  // the write alone must keep it
    AppModel model(loop, opts);
    // The model has loaded the project already, so its copy is now out of date and knows nothing
    // of the contact.
    store.update(project.id, [](Project& p) { p.contactTo = "outside@a.example"; });

    model.update(project.id, ProjectField::pagesProjectName, [](Project& p) { p.pagesProjectName = "inside"; });
    model.waitForSaves();
    // Both values survive only if the change is applied to the document on disk; writing out the
    // model's own copy would have wiped the contact.
    const Project onDisk = store.loadAll().at(0);
    EXPECT_EQ(onDisk.contactTo, "outside@a.example");
    EXPECT_EQ(onDisk.pagesProjectName, "inside");
    // And the model takes in the document as written.
    runUntil([&] { return model.find(project.id)->contactTo == "outside@a.example"; });
    EXPECT_EQ(*model.find(project.id), onDisk);
}

TEST_F(AppModelTest, AJobHoldsItsProjectsLockAndChangesMeanwhileAreWrittenUnderIt) {
    ProjectStore store(dir.path() / "Projects");
    const auto project = makeProject("https://a.example/", 1);
    store.save(project);
    AppModel model(loop, options());
    std::atomic<bool> started{false};
    std::promise<void> release;
    auto released = release.get_future().share();
    // Giving the project's id and an activity is what makes the job take the lock, with the
    // activity written into the lock file beside this process's id.
    model.runJob({"Working", [&, released](JobContext&) {
                      started = true;
                      released.wait();
                  },
                  project.id, ProjectActivity::rebuild});
    runUntil([&] { return started.load(); });  // the job reads the project on the main thread first
    EXPECT_EQ(ProjectLockHolder::decode(test::readFile(ProjectLock::fileIn(store.directory(project.id)))),
              (ProjectLockHolder{ProjectActivity::rebuild, ::getpid()}));
    // A quick edit in this process goes through; a removal is refused with the job named.
    model.update(project.id, ProjectField::contact, [](Project& p) { p.contactTo = "during@a.example"; });
    // The job is still held open here, so the write has to go through under the job's lock. If it
    // waited for the lock to be free, this call would never return.
    model.waitForSaves();
    EXPECT_EQ(store.loadAll().at(0).contactTo, "during@a.example");
    EXPECT_FALSE(model.errorMessage());
    model.remove(project.id);
    EXPECT_EQ(model.errorMessage(), "The project is busy: a rebuild is running.");
    EXPECT_TRUE(model.find(project.id));
    release.set_value();
    runUntilIdle(model);
    // The lock taken here is let go again at the end of the statement.
    EXPECT_NO_THROW(const auto free = store.lock(project.id, ProjectActivity::crawl)) << "let go at the end";
}

TEST_F(AppModelTest, AJobOnABusyProjectFailsWithTheHolderNamedAndDoesNoWork) {
    ProjectStore store(dir.path() / "Projects");
    const auto project = makeProject("https://a.example/", 1);
    store.save(project);
    AppModel model(loop, options());
    // Taken directly from the store, without a job of this model. Being held by the same process
    // does not open the project to a new job, unlike the quick edit in the test before.
    const ProjectLock held = store.lock(project.id, ProjectActivity::crawl);
    bool worked = false;
    model.runJob({"Crawling again", [&](JobContext&) { worked = true; }, project.id, ProjectActivity::crawl});
    // The busy project shows as the failure of the job, in the project's log and as an alert, and
    // the work is never called.
    runUntilIdle(model);
    EXPECT_FALSE(worked);
    EXPECT_EQ(message(model.logOf(project.id).back()), "Error: The project is busy: a crawl is running.");
    EXPECT_EQ(model.errorMessage(), "The project is busy: a crawl is running.");
}

}  // namespace
}  // namespace mossferry
