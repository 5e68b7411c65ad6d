#include "desktop/AppBridge.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTimer>
#include <atomic>

#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;

class AppBridgeTest : public test::UiFixture {
protected:
    QString idOf(const Project& project) { return QString::fromStdString(project.id.string()); }
};

TEST_F(AppBridgeTest, NewMigrationAndDeleteAreRefusedWhileAJobRuns) {
    const Project older = saveProject("https://older.example", 2);
    const Project newer = saveProject("https://newer.example", 1);
    open();
    auto* window = loadContentView();
    ASSERT_TRUE(window);
    auto* newButton = qobject_cast<QQuickItem*>(find("newMigrationButton"));
    ASSERT_TRUE(newButton);
    auto deleteItems = [&] { return findAll("deleteMigrationItem"); };
    ASSERT_EQ(deleteItems().size(), 2);
    EXPECT_TRUE(newButton->isEnabled());
    for (auto* item : deleteItems()) EXPECT_TRUE(item->property("enabled").toBool());

    auto release = std::make_shared<std::atomic<bool>>(false);
    startBlockingJob(release);
    ASSERT_TRUE(bridge->jobRunning());
    EXPECT_FALSE(newButton->isEnabled());
    for (auto* item : deleteItems()) EXPECT_FALSE(item->property("enabled").toBool());
    bridge->deleteProject(idOf(older));
    EXPECT_EQ(model->projects().size(), 2u);
    QMetaObject::invokeMethod(window, "openNewMigration");
    EXPECT_EQ(find("newProjectSheet"), nullptr);

    *release = true;
    ASSERT_TRUE(waitFor([&] { return !bridge->jobRunning(); }));
    EXPECT_TRUE(newButton->isEnabled());
    for (auto* item : deleteItems()) EXPECT_TRUE(item->property("enabled").toBool());
}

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
    model->waitForSaves();
    EXPECT_FALSE(std::filesystem::exists(model->store().directory(middle.id)));
    bridge->deleteProject(idOf(newest));
    EXPECT_FALSE(bridge->hasSelection());
    EXPECT_EQ(bridge->projects()->rowCount(), 0);
}

TEST_F(AppBridgeTest, LogViewShowsTheLastTwoHundredLines) {
    saveProject("https://bakery.example", 1);  // no captures: its crawl stage shows the log
    open();
    ASSERT_TRUE(loadContentView());
    for (int i = 1; i <= 250; ++i) model->appendLog("line " + std::to_string(i));
    auto* logText = find("logText");
    ASSERT_TRUE(logText);
    const QStringList shown = logText->property("text").toString().split('\n');
    ASSERT_EQ(shown.size(), 200);
    EXPECT_TRUE(shown.front().endsWith("] line 51")) << shown.front().toStdString();
    EXPECT_TRUE(shown.back().endsWith("] line 250")) << shown.back().toStdString();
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
    QMetaObject::invokeMethod(alert, "close");
    ASSERT_TRUE(waitFor([&] { return !model->errorMessage(); }));
    // A later failure shows again.
    model->setErrorMessage("Again");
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
    EXPECT_FALSE(spend->property("visible").toBool());
    project.totalUsage.outputTokens = 50'000;
    model->save(project);
    EXPECT_TRUE(spend->property("visible").toBool());
    EXPECT_EQ(spend->property("text").toString(), "Claude spend: $1.00");

    auto* estimateButton = qobject_cast<QQuickItem*>(find("stageButton1"));
    ASSERT_TRUE(estimateButton);
    QMetaObject::invokeMethod(estimateButton, "clicked");
    EXPECT_EQ(model->stage(project.id), Stage::estimate);
    EXPECT_EQ(bridge->current()->stage(), AppBridge::Estimate);
    ASSERT_TRUE(waitFor([&] { return find("forceAllBox") != nullptr; }));
}

TEST_F(AppBridgeTest, ClosingTheWindowDuringAJobCancelsItAndQuitsPromptly) {
    saveProject("https://bakery.example", 1);
    open();
    auto* window = loadContentView();
    ASSERT_TRUE(window);
    window->show();

    // A job that keeps reaching back to the main thread, as the flows do.
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    auto calls = std::make_shared<std::atomic<int>>(0);
    model->runJob({"Crawling site", [sawCancel, calls](JobContext& context) {
                       try {
                           for (;;) {
                               context.onMain([](AppModel& model) { return model.projects().size(); });
                               ++*calls;
                               context.throwIfCancelled();
                               std::this_thread::sleep_for(2ms);
                           }
                       } catch (const CancellationError&) {
                           *sawCancel = true;
                           throw;
                       }
                   }});
    ASSERT_TRUE(waitFor([&] { return *calls > 5; }));

    QTimer::singleShot(0, window, [window] { window->close(); });
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(QGuiApplication::quitOnLastWindowClosed());
    QGuiApplication::exec();  // returns once the last window is shut, as the app's does
    close();                  // the app's teardown: views, bridge, then the model
    EXPECT_LT(timer.elapsed(), 20000);  // a quit that waited on the job would never end
    EXPECT_TRUE(*sawCancel);
}

}  // namespace
}  // namespace mossferry
