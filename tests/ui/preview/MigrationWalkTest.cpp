// One whole migration driven with the mouse and the keyboard through the app's window, on the
// fixture site with the fake Anthropic and Cloudflare APIs: create, crawl (real headless
// Chromium), estimate, rebuild, pick a page in the preview, revise it, export, name the Pages
// project and deploy, then open the production address. The preview and the deployed view
// are photographed into the test's output folder, and no QML warning may be printed.

#include <QDesktopServices>
#include <QNetworkProxy>
#include <QQuickItem>
#include <QQuickWindow>
#include <QGuiApplication>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <mutex>
#include <set>

#include "core/common/JSONValue.h"
#include "fakes/FakeAnthropicAPI.h"
#include "fakes/FakeCloudflareAPI.h"
#include "fakes/FixtureSite.h"
#include "fakes/LoopbackServer.h"
#include "fakes/RecordingSleeper.h"
#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Answer = FakeAnthropicAPI::Answer;
using Key = Keychain::Key;

std::string between(const std::string& text, const std::string& open, const std::string& close) {
    auto start = text.find(open);
    if (start == std::string::npos) return "";
    start += open.size();
    auto end = text.find(close, start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

std::string pageAnswer(const std::string& title, const std::string& body) {
    return JSONValue::object({{"title", title}, {"metaDescription", title}, {"bodyHTML", body},
                              {"pageCSS", ""}, {"notes", ""}})
        .encoded();
}

// A Claude that answers the design, page and revision requests from what each one names.
std::optional<Answer> claudeAnswer(const JSONValue& body) {
    const auto* content = body["messages"][0]["content"].array();
    const std::string* last = content && !content->empty() ? content->back()["text"].string() : nullptr;
    const std::string text = last ? *last : "";
    if (text.starts_with("Site: ")) {
        return Answer::text(JSONValue::object({{"css", "body{font-family:serif;margin:2rem}h1{color:#2f7a52}"},
                                               {"headerHTML", "<header><strong>Harbour Bakery</strong></header>"},
                                               {"footerHTML", "<footer>Baked since 1910</footer>"},
                                               {"headHTML", ""},
                                               {"notes", ""}})
                                .encoded());
    }
    if (text.starts_with("Rebuild this page.")) {
        const std::string path = between(text, "Its new path is ", ". Above");
        return Answer::text(pageAnswer("Rebuilt " + path, "<main><h1>Rebuilt " + path + "</h1></main>"));
    }
    if (text.starts_with("Revise the rebuilt page at ")) {
        const std::string path = between(text, "Revise the rebuilt page at ", ". Above");
        const std::string instruction = between(text, "Requested change from the site owner: ", "\n\nApply the change");
        return Answer::text(pageAnswer("Revised " + path, "<main><h1>Revised " + path + "</h1><p>" + instruction +
                                                             "</p></main>"));
    }
    return std::nullopt;
}

/// The web panes' only way out: an HTTP proxy on loopback that passes requests for the
/// fixture site's hosts to its server and refuses every other one, so that the panes never
/// look up a name or reach any other address.
class FixtureProxy {
public:
    explicit FixtureProxy(const FixtureSite& site)
        : site_(site), server_([this](httplib::Server& server) {
              server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
                  pass(request, response);
                  return httplib::Server::HandlerResponse::Handled;
              });
          }) {}

    int port() const { return server_.port(); }
    std::set<std::string> refusedHosts() const {
        std::lock_guard lock(mutex_);
        return refused_;
    }

private:
    void pass(const httplib::Request& request, httplib::Response& response) {
        const auto url = URL::parse(request.target);
        const std::string host = url && url->host() ? *url->host() : "";
        const auto& hosts = site_.hosts();
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end() || request.method != "GET") {
            std::lock_guard lock(mutex_);
            refused_.insert(host.empty() ? request.target : host);
            response.status = 403;
            return;
        }
        httplib::Client client("127.0.0.1", site_.port());
        std::string target = url->path().empty() ? "/" : url->path();
        if (url->query()) target += "?" + *url->query();
        auto answer = client.Get(target, {{"Host", host}});
        if (!answer) {
            response.status = 502;
            return;
        }
        response.status = answer->status;
        response.set_content(answer->body, answer->get_header_value("Content-Type"));
    }

    const FixtureSite& site_;
    mutable std::mutex mutex_;
    std::set<std::string> refused_;
    LoopbackServer server_;
};

/// Records the addresses the app hands to the desktop (the file manager, the browser)
/// instead of opening them.
class OpenedAddresses : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

class MigrationWalkWindowTest : public test::UiFixture {
protected:
    fs::path output = fs::path(MOSSFERRY_UI_OUTPUT) / "preview";
    FixtureSite site{FixtureSite::Kind::squarespace};
    FakeAnthropicAPI claude;
    FakeCloudflareAPI cloudflare{"account-walk", "token-walk"};
    std::optional<FixtureProxy> proxy;
    OpenedAddresses opened;
    QQuickWindow* window = nullptr;

