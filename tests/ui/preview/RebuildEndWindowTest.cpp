// The end of a rebuild and the preview after it, through the window on a real display with
// X input from xdotool: a click aimed at "Cancel" that lands just after the job ended moves
// the project nowhere, and a link clicked inside the rebuilt pane moves the page list and
// the original pane with it, so that "Revise" acts on the page both panes show. Claude is the
// fake API; the original pages come from a loopback server.

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <thread>

#include "app/flows/RebuildFlow.h"
#include "core/common/JSONValue.h"
#include "fakes/FakeAnthropicAPI.h"
#include "fakes/LoopbackServer.h"
#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Answer = FakeAnthropicAPI::Answer;

std::string xdotool() {
    for (const char* folder : {"/usr/bin", "/usr/local/bin"})
        if (fs::exists(fs::path(folder) / "xdotool")) return (fs::path(folder) / "xdotool").string();
    return {};
}

std::string between(const std::string& text, const std::string& open, const std::string& close) {
    auto start = text.find(open);
    if (start == std::string::npos) return "";
    start += open.size();
    auto end = text.find(close, start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

// The home page is one big link to /about, so that a click anywhere in its pane follows it.
std::optional<Answer> claudeAnswer(const JSONValue& body) {
    const auto* content = body["messages"][0]["content"].array();
    const std::string* last = content && !content->empty() ? content->back()["text"].string() : nullptr;
    const std::string text = last ? *last : "";
    // Slow enough for the job bar to be seen and aimed at.
    std::this_thread::sleep_for(400ms);
    if (text.starts_with("Site: "))
        return Answer::text(JSONValue::object({{"css", "a.whole{display:block;min-height:2000px}"},
                                               {"headerHTML", "<header>Bakery</header>"},
                                               {"footerHTML", "<footer>Since 1910</footer>"},
                                               {"headHTML", ""},
                                               {"notes", ""}})
                                .encoded());
    const std::string path = between(text, "Its new path is ", ". Above");
    const std::string main = path == "/" ? "<main><a class=\"whole\" href=\"/about/\">About us</a></main>"
                                         : "<main><h1>About us</h1></main>";
    return Answer::text(JSONValue::object({{"title", "Rebuilt " + path}, {"metaDescription", "x"}, {"bodyHTML", main},
                                           {"pageCSS", ""}, {"notes", ""}})
                            .encoded());
}

class RebuildEndWindowTest : public test::UiFixture {
protected:
    FakeAnthropicAPI claude;
    // The original site: each page's title names it. (The rebuilt pages keep their captures'
    // titles, "Bakery /...".)
    LoopbackServer original{[](httplib::Server& server) {
        server.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content("<title>Original " + request.path + "</title><h1>" + request.path + "</h1>",
                                 "text/html");
        });
    }};
    QQuickWindow* window = nullptr;
    std::string typist = xdotool();

    std::string originalAddress(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(original.port()) + path;
    }

    Project savedProject() {
        Project project = Project::fromSourceURL(test::url(originalAddress("/")));
        project.displayName = "bakery";
        for (const std::string path : {"/", "/about"}) {
            auto page = test::pageCapture(originalAddress(path), path);
            page.title = "Bakery " + path;
            page.reducedHTML = "<h1>" + path + "</h1>";
            project.captures.push_back(page);
        }
        ProjectStore(dir.path() / "Projects").save(project);
        return project;
    }

    AppModel::Options claudeOptions() {
        AppModel::Options options = UiFixture::options();
        options.readCredential = [this](Keychain::Key key) -> std::optional<std::string> {
            return key == Keychain::Key::anthropicAPIKey ? std::optional(claude.apiKey()) : std::nullopt;
        };
        options.anthropicBaseURL = claude.baseURL();
        return options;
    }

    QQuickItem* item(const char* name) { return qobject_cast<QQuickItem*>(find(name)); }

    /// Where `item`'s middle is on the X screen.
    QPoint onScreen(QQuickItem* target) {
        return target->mapToGlobal(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }

    /// A real click of the X server's pointer at `point`.
    void clickAt(QPoint point) {
        const auto moved = test::runProcess(typist, {"mousemove", "--sync", std::to_string(point.x()),
                                                     std::to_string(point.y()), "click", "1"});
        ASSERT_EQ(moved.status, 0) << moved.err;
        pump(300ms);
    }

    QObject* webView(const char* pane) {
        auto* web = find(pane);
        return web ? web->property("view").value<QObject*>() : nullptr;
    }

    bool paneShows(const char* pane, const QString& title) {
        return waitFor([&] {
            QObject* view = webView(pane);
            return view && !view->property("loading").toBool() && view->property("title").toString() == title;
        }, 30s);
    }
};

TEST_F(RebuildEndWindowTest, ALateClickOnCancelMovesNothingAndALinkInThePreviewMovesBothPanes) {
    ASSERT_FALSE(qgetenv("DISPLAY").isEmpty()) << "the window tests need an X display (xvfb-run)";
    ASSERT_FALSE(typist.empty()) << "xdotool is not installed (scripts/setup.sh installs it)";
    claude.respondWith(claudeAnswer);
    const Project project = savedProject();
    open(claudeOptions());
    model->setEstimate(project.id, EstimateInfo{});
    model->setStage(project.id, Stage::estimate);
    window = loadContentView();
    ASSERT_TRUE(window);
    window->resize(1280, 860);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const auto focused = test::runProcess(typist, {"windowfocus", "--sync", std::to_string(window->winId())});
    ASSERT_EQ(focused.status, 0) << focused.err;

    // The rebuild runs; the pointer rests on "Cancel" until the job has ended, then clicks.
    ASSERT_TRUE(RebuildFlow::start(*model, project.id));
    QQuickItem* cancel = nullptr;
    ASSERT_TRUE(waitFor([&] { return (cancel = item("cancelJobButton")) && cancel->isVisible() && cancel->width() > 0; }));
    pump(100ms);
    const QPoint cancelPoint = onScreen(cancel);
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }, 60s));
    ASSERT_FALSE(model->errorMessage()) << *model->errorMessage();
    ASSERT_EQ(model->project(project.id)->builtPages.size(), 2u);
    ASSERT_NO_FATAL_FAILURE(clickAt(cancelPoint));
    EXPECT_EQ(model->stage(project.id), Stage::rebuild);

    // On to the preview by the button the finished rebuild offers.
    auto* goOn = item("goToPreviewButton");
    ASSERT_TRUE(goOn && goOn->isVisible());
    ASSERT_NO_FATAL_FAILURE(clickAt(onScreen(goOn)));
    ASSERT_EQ(model->stage(project.id), Stage::preview);
    ASSERT_TRUE(paneShows("rebuiltPaneWeb", "Bakery /"));
    ASSERT_TRUE(paneShows("originalPaneWeb", "Original /"));

    // The home page is one big link: a click in the rebuilt pane follows it in every part.
    ASSERT_NO_FATAL_FAILURE(clickAt(onScreen(item("rebuiltPaneWeb"))));
    QObject* rules = find("previewRules");
    ASSERT_TRUE(rules);
    EXPECT_TRUE(waitFor([&] { return rules->property("currentPath").toString() == "/about"; }, 10s))
        << "the page list stayed on " << rules->property("currentPath").toString().toStdString();
    EXPECT_EQ(find("pageList")->property("currentIndex").toInt(), 1);
    EXPECT_TRUE(paneShows("rebuiltPaneWeb", "Bakery /about"));
    EXPECT_TRUE(paneShows("originalPaneWeb", "Original /about"));
}

