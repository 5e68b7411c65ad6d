/*
 * Checks the desktop bridge against both of its neighbours: the model with its projects folder
 * behind it, and the QML views in front. A test typically saves its projects first, calls `open()`
 * to start the app on that folder, then loads the content view and acts through `bridge`, through
 * `model` or by invoking QML items found by object name. The number given to `saveProject` sets a
 * project's age, larger being older, and the expectations on order and selection rest on it.
 * Effects that arrive through the event loop are awaited with `waitFor` or `pump`, not read at
 * once.
 */
#include "desktop/AppBridge.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTimer>
#include <atomic>
#include <tuple>

#include "desktop/Theme.h"
#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;

class AppBridgeTest : public test::UiFixture {
protected:
    // The bridge names projects by text and the model by UUID, so comparisons and calls that cross
    // between the two convert here.
    QString idOf(const Project& project) { return QString::fromStdString(project.id.string()); }
};

// The refusal is checked at two levels: the controls are disabled, and the actions behind them do
// nothing even when called directly.
TEST_F(AppBridgeTest, NewMigrationAndDeleteAreRefusedWhileAJobRuns) {
    const Project older = saveProject("https://older.example", 2);
    const Project newer = saveProject("https://newer.example", 1);
    open();
    auto* window = loadContentView();
    ASSERT_TRUE(window);
    auto* newButton = qobject_cast<QQuickItem*>(find("newMigrationButton"));
    ASSERT_TRUE(newButton);
    // Looked up afresh at each use, so no item pointer is kept across a change that may rebuild
    // the rows.
    auto deleteItems = [&] { return findAll("deleteMigrationItem"); };
    ASSERT_EQ(deleteItems().size(), 2);
    EXPECT_TRUE(newButton->isEnabled());
    for (auto* item : deleteItems()) EXPECT_TRUE(item->property("enabled").toBool());
    // Drawn as destructive: the style draws a menu item's text in the palette's text colour.
    auto* palette = deleteItems().front()->property("palette").value<QObject*>();
    ASSERT_TRUE(palette);
    EXPECT_EQ(palette->property("text").value<QColor>(), Theme().danger());

    // Shared between the test and the job, so the flag stays alive for as long as either holds it;
    // the job goes on until it turns true.
    auto release = std::make_shared<std::atomic<bool>>(false);
    startBlockingJob(release);
    ASSERT_TRUE(bridge->jobRunning());
    EXPECT_FALSE(newButton->isEnabled());
    for (auto* item : deleteItems()) EXPECT_FALSE(item->property("enabled").toBool());
    // Called past the disabled menu item: the project stays only if the bridge itself refuses.
    bridge->deleteProject(idOf(older));
    EXPECT_EQ(model->projects().size(), 2u);
    // Likewise past the disabled button, by the window's own function; no sheet may appear.
    QMetaObject::invokeMethod(window, "openNewMigration");
    EXPECT_EQ(find("newProjectSheet"), nullptr);

    *release = true;
    // Setting the flag only lets the job finish; its end is noticed later, so the controls are
    // looked at after the wait.
    ASSERT_TRUE(waitFor([&] { return !bridge->jobRunning(); }));
    EXPECT_TRUE(newButton->isEnabled());
    for (auto* item : deleteItems()) EXPECT_TRUE(item->property("enabled").toBool());
}