    void SetUp() override {
        UiFixture::SetUp();
        fs::create_directories(output);
        claude.respondWith(claudeAnswer);
        proxy.emplace(site);
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", quint16(proxy->port())));
        for (const char* scheme : {"file", "http", "https"}) QDesktopServices::setUrlHandler(scheme, &opened, "open");
    }

    void TearDown() override {
        for (const char* scheme : {"file", "http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
        UiFixture::TearDown();
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    }

    AppModel::Options walkOptions() {
        AppModel::Options options = UiFixture::options();
        URLSessionTransport::Options transport;
        transport.resolve = site.transportResolve();
        options.transport = std::make_shared<URLSessionTransport>(transport);
        options.browser.hostResolverRules = site.hostResolverRules();
        options.rendererTiming = {
            .loadTimeout = 20000ms, .settle = 200ms, .relayout = 100ms, .snapshotLimit = 120000ms};
        options.readCredential = [this](Key key) -> std::optional<std::string> {
            switch (key) {
            case Key::anthropicAPIKey: return claude.apiKey();
            case Key::cloudflareAccountID: return cloudflare.accountID();
            case Key::cloudflareAPIToken: return cloudflare.apiToken();
            case Key::resendAPIKey: return std::nullopt;
            }
            return std::nullopt;
        };
        options.anthropicBaseURL = claude.baseURL();
        options.retrySleeper = std::make_shared<RecordingSleeper>();
        options.cloudflareAPIBase = cloudflare.apiBase();
        return options;
    }

    QQuickItem* item(const char* name) {
        auto* found = qobject_cast<QQuickItem*>(find(name));
        if (!found) {
            // Popups put their content on the window's overlay, outside the root's children.
            found = window->contentItem()->findChild<QQuickItem*>(QString::fromLatin1(name));
        }
        return found;
    }

    /// Clicks the middle of the item named `name` once it is shown and enabled.
    void click(const char* name) {
        QQuickItem* target = nullptr;
        ASSERT_TRUE(waitFor([&] {
            target = item(name);
            return target && target->isVisible() && target->isEnabled() && target->width() > 0;
        })) << name << " is not there to click";
        // A view that has just appeared may still be laid out.
        pump(150ms);
        const QPointF middle = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, middle.toPoint());
        pump(50ms);
    }

    /// Clicks into the field named `name`, selects what it holds and types `text` over it.
    void type(const char* name, const QString& text) {
        click(name);
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        for (const QChar character : text) QTest::keyClick(window, character.toLatin1());
        pump(50ms);
    }

    /// Clicks `name`, which starts a job, and waits for the job to end without an error.
    void clickAndFinishJob(const char* name, std::chrono::seconds limit = 120s) {
        // A job logs its title when it starts; a quick one may be over before we look.
        const auto logged = model->log().size();
        click(name);
        if (!waitFor([&] { return model->log().size() > logged; }, 30s)) {
            snapshot(std::string("no-job-after-") + name);
            FAIL() << name << " started no job";
        }
        ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }, limit)) << name << ": the job did not finish";
        ASSERT_FALSE(model->errorMessage()) << *model->errorMessage();
    }

    QObject* webView(const char* pane) {
        auto* web = find(pane);
        return web ? web->property("view").value<QObject*>() : nullptr;
    }

    /// Waits for a pane's page to be loaded with a title that holds `text`.
    bool paneShows(const char* pane, const QString& text) {
        return waitFor([&] {
            QObject* view = webView(pane);
            return view && !view->property("loading").toBool() && view->property("title").toString().contains(text);
        }, 30s);
    }

    void snapshot(const std::string& name) {
        pump(500ms);
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull()) << name;
        const auto file = output / (name + ".png");
        ASSERT_TRUE(image.save(QString::fromStdString(file.string()))) << file;
        RecordProperty(name, file.string());
    }
};