TEST_F(RebuildEndWindowTest, LeavingThePreviewWhileItsPanesLoadIsSafe) {
    claude.respondWith(claudeAnswer);
    const Project project = savedProject();
    open(claudeOptions());
    model->setEstimate(project.id, EstimateInfo{});
    model->setStage(project.id, Stage::estimate);
    window = loadContentView();
    ASSERT_TRUE(window);
    window->resize(1280, 860);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(RebuildFlow::start(*model, project.id));
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }, 60s));
    for (int i = 0; i < 40; ++i) {
        model->setStage(project.id, Stage::preview);
        pump(std::chrono::milliseconds((i * 13) % 160));
        model->setStage(project.id, Stage::deploy);
        pump(std::chrono::milliseconds((i * 7) % 40));
    }
    // Another project chosen while the panes load takes the whole project view away.
    model->setStage(project.id, Stage::preview);
    const Project other = saveProject("https://other.example", 3);
    model->reloadProject(other.id);
    ASSERT_TRUE(waitFor([&] { return model->project(other.id).has_value(); }));
    for (int i = 0; i < 20; ++i) {
        model->select(project.id);
        pump(std::chrono::milliseconds((i * 13) % 160));
        model->select(other.id);
        pump(std::chrono::milliseconds((i * 7) % 40));
    }
    model->select(project.id);
    // The views left behind go, so that the pane found by name is the one shown.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(paneShows("rebuiltPaneWeb", "Bakery /"));
}

}  // namespace
}  // namespace mossferry