// Starts with ages 3, 2 and 1 and deletes the unselected oldest, then the selected middle one,
// then the last, so the selection in turn stays, moves to the newest and becomes empty.
TEST_F(AppBridgeTest, DeletingTheSelectedProjectSelectsTheNewestRemaining) {
    const Project oldest = saveProject("https://oldest.example", 3);
    const Project middle = saveProject("https://middle.example", 2);
    const Project newest = saveProject("https://newest.example", 1);
    open();
    ASSERT_TRUE(loadContentView());
    ASSERT_EQ(bridge->projects()->rowCount(), 3);
    EXPECT_EQ(bridge->selectedID(), idOf(newest));

    bridge->select(idOf(middle));
    EXPECT_EQ(bridge->current()->displayName(), QString::fromStdString(middle.displayName));
    bridge->deleteProject(idOf(oldest));  // not selected: the selection stays
    EXPECT_EQ(bridge->selectedID(), idOf(middle));
    bridge->deleteProject(idOf(middle));
    EXPECT_EQ(bridge->selectedID(), idOf(newest));
    EXPECT_EQ(bridge->projects()->rowCount(), 1);
    // The row goes at once but work on the folder may still be under way, so it is waited for
    // before looking at the disk.
    model->waitForSaves();
    // Looks only at the folder's usual place; a deletion that can still be undone keeps the data
    // under another name.
    EXPECT_FALSE(std::filesystem::exists(model->store().directory(middle.id)));
    bridge->deleteProject(idOf(newest));
    EXPECT_FALSE(bridge->hasSelection());
    EXPECT_EQ(bridge->projects()->rowCount(), 0);
}

// A second `ProjectStore` on the same folder plays the other process: its changes reach the app
// through the disk alone, with no call to the bridge or model.
TEST_F(AppBridgeTest, WhatAnotherProcessChangesCreatesAndDeletesShowsInTheWindow) {
    const Project first = saveProject("https://first.example", 2);
    open();
    ASSERT_TRUE(loadContentView());
    ASSERT_EQ(bridge->projects()->rowCount(), 1);
    EXPECT_FALSE(bridge->current()->hasCaptures());

    // As `mossferry` in a terminal would: a crawl saved, a project created, one deleted.
    ProjectStore store(dir.path() / "Projects");
    store.update(first.id, [](Project& p) { p.captures.push_back(test::pageCapture("https://first.example/", "/")); });
    EXPECT_TRUE(waitFor([&] { return bridge->current()->hasCaptures(); }));
    const Project second = saveProject("https://second.example", 1);
    EXPECT_TRUE(waitFor([&] { return bridge->projects()->rowCount() == 2; }));
    // Rows run newest first, so the project of age 1 takes row 0, above the one of age 2.
    EXPECT_EQ(bridge->projects()->data(bridge->projects()->index(0), ProjectListModel::ProjectIDRole), idOf(second));
    store.remove(first.id);
    EXPECT_TRUE(waitFor([&] { return bridge->projects()->rowCount() == 1; }));
    EXPECT_EQ(bridge->selectedID(), idOf(second));
}

// Follows a deleted folder through its states: set aside while Undo is offered, moved back by
// Undo, or removed for good by a later deletion, by the message going, or by the next start of the
// app.
TEST_F(AppBridgeTest, DeletionIsUndoableUntilTheMessageGoesThenTheFolderIsDeleted) {
    const Project older = saveProject("https://older.example", 2);
    const Project newer = saveProject("https://newer.example", 1);
    open();
    ASSERT_TRUE(loadContentView());
    auto* bar = qobject_cast<QQuickItem*>(find("undoDeleteBar"));
    ASSERT_TRUE(bar);
    EXPECT_FALSE(bar->isVisible());
    const auto folderOf = [&](const Project& p) { return model->store().directory(p.id); };

    // Deleted at once, but only set aside: Undo brings back the row, the selection and the folder.
    bridge->select(idOf(older));
    bridge->deleteProject(idOf(older));
    EXPECT_EQ(bridge->projects()->rowCount(), 1);
    EXPECT_FALSE(std::filesystem::exists(folderOf(older)));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(find("undoDeleteText")->property("text").toString(), "Deleted \u201Colder.example\u201D.");
    QMetaObject::invokeMethod(find("undoDeleteButton"), "clicked");
    EXPECT_FALSE(bar->isVisible());
    ASSERT_EQ(bridge->projects()->rowCount(), 2);
    // Newest first, the project of age 2 belongs at index 1, behind the one of age 1.
    EXPECT_EQ(model->projects()[1].id, older.id);  // back at its place in the list
    EXPECT_EQ(bridge->selectedID(), idOf(older));
    EXPECT_TRUE(std::filesystem::exists(folderOf(older) / "project.json"));

    // A second deletion makes the first final; the second goes once its message does.
    bridge->deleteProject(idOf(older));
    bridge->deleteProject(idOf(newer));
    EXPECT_EQ(bridge->projects()->rowCount(), 0);
    // Waits up to four times the undo period, so a slow machine does not fail the test.
    ASSERT_TRUE(waitFor([&] { return !bar->isVisible(); }, std::chrono::seconds(AppBridge::undoSeconds * 4)));
    bridge->undoDelete();  // too late: nothing comes back
    EXPECT_EQ(bridge->projects()->rowCount(), 0);
    // Copied while the model is still open, since the folder is examined after `close()`.
    const auto root = model->store().root();
    close();  // the model finishes its background deletions
    EXPECT_TRUE(std::filesystem::is_empty(root));

    // Quit while the deletion could still be undone: the folder stays aside until the next start.
    const Project last = saveProject("https://last.example", 1);
    open();
    bridge->deleteProject(idOf(last));
    close();
    // Exactly one entry is left, the set-aside folder, recognised below by its name prefix.
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 1);
    EXPECT_TRUE(std::filesystem::directory_iterator(root)->path().filename().string().starts_with(".removing-"));
    open();
    // A set-aside folder is not read back as a project, so the deletion holds across the restart.
    EXPECT_TRUE(model->projects().empty());
    close();
    // Checked after closing, when the removal begun at the start has had to finish.
    EXPECT_TRUE(std::filesystem::is_empty(root));
}