TEST_F(MigrationWalkWindowTest, WholeMigrationWithTheMouse) {
    open(walkOptions());
    window = loadContentView();
    ASSERT_TRUE(window);
    window->resize(1280, 860);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // Create.
    click("newMigrationButton");
    type("urlField", QString::fromStdString(site.siteURL()));
    click("ownsBox");
    click("createButton");
    ASSERT_TRUE(waitFor([&] { return model->selectedProject().has_value(); })) << "no project was created";
    const UUID id = model->selectedProject()->id;

    // Crawl, estimate, rebuild.
    ASSERT_NO_FATAL_FAILURE(clickAndFinishJob("crawlButton", 240s));
    ASSERT_FALSE(model->project(id)->captures.empty());
    // A finished crawl stays on its stage, showing what was captured, and offers the way on.
    ASSERT_EQ(model->stage(id), Stage::crawl);
    click("goToEstimateButton");
    ASSERT_EQ(model->stage(id), Stage::estimate);
    ASSERT_NO_FATAL_FAILURE(clickAndFinishJob("estimateButton"));
    ASSERT_NO_FATAL_FAILURE(clickAndFinishJob("rebuildButton"));
    ASSERT_FALSE(model->project(id)->builtPages.empty());
    // A finished rebuild stays on its stage and offers the way on.
    ASSERT_EQ(model->stage(id), Stage::rebuild);
    click("goToPreviewButton");
    ASSERT_EQ(model->stage(id), Stage::preview);

    // Preview: both panes show the first page; then pick another one and revise it. A rebuilt
    // page keeps the original's title.
    auto titleOf = [&](const std::string& path) {
        const auto captures = model->project(id)->captures;
        for (const auto& capture : captures)
            if (capture.path == path) return QString::fromStdString(capture.title);
        return QString("no capture of ") + QString::fromStdString(path);
    };
    ASSERT_TRUE(paneShows("rebuiltPaneWeb", titleOf("/"))) << "the rebuilt pane shows no page";
    ASSERT_TRUE(model->project(id)->builtPages.contains("/about"));
    click("page:/about");
    ASSERT_TRUE(paneShows("rebuiltPaneWeb", titleOf("/about")));
    ASSERT_TRUE(paneShows("originalPaneWeb", "")) << "the original pane shows no page";
    type("instructionField", "Mention the sourdough");
    ASSERT_NO_FATAL_FAILURE(clickAndFinishJob("reviseButton"));
    EXPECT_TRUE(paneShows("rebuiltPaneWeb", "Revised /about")) << "the rebuilt pane did not reload after the revision";
    EXPECT_EQ(find("instructionField")->property("text").toString(), "");
    EXPECT_TRUE(find("reviseNote")->property("text").toString().startsWith("Revised /about. $"))
        << find("reviseNote")->property("text").toString().toStdString();
    snapshot("preview-after-revision");

    // Export into a folder chosen in the folder dialog.
    const fs::path exports = dir.path() / "Exports";
    fs::create_directories(exports);
    click("exportButton");
    QObject* dialog = find("exportDialog");
    ASSERT_TRUE(dialog);
    // To the folder as the user goes there: Ctrl+L, its path, Enter.
    const QUrl exportsURL = QUrl::fromLocalFile(QString::fromStdString(exports.string()));
    // The chooser's shortcuts answer only in the window that has the keyboard.
    window->requestActivate();
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == window; }, 10s));
    pump(150ms);
    QTest::keyClick(window, Qt::Key_L, Qt::ControlModifier);
    for (const QChar character : exportsURL.toLocalFile()) QTest::keyClick(window, character.toLatin1());
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return dialog->property("currentFolder").toUrl() == exportsURL; }, 10s))
        << dialog->property("currentFolder").toUrl().toString().toStdString();
    QMetaObject::invokeMethod(dialog, "accept");
    const std::string folderName = model->project(id)->pagesProjectName + "-site";
    ASSERT_TRUE(waitFor([&] { return fs::exists(exports / folderName / "about.html"); }))
        << "nothing exported to " << (exports / folderName);
    // A message names the copy and opens it on request, not unasked.
    ASSERT_TRUE(waitFor([&] { return find("exportConfirmation")->property("visible").toBool(); }));
    EXPECT_TRUE(find("exportConfirmationText")->property("text").toString().contains(
        QString::fromStdString((exports / folderName).string())));
    snapshot("export-confirmation");
    EXPECT_TRUE(opened.urls.empty());
    click("openExportedFolderButton");
    ASSERT_EQ(opened.urls.size(), 1u);
    EXPECT_EQ(opened.urls.back().toLocalFile().toStdString(), (exports / folderName).string());

    // Deploy.
    click("deployButton");
    type("projectNameField", "Harbour");
    EXPECT_TRUE(item("nameHint")->isVisible());
    EXPECT_FALSE(item("deployToCloudflareButton")->isEnabled());
    type("projectNameField", "harbour-walk");
    EXPECT_FALSE(item("nameHint")->isVisible());
    // Saved once the typing pauses.
    EXPECT_TRUE(waitFor([&] { return model->project(id)->pagesProjectName == "harbour-walk"; }));
    EXPECT_FALSE(item("domainSection")->isVisible());
    ASSERT_NO_FATAL_FAILURE(clickAndFinishJob("deployToCloudflareButton"));
    const auto production = model->project(id)->productionURL;
    ASSERT_TRUE(production);
    const QString productionAddress = QString::fromStdString(production->absoluteString());
    EXPECT_EQ(productionAddress, "https://harbour-walk.pages.dev/");
    ASSERT_TRUE(waitFor([&] { return item("productionLink")->isVisible() && item("domainSection")->isVisible(); }));
    EXPECT_TRUE(item("productionLink")->property("text").toString().contains(productionAddress));
    EXPECT_TRUE(item("checklistStep1")->property("text").toString().contains("harbour-walk"));
    snapshot("deploy-after-deployment");
    click("productionLink");
    ASSERT_EQ(opened.urls.size(), 2u);
    EXPECT_EQ(opened.urls.back().toString(), productionAddress);

    EXPECT_TRUE(proxy->refusedHosts().empty()) << "a pane asked for " << *proxy->refusedHosts().begin();
    EXPECT_TRUE(qmlMessages().isEmpty()) << qmlMessages().join("\n").toStdString();
}

}  // namespace
}  // namespace mossferry

#include "MigrationWalkTest.moc"
