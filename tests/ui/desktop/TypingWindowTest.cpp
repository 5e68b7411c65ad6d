// Real key events at 200 keys a second into the deploy view's Pages name field, typed by
// xdotool through the X server (Xvfb in CI) as a fast typist would, while a job keeps
// changing the project and streaming statuses underneath, as a rebuild does. Every
// character must reach the field, then the model and, after the pause, the document on disk.
// The deploy view and the rebuild stage are photographed while the job runs.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <filesystem>

#include "core/project/ProjectStore.h"
#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;

/// xdotool's path on PATH; empty when it is not installed.
std::string xdotool() {
    const std::string path = qEnvironmentVariable("PATH").toStdString();
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const auto candidate = std::filesystem::path(path.substr(start, end - start)) / "xdotool";
        if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

class TypingWindowTest : public test::UiFixture {
protected:
    void snapshot(QQuickWindow* window, const std::string& name) {
        const auto folder = std::filesystem::path(MOSSFERRY_UI_OUTPUT) / "window";
        std::filesystem::create_directories(folder);
        pump(300ms);
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull()) << name;
        ASSERT_TRUE(image.save(QString::fromStdString((folder / (name + ".png")).string())));
    }

    /// A built project whose captures change under the job.
    Project deployable() {
        Project project = Project::fromSourceURL(test::url("https://www.harbour-bakery.example"));
        for (int i = 0; i < 20; ++i) {
            const std::string path = i == 0 ? "/" : "/page-" + std::to_string(i);
            project.captures.push_back(test::pageCapture("https://www.harbour-bakery.example" + path, path));
        }
        project.builtPages["/"].path = "/";
        ProjectStore(dir.path() / "Projects").save(project);
        return project;
    }

    /// A job that, until released, saves a rebuilt page every few milliseconds and streams
    /// the character count of the page after it, as a rebuild does.
    void startRebuildLikeJob(const UUID& id, std::shared_ptr<std::atomic<bool>> release) {
        model->runJob({"Rebuilding with Claude", [id, release](JobContext& context) {
                           context.post([id](FlowSink& model) {
                               std::map<std::string, BuildStatus> statuses;
                               for (int page = 0; page < 20; ++page)
                                   statuses["/page-" + std::to_string(page)] = BuildStatus::queued();
                               model.setBuildStatus(id, statuses);
                           });
                           for (int page = 1; !*release; ++page) {
                               context.throwIfCancelled();
                               const std::string path = "/page-" + std::to_string(page % 20);
                               context.post([id, path](FlowSink& model) {
                                   model.update(id, ProjectField::builtPages | ProjectField::usage, [path](Project& p) {
                                       p.builtPages[path].path = path;
                                       p.totalUsage.outputTokens += 1000;
                                   });
                               });
                               for (int chars = 0; chars < 200; chars += 4)
                                   context.coalesce("status", [id, path, chars](FlowSink& model) {
                                       model.setBuildStatus(id, path, BuildStatus::running(chars));
                                   });
                               std::this_thread::sleep_for(3ms);
                           }
                       }});
    }
};

TEST_F(TypingWindowTest, EveryKeystrokeAt200KeysASecondReachesTheSavedName) {
    ASSERT_FALSE(qgetenv("DISPLAY").isEmpty()) << "the window tests need an X display (xvfb-run)";
    const std::string typist = xdotool();
    ASSERT_FALSE(typist.empty()) << "xdotool is not installed (scripts/setup.sh installs it)";
    const Project project = deployable();
    open();
    model->setStage(project.id, Stage::deploy);
    auto* window = loadContentView();
    ASSERT_TRUE(window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* field = qobject_cast<QQuickItem*>(find("projectNameField"));
    ASSERT_TRUE(field);

    auto release = std::make_shared<std::atomic<bool>>(false);
    startRebuildLikeJob(project.id, release);

    // Into the field with the mouse, everything in it selected, then typed over from X.
    const QPointF middle = field->mapToScene(QPointF(field->width() / 2, field->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, middle.toPoint());
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return field->hasActiveFocus(); }));
    const std::string typed = "harbour-bakery-stone-oven-1910-bread";  // 36 keys
    const std::string windowID = std::to_string(window->winId());
    const auto focused = test::runProcess(typist, {"windowfocus", "--sync", windowID});
    ASSERT_EQ(focused.status, 0) << focused.err;
    test::ChildProcess typing(typist, {"type", "--delay", "5", typed});
    ASSERT_TRUE(waitFor([&] { return typing.hasEnded(); }, 30s)) << "xdotool did not finish typing";
    ASSERT_EQ(typing.wait(), 0) << typing.err();

    ASSERT_TRUE(waitFor([&] { return field->property("text").toString().toStdString() == typed; }))
        << "the field holds \"" << field->property("text").toString().toStdString() << "\"";
    // Saved once the typing pauses, while the job still changes the project.
    ASSERT_TRUE(waitFor([&] { return model->project(project.id)->pagesProjectName == typed; }))
        << "the model holds \"" << model->project(project.id)->pagesProjectName << "\"";
    EXPECT_TRUE(model->isJobRunning());
    EXPECT_EQ(field->property("text").toString().toStdString(), typed);
    snapshot(window, "deploy-stage-typed-during-rebuild");
    model->setStage(project.id, Stage::rebuild);
    ASSERT_TRUE(waitFor([&] { return find("buildList") != nullptr; }));
    snapshot(window, "rebuild-stage-streaming");
    *release = true;
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }));

    const Project onDisk = ProjectStore(dir.path() / "Projects").loadAll().at(0);
    EXPECT_EQ(onDisk.pagesProjectName, typed);
    EXPECT_EQ(onDisk.builtPages.size(), model->project(project.id)->builtPages.size());
}

}  // namespace
}  // namespace mossferry