// Of 250 lines the last 200 are shown, so the first visible one is 250 - 200 + 1 = 51.
TEST_F(AppBridgeTest, LogViewShowsTheLastTwoHundredLines) {
    const Project bakery = saveProject("https://bakery.example", 1);  // no captures: its crawl stage shows the log
    open();
    ASSERT_TRUE(loadContentView());
    for (int i = 1; i <= 250; ++i) model->appendLog(bakery.id, "line " + std::to_string(i));
    auto* logText = find("logText");
    ASSERT_TRUE(logText);
    const QStringList shown = logText->property("text").toString().split('\n');
    // Also rules out a trailing newline, which would add an empty 201st entry to the split.
    ASSERT_EQ(shown.size(), 200);
    // Lines carry a prefix ending in a bracket; comparing the end leaves its content out of the
    // test.
    EXPECT_TRUE(shown.front().endsWith("] line 51")) << shown.front().toStdString();
    EXPECT_TRUE(shown.back().endsWith("] line 250")) << shown.back().toStdString();
}

TEST_F(AppBridgeTest, TheLogPanelShowsTheSelectedProjectsLinesOnly) {
    const Project bakery = saveProject("https://bakery.example", 2);
    const Project florist = saveProject("https://florist.example", 1);
    open();
    ASSERT_TRUE(loadContentView());
    bridge->setLogShown(true);
    model->appendLog("Mossferry started");  // of no project
    model->appendLog(bakery.id, "Wrote the report to /home/ana/bakery-report.html");
    model->appendLog(florist.id, "Error: No pages could be captured from https://florist.example/.");
    // Searches inside the panel because the crawl stage has a `logText` of its own. The fallback
    // text contains none of the expected lines, so a hidden panel fails the check and names the
    // cause.
    const auto shown = [&] {
        pump(std::chrono::milliseconds(20));
        auto* text = find("logPanel")->findChild<QQuickItem*>("logText");
        return text && text->isVisible() ? text->property("text").toString() : QString("no log panel");
    };
    // Returns to the florist after the bakery, so lines left over from the previous selection
    // would be caught as well.
    for (const auto& [project, own, other] :
         {std::tuple{&florist, "No pages could be captured", "Wrote the report"},
          std::tuple{&bakery, "Wrote the report", "No pages could be captured"},
          std::tuple{&florist, "No pages could be captured", "Wrote the report"}}) {
        SCOPED_TRACE(project->displayName);
        bridge->select(idOf(*project));
        bridge->current()->setStage(1);  // a stage without a log of its own: the log panel shows
        const QString text = shown();
        EXPECT_TRUE(text.contains(own)) << text.toStdString();
        EXPECT_FALSE(text.contains(other)) << text.toStdString();
        EXPECT_FALSE(text.contains("Mossferry started")) << text.toStdString();
    }
}

TEST_F(AppBridgeTest, LongLogLinesWrapSoThatEveryLineStartsInView) {
    saveProject("https://bakery.example", 1);
    open();
    ASSERT_TRUE(loadContentView());
    bridge->setLogShown(true);
    bridge->current()->setStage(1);  // a stage without a log of its own: the log panel shows
    // The sole project is selected on opening; dereferencing relies on that.
    const UUID id = *model->selectedID();
    model->appendLog(id, "Crawling site");
    std::string failure = "Skipped https://bakery.example/:";
    for (int i = 0; i < 40; ++i) failure += " a secure connection to the server failed";
    // The 300 letters in a row offer no space to break at, unlike the words before them.
    model->appendLog(id, failure + " https://bakery.example/a-very-long-address-" + std::string(300, 'x'));
    pump(std::chrono::milliseconds(50));
    auto* text = find("logPanel")->findChild<QQuickItem*>("logText");
    ASSERT_TRUE(text && text->isVisible());
    // Climbs to the enclosing scrolling item, recognised by its `contentX` property.
    QQuickItem* flickable = text->parentItem();
    while (flickable && !flickable->property("contentX").isValid()) flickable = flickable->parentItem();
    ASSERT_TRUE(flickable);
    // As wide as the panel, so no line's start can be scrolled out of view to the left.
    const qreal panelWidth = qobject_cast<QQuickItem*>(find("logPanel"))->width();
    // Without a real width the comparisons below would say nothing about wrapping.
    ASSERT_GT(panelWidth, 0);
    EXPECT_LE(text->width(), panelWidth);
    // `contentWidth` is the width of the laid-out text itself, which could exceed the item's width
    // if a line did not wrap.
    EXPECT_LE(text->property("contentWidth").toReal(), text->width());
    EXPECT_EQ(flickable->property("contentX").toReal(), 0);
}

TEST_F(AppBridgeTest, TheLogPanelCanBeShownInEveryStageAndSaysWhenItIsEmpty) {
    Project project = saveProject("https://bakery.example", 1);
    project.captures = {test::pageCapture("https://bakery.example/", "/")};
    // Overwrites the copy `saveProject` wrote, now with a captured page, before the app reads the
    // folder.
    ProjectStore(dir.path() / "Projects").save(project);
    open();
    ASSERT_TRUE(loadContentView());
    bridge->setLogShown(true);
    // The preview stage's web panes need a real display; the panel is the project view's,
    // the same under every stage.
    for (int stage : {0, 1, 2, 4}) {
        SCOPED_TRACE(stage);
        bridge->current()->setStage(stage);
        pump(std::chrono::milliseconds(20));
        auto* toggle = qobject_cast<QQuickItem*>(find("logToggle"));
        auto* panel = qobject_cast<QQuickItem*>(find("logPanel"));
        ASSERT_TRUE(toggle && panel);
        EXPECT_TRUE(toggle->isVisible());
        EXPECT_TRUE(panel->isVisible());
    }
    auto* text = find("logPanel")->findChild<QObject*>("logText");
    ASSERT_TRUE(text);
    // Nothing was logged for this project, so the text is empty and the placeholder speaks
    // instead.
    EXPECT_EQ(text->property("text").toString(), "");
    EXPECT_FALSE(text->property("placeholderText").toString().isEmpty());
    bridge->setLogShown(false);
    EXPECT_FALSE(qobject_cast<QQuickItem*>(find("logPanel"))->isVisible());
}

TEST_F(AppBridgeTest, ErrorAlertShowsTheMessageAndClosingItClearsIt) {
    open();
    ASSERT_TRUE(loadContentView());
    auto* alert = find("errorAlert");
    ASSERT_TRUE(alert);
    EXPECT_FALSE(alert->property("visible").toBool());
    model->setErrorMessage("The disk is full");
    EXPECT_TRUE(alert->property("visible").toBool());
    EXPECT_EQ(bridge->errorMessage(), "The disk is full");
    // Closing the alert must also clear the model's message, not merely hide the dialog.
    QMetaObject::invokeMethod(alert, "close");
    ASSERT_TRUE(waitFor([&] { return !model->errorMessage(); }));
    // A later failure shows again.
    model->setErrorMessage("Again");
    // Fails if closing the alert had cut its visibility loose from the model's message.
    EXPECT_TRUE(alert->property("visible").toBool());
}

TEST_F(AppBridgeTest, StagesAndSpendFollowTheSelectedProject) {
    Project project = saveProject("https://bakery.example", 1);
    open();
    ASSERT_TRUE(loadContentView());
    auto* spend = find("spendText");
    ASSERT_TRUE(spend);
    EXPECT_FALSE(spend->property("visible").toBool());

    project.totalUsage.inputTokens = 1000;
    model->save(project);
    // Usage is no longer zero, yet 1000 input tokens alone are too little for the spend to be
    // shown.
    EXPECT_FALSE(spend->property("visible").toBool());
    project.totalUsage.outputTokens = 50'000;
    model->save(project);
    EXPECT_TRUE(spend->property("visible").toBool());
    EXPECT_EQ(spend->property("text").toString(), "Claude spend: $1.00");

    auto* estimateButton = qobject_cast<QQuickItem*>(find("stageButton1"));
    ASSERT_TRUE(estimateButton);
    // Emits the button's own signal, so the handler in the view is what changes the stage, in the
    // model and the bridge alike.
    QMetaObject::invokeMethod(estimateButton, "clicked");
    EXPECT_EQ(model->stage(project.id), Stage::estimate);
    EXPECT_EQ(bridge->current()->stage(), AppBridge::Estimate);
    // The estimate view is made after the stage changes, so its check box is awaited.
    ASSERT_TRUE(waitFor([&] { return find("forceAllBox") != nullptr; }));
}

TEST_F(AppBridgeTest, ClosingTheWindowDuringAJobCancelsItAndQuitsPromptly) {
    saveProject("https://bakery.example", 1);
    open();
    auto* window = loadContentView();
    ASSERT_TRUE(window);
    // Shown because the quit below is triggered by closing the last visible window.
    window->show();

    // A job that keeps reaching back to the main thread, as the flows do.
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    auto calls = std::make_shared<std::atomic<int>>(0);
    // The loop has no end of its own: cancellation, noticed in `throwIfCancelled`, is the way out.
    model->runJob({"Crawling site", [sawCancel, calls](JobContext& context) {
                       try {
                           for (;;) {
                               context.onMain([](FlowSink& model) { return &model.store(); });
                               ++*calls;
                               context.throwIfCancelled();
                               std::this_thread::sleep_for(2ms);
                           }
                       } catch (const CancellationError&) {
                           *sawCancel = true;
                           // Passed on after being recorded, so the job still ends as cancelled
                           // and not as completed.
                           throw;
                       }
                   }});
    // More than five rounds prove the job is well inside its loop before the window closes.
    ASSERT_TRUE(waitFor([&] { return *calls > 5; }));

    // Queued so that the close happens inside `exec()`; closing beforehand would leave no later
    // close to end the event loop.
    QTimer::singleShot(0, window, [window] { window->close(); });
    QElapsedTimer timer;
    timer.start();
    // If this were off, `exec()` would not return when the window closes and the test would hang.
    ASSERT_TRUE(QGuiApplication::quitOnLastWindowClosed());
    QGuiApplication::exec();  // returns once the last window is shut, as the app's does
    close();                  // the app's teardown: views, bridge, then the model
    EXPECT_LT(timer.elapsed(), 20000);  // a quit that waited on the job would never end
    // Read after `close()`, by which time the job has had to stop.
    EXPECT_TRUE(*sawCancel);
}

}  // namespace
}  // namespace mossferry
