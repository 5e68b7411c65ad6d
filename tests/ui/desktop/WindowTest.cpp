// The main window on a real display (Xvfb in CI) with the software renderer: one project in
// each of the first three stages, each shown and photographed into the test's output folder,
// once with the desktop in its light scheme and once in its dark one. Any QML warning fails
// the test.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/flows/ClaudeFlows.h"
#include "app/flows/DeployFlow.h"
#include "app/flows/RebuildFlow.h"
#include "core/claude/BatchClient.h"
#include "core/capture/CrawlJournal.h"
#include "core/deploy/CloudflareError.h"
#include "core/project/ProjectStore.h"
#include "desktop/DesktopStyle.h"
#include "fakes/FakeAnthropicAPI.h"
#include "ui/desktop/FakeDesktopPortal.h"
#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;

// The host is fixed, so captures made for the other sample projects carry this host too; only path
// and title tell pages apart.
PageCapture capture(const std::string& path, const std::string& title,
                    std::vector<FeatureFlag> flags = {}) {
    auto page = test::pageCapture("https://www.harbour-bakery.com" + path, path);
    page.title = title;
    page.reducedHTML = "<main><h1>" + title + "</h1></main>";
    page.flags = std::move(flags);
    return page;
}

// The tests pass either a capture's contentHash(), for a page built from that very capture, or
// some other text, for a page whose source has changed since.
BuiltPage builtPage(const std::string& path, const std::string& sourceHash) {
    BuiltPage page;
    page.path = path;
    page.sourceHash = sourceHash;
    return page;
}

ClaudeUsage usage(std::int64_t input, std::int64_t output) {
    ClaudeUsage result;
    result.inputTokens = input;
    result.outputTokens = output;
    return result;
}

/// The desktop's colour scheme a window test runs in.
enum class Scheme { light, dark };

// GoogleTest appends this to the test's name, as in
// "Schemes/WindowTest.FixedViewsDrawWithoutQmlWarnings/Dark", so the results must be unique and
// hold no spaces or punctuation.
std::string schemeName(const ::testing::TestParamInfo<Scheme>& info) {
    return info.param == Scheme::dark ? "Dark" : "Light";
}

// Each test body runs once per scheme on a new fixture object, with its own temporary folder,
// portal and model. A test saves its projects first, then calls open, then loads the window;
// snapshot works only after that.
class WindowTest : public test::UiFixture, public ::testing::WithParamInterface<Scheme> {
protected:
    std::filesystem::path output = std::filesystem::path(MOSSFERRY_UI_OUTPUT) / "window";
    // Owned by the QML engine and null until a test loads the view; it must not be used after
    // close().
    QQuickWindow* window = nullptr;
    // 2 is the value switchScheme sends for light, so the portal begins in the scheme that
    // TearDown goes back to.
    test::FakeDesktopPortal portal{2};

    void SetUp() override {
        UiFixture::SetUp();
        std::filesystem::create_directories(output);
        // The app finds its projects the way it does on a desktop: under XDG_DATA_HOME.
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir.path() / "data").string()));
        ASSERT_TRUE(portal.registered());
        // A fatal failure here or above makes GoogleTest skip the test body, but TearDown still
        // runs.
        switchScheme(GetParam());
    }

    void TearDown() override {
        // The views go first, so the switch back to light cannot redraw them. The palette belongs
        // to the whole application and outlives this fixture, hence the reset for the next test.
        UiFixture::TearDown();
        switchScheme(Scheme::light);
    }

    // As when the user switches the desktop's appearance: the portal announces it, and the
    // application palette follows.
    void switchScheme(Scheme scheme) {
        const bool dark = scheme == Scheme::dark;
        // The condition asks for the application's own palette, not the portal's value: 1 goes
        // with isDark being true, 2 with it being false.
        ASSERT_TRUE(portal.switchTo(dark ? 1 : 2, [&] { return DesktopStyle::isDark(QGuiApplication::palette()) == dark; }));
    }

    // Both schemes write to one folder, so this keeps their pictures apart:
    // "crawl-stage-light.png" and "crawl-stage-dark.png".
    std::string suffix() const { return GetParam() == Scheme::dark ? "-dark" : "-light"; }

    // Writes to the default store under XDG_DATA_HOME, unlike saveProject, which uses the
    // fixture's "Projects" folder. SetUp must have set the variable, and the project must be saved
    // before open() for the model to start with it. The returned copy keeps the id that later
    // calls need.
    Project saveInDataHome(Project project) {
        ProjectStore::appDefault().save(project);
        return project;
    }

    // Eight captured pages, a count the crawl title is checked against. Their order matters,
    // because other code picks the first two by index.
    Project crawledProject() {
        Project project = Project::fromSourceURL(test::url("https://www.harbour-bakery.com"));
        project.displayName = "harbour-bakery.com";
        project.platform = SitePlatform::squarespace;
        project.createdAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 72h;
        project.captures = {
            capture("/", "Harbour Bakery — Fresh bread every morning", {FeatureFlag::gallery}),
            capture("/about", "About us"),
            capture("/blog", "Journal", {FeatureFlag::blog}),
            capture("/blog/fresh-sourdough-every-morning", "Fresh sourdough every morning",
                    {FeatureFlag::blog, FeatureFlag::video}),
            capture("/cafe-menu", "Café menu"),
            capture("/contact", "Contact", {FeatureFlag::form, FeatureFlag::embed}),
            capture("/gallery", "Gallery", {FeatureFlag::gallery}),
            capture("/shop", "Shop", {FeatureFlag::store}),
        };
        // Index 1 is "/about", so its built page matches its capture, while the hash given to "/"
        // below matches none: one page is current and one is out of date.
        project.builtPages["/about"] = builtPage("/about", project.captures[1].contentHash());
        project.builtPages["/"] = builtPage("/", "an older capture");
        project.failedAssets = {test::url("https://images.squarespace-cdn.com/a.jpg"),
                                test::url("https://images.squarespace-cdn.com/b.png")};
        return project;
    }

    // Nine captures: seven numbered work pages, then "/contact" and "/members". The paths must
    // agree with the rebuild plan that the first test writes by hand.
    Project estimatedProject() {
        Project project = Project::fromSourceURL(test::url("https://www.lumen-studio.com"));
        project.displayName = "lumen-studio.com";
        project.platform = SitePlatform::wix;
        project.createdAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 48h;
        for (int i = 1; i <= 7; ++i)
            project.captures.push_back(capture("/work/project-" + std::to_string(i), "Project " + std::to_string(i),
                                               {FeatureFlag::gallery}));
        project.captures.push_back(capture("/contact", "Contact", {FeatureFlag::form}));
        project.captures.push_back(capture("/members", "Members", {FeatureFlag::members}));
        // The loop counts from 1, so index 2 is "/work/project-3".
        project.captures[2].truncated = true;
        project.totalUsage = usage(420'000, 61'000);
        return project;
    }

    // Of four captures only "/" has a built page, with the hash of its current capture, so the
    // project is partly rebuilt. The batch test uses it again under another display name.
    Project rebuildingProject() {
        Project project = Project::fromSourceURL(test::url("https://www.northwind-yoga.com"));
        project.displayName = "northwind-yoga.com";
        project.platform = SitePlatform::squarespace;
        project.createdAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 24h;
        project.captures = {capture("/", "Home"), capture("/about", "About"), capture("/classes", "Classes"),
                            capture("/contact", "Contact")};
        project.builtPages["/"] = builtPage("/", project.captures[0].contentHash());
        project.totalUsage = usage(90'000, 12'500);
        return project;
    }

    // Already deployed: it has a project name, a production address and a last deployment. "/shop"
    // must stay the last capture, as the first test adds a form flag to whichever page is at the
    // back.
    Project deployedProject() {
        Project project = Project::fromSourceURL(test::url("https://www.quiet-harbour-ceramics.com"));
        project.displayName = "quiet-harbour-ceramics.com";
        project.platform = SitePlatform::wix;
        project.createdAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 96h;
        project.captures = {capture("/", "Home"), capture("/shop", "Shop", {FeatureFlag::store})};
        project.pagesProjectName = "quiet-harbour-ceramics";
        project.productionURL = test::url("https://quiet-harbour-ceramics.pages.dev");
        project.lastDeploymentURL = test::url("https://3f2a9c1e.quiet-harbour-ceramics.pages.dev");
        return project;
    }

    // Whether `name`'s bottom edge can be scrolled into its stage page's view.
    bool scrollsIntoView(const char* name) {
        // Either item may be missing or not be a visual item; the answer is then false and not a
        // crash.
        auto* page = qobject_cast<QQuickItem*>(find("stagePage"));
        auto* target = qobject_cast<QQuickItem*>(find(name));
        if (!page || !target) return false;
        auto* flickable = page->property("contentItem").value<QQuickItem*>();
        if (!flickable) return false;
        // The furthest scroll position: content 1200 high in a view of 700 gives 500. Content
        // shorter than the view would give a negative number, so it is held at 0.
        const qreal end = std::max(0.0, flickable->property("contentHeight").toReal() - flickable->height());
        flickable->setProperty("contentY", end);
        pump(100ms);
        // Mapped only after the scroll and the pump, since the position within the page depends on
        // both. The half pixel in the next line allows for fractional layout: a page 700 high
        // accepts a bottom edge at 700.5.
        const QPointF bottom = target->mapToItem(page, QPointF(0, target->height()));
        return bottom.y() <= page->height() + 0.5;
    }

    // The texts of the shown stage page whose boxes are taller than their lines: a layout
    // that kept an old height leaves a gap under them.
    QStringList textsWithGaps() {
        QStringList found;
        auto* page = qobject_cast<QQuickItem*>(find("stagePage"));
        // An entry in place of an empty list, so a missing page fails the comparison with
        // QStringList() and cannot pass as a page without gaps.
        if (!page) return {"no stage page"};
        // A std::function, because the lambda has to call itself by name for the children.
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
            // A hidden item ends the walk for its whole subtree, so leftover heights in parts that
            // are not shown do not count.
            if (!item->isVisible()) return;
            // An empty field's placeholder fills the field by design: no gap.
            const bool placeholder = item->parentItem() && (item->parentItem()->inherits("QQuickTextEdit") ||
                                                            item->parentItem()->inherits("QQuickTextInput"));
            // One pixel of slack covers rounding: with an implicit height of 20, a box of 21
            // passes and one of 22 is reported. The class is matched by name, which takes in types
            // derived from it.
            if (item->inherits("QQuickText") && !placeholder && item->height() > item->implicitHeight() + 1)
                found << item->property("text").toString();
            for (QQuickItem* child : item->childItems()) visit(child);
        };
        visit(page);
        return found;
    }

    // No captures, no platform and no built pages: the state of a migration whose crawl has not
    // begun.
    Project newProject() {
        Project project = Project::fromSourceURL(test::url("https://www.fresh-start.com"));
        project.displayName = "fresh-start.com";
        project.createdAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        return project;
    }

    void snapshot(const std::string& name) {
        // The first wait lets bindings, layout and animations settle; the update request and
        // second wait then give the window a chance to draw that state before it is grabbed.
        pump(300ms);
        window->requestUpdate();
        pump(100ms);
        const QImage image = window->grabWindow();
        // A failed assertion returns from this helper only; the test is marked as failed but goes
        // on to its next step.
        ASSERT_FALSE(image.isNull()) << name;
        const auto file = output / (name + suffix() + ".png");
        ASSERT_TRUE(image.save(QString::fromStdString(file.string()))) << file;
        // Puts the picture's path into GoogleTest's report under the snapshot's name, so names
        // should not repeat within a test.
        RecordProperty(name, file.string());
    }

    void select(const Project& project) {
        bridge->select(QString::fromStdString(project.id.string()));
    }
};

// All steps share one model and one window, so their order counts: each starts from the selection,
// window size and jobs that the step before left behind.
TEST_P(WindowTest, EachStageViewDrawsWithoutQmlWarnings) {
    const Project crawled = saveInDataHome(crawledProject());
    const Project estimated = saveInDataHome(estimatedProject());
    const Project rebuilding = saveInDataHome(rebuildingProject());
    const Project fresh = saveInDataHome(newProject());
    const Project deployed = saveInDataHome(deployedProject());

    AppModel::Options options;
    // Every credential reads as absent, so the result does not depend on what the machine has
    // stored.
    options.readCredential = [](Keychain::Key) { return std::optional<std::string>(); };
    open(std::move(options));  // the default store: $XDG_DATA_HOME/Mossferry/Projects
    ASSERT_EQ(model->projects().size(), 5u);

    model->appendLog(crawled.id, "Crawling site");
    model->appendLog(crawled.id, "Platform: Squarespace");
    model->appendLog(crawled.id, "Sitemap: 11 pages queued");
    model->setStage(estimated.id, Stage::estimate);
    // Four pages to build plus the design make five, which is the number of calls given in the
    // estimate below.
    RebuildPlan plan{.needsDesign = true,
                     .toBuild = {"/work/project-1", "/work/project-2", "/contact", "/members"},
                     .unchanged = {"/work/project-3"},
                     .removed = {"/old-page"}};
    // The second price pair is the economy one: 1.85 and 5.07 come back as "$1.85-$5.07" in the
    // economy line checked further down.
    model->setEstimate(estimated.id, EstimateInfo{plan, {.low = 3.4172, .high = 9.861, .calls = 5, .inputTokens = 184'233}, false, {.low = 1.85, .high = 5.07}, 12});
    model->setStage(rebuilding.id, Stage::rebuild);
    model->setStage(deployed.id, Stage::deploy);
    // Covers done, running, queued and failed in one list, so a single picture shows how each is
    // drawn. "design" is a step of its own beside the page paths.
    model->setBuildStatus(rebuilding.id, {{"design", BuildStatus::done()},
                                          {"/", BuildStatus::done()},
                                          {"/about", BuildStatus::running(4312)},
                                          {"/classes", BuildStatus::queued()},
                                          {"/contact", BuildStatus::failed("Claude is overloaded. Try again in a minute.")}});

    window = loadContentView();
    ASSERT_TRUE(window);
    window->show();
    // Showing a window is asynchronous; the pictures need one that the window system has really
    // exposed.
    ASSERT_TRUE(waitFor([&] { return window->isExposed(); }));

    select(crawled);
    snapshot("crawl-stage");
    EXPECT_EQ(find("crawlTitle")->property("text").toString(), "8 pages captured");
    EXPECT_EQ(window->title(), "harbour-bakery.com");
    EXPECT_EQ(textsWithGaps(), QStringList());

    select(fresh);
    snapshot("crawl-stage-empty");
    EXPECT_EQ(textsWithGaps(), QStringList());
    EXPECT_EQ(find("crawlButton")->property("text").toString(), "Start Crawl");

    select(estimated);
    snapshot("estimate-stage");
    EXPECT_EQ(textsWithGaps(), QStringList());
    EXPECT_EQ(find("economyLine")->property("text").toString(),
              "Economy: $1.85-$5.07, usually within an hour (at most 24 h)");
    EXPECT_TRUE(find("rebuildButton")->property("enabled").toBool());
    // Set on the property directly, without a click. QML bindings are re-evaluated as the value
    // changes, so the next two checks need no wait.
    find("forceAllBox")->setProperty("checked", true);
    EXPECT_FALSE(find("rebuildButton")->property("enabled").toBool());
    EXPECT_TRUE(find("rerunHint")->property("visible").toBool());
    snapshot("estimate-stage-hint");

    select(rebuilding);
    snapshot("rebuild-stage");
    EXPECT_EQ(textsWithGaps(), QStringList());
    EXPECT_TRUE(find("goToPreviewButton")->property("visible").toBool());

    // The job runs for as long as this stays false, which holds the view in its running state
    // while the detail, progress and picture are made.
    auto release = std::make_shared<std::atomic<bool>>(false);
    startBlockingJob(release);
    model->setJobDetail("Rebuilding /about");
    model->setJobProgress(0.4);
    snapshot("rebuild-stage-job");
    EXPECT_FALSE(find("goToPreviewButton")->property("visible").toBool());
    *release = true;
    // The job ends on its own thread some time after the flag is set, and a later step starts
    // another job, so its end is awaited here.
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }));

    QMetaObject::invokeMethod(window, "openNewMigration");
    snapshot("new-migration-sheet");
    QMetaObject::invokeMethod(find("newProjectSheet"), "close");

    QMetaObject::invokeMethod(window, "openSettings");
    // Settings is a window of its own, whereas snapshot grabs only the main one, so the waiting,
    // grabbing and saving are done by hand here.
    auto* settings = qobject_cast<QQuickWindow*>(find("settingsView"));
    ASSERT_TRUE(settings);
    ASSERT_TRUE(waitFor([&] { return settings->isExposed(); }));
    pump(300ms);
    const QImage image = settings->grabWindow();
    ASSERT_TRUE(image.save(QString::fromStdString((output / ("settings" + suffix() + ".png")).string())));
    settings->close();
    pump(100ms);

    select(deployed);
    snapshot("deploy-stage");
    EXPECT_EQ(textsWithGaps(), QStringList());
    EXPECT_TRUE(find("domainSection")->property("visible").toBool());
    // At the smallest window the domain checklist's last step can still be scrolled to.
    window->resize(window->minimumSize());
    pump(300ms);
    // Exactly one match shows that the checklist exists and exists once; find would otherwise
    // return the first of several, perhaps not the one on show.
    ASSERT_EQ(findAll("checklistStep1").size(), 1);
    std::string last;
    // Counts up until a step is not found, so the checklist can gain or lose steps without a
    // change here. The check above makes sure that `last` is not left empty.
    for (int step = 1; find(("checklistStep" + std::to_string(step)).c_str()); ++step)
        last = "checklistStep" + std::to_string(step);
    EXPECT_TRUE(scrollsIntoView(last.c_str())) << last;
    snapshot("deploy-stage-scrolled");
    window->resize(1440, 900);

    // A deploy that got no answer: the alert in words, then the view keeps the failure and
    // marks the addresses as the previous deployment's.
    ASSERT_TRUE(model->runJob({DeployFlow::title,
                               [](JobContext&) {
                                   // The error is thrown inside the job, so it takes the same path
                                   // through the model as a failure in a real deploy, with the
                                   // project's id attached.
                                   throw CloudflareError::unreachable(
                                       TransportError(56, "Failure when receiving data from the peer"), false);
                               },
                               deployed.id}));
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }));
    snapshot("deploy-stage-failed-alert");
    // The alert is in the first picture; once it is dismissed, what remains on the page is the
    // failure text checked below.
    model->dismissError();
    snapshot("deploy-stage-failed");
    EXPECT_TRUE(find("lastDeployFailure")->property("visible").toBool());
    EXPECT_TRUE(find("lastDeployFailure")->property("text").toString().startsWith(
        "The last deploy failed: Cloudflare didn't answer (the connection was reset)."));
    EXPECT_EQ(textsWithGaps(), QStringList());

    // Fields that check themselves: a name that is no address, addresses that are not ones,
    // a form with no recipient, and then a rename that says what it will do.
    model->update(deployed.id, ProjectField::captures, [](Project& p) { p.captures.back().flags.push_back(FeatureFlag::form); });
    QObject* rules = find("deployRules");
    ASSERT_TRUE(rules);
    pump(300ms);  // the contact section, laid out
    // Taken before any field is changed, in scene coordinates, as the baseline for the later check
    // that warnings appearing above do not push the field down.
    const qreal fromFieldTop = qobject_cast<QQuickItem*>(find("contactFromField"))->mapToScene({0, 0}).y();
    rules->setProperty("projectName", "Fernhill Pottery!");
    rules->setProperty("contactFrom", "Website <hello>");
    // The form flag was just added and no recipient is set yet, so the warning must show; it has
    // to go once contactTo is filled in.
    EXPECT_TRUE(find("recipientWarning")->property("visible").toBool());
    rules->setProperty("contactTo", "ana@example.com, tom@example.comFernhill <hello@fernhill.example>");
    snapshot("deploy-stage-checks");
    EXPECT_TRUE(find("nameHint")->property("visible").toBool());
    EXPECT_FALSE(find("liveAddress")->property("visible").toBool());
    EXPECT_FALSE(find("recipientWarning")->property("visible").toBool());
    EXPECT_TRUE(find("contactToHint")->property("text").toString().contains("tom@example.comFernhill"));
    EXPECT_EQ(qobject_cast<QQuickItem*>(find("contactFromField"))->mapToScene({0, 0}).y(), fromFieldTop)
        << "the From field moved when the reason above it came";
    // Well formed but different from the saved "quiet-harbour-ceramics", so the view must explain
    // the rename and not reject the name.
    rules->setProperty("projectName", "fernhill-pottery");
    snapshot("deploy-stage-rename");
    EXPECT_TRUE(find("renameNote")->property("visible").toBool());
    EXPECT_EQ(textsWithGaps(), QStringList());
    rules->setProperty("projectName", "quiet-harbour-ceramics");

    // With every migration gone: the sidebar and the empty state.
    for (const Project& project : {crawled, estimated, rebuilding, fresh, deployed})
        bridge->deleteProject(QString::fromStdString(project.id.string()));
    // The deletions are requested one by one above; the empty state is only worth a picture once
    // the model's list has really emptied.
    ASSERT_TRUE(waitFor([&] { return model->projects().empty(); }));
    snapshot("empty-state");
}

// The views as the fixes left them: the crawl stage's limit row and resume button, a failed
// rebuild with "Try Again", the reasons beside disabled buttons, the duplicate-site warning,
// repeated names in the sidebar, the log panel and the undo message.
TEST_P(WindowTest, FixedViewsDrawWithoutQmlWarnings) {
    Project crawled = crawledProject();
    crawled.pagesOverLimit = 4;
    crawled = saveInDataHome(crawled);
    Project again = crawledProject();  // a second migration of the same site
    // A new id makes this a separate project, so the two differ in identity while sharing site and
    // display name.
    again.id = UUID::random();
    again.createdAt -= 24h * 20;
    // Without captures and built pages this copy reaches the "Crawl the site first" hint on the
    // estimate stage and the "Nothing to deploy yet" hint on the deploy stage.
    again.captures.clear();
    again.builtPages.clear();
    again = saveInDataHome(again);
    const Project rebuilding = saveInDataHome(rebuildingProject());
    const auto journal = CrawlJournal::location(ProjectStore::appDefault(), crawled.id);
    {
        // An interrupted crawl, written by hand. The block ends the journal object before open(),
        // so the writer is gone by the time the model starts.
        auto written = CrawlJournal::begin(journal, {crawled.sourceURL, crawled.pageLimit, std::nullopt,
                                                     CrawlFrontier(crawled.sourceURL, crawled.pageLimit)});
        written.append({crawled.captures[0].url, "/", crawled.captures[0]});
        // Only the first entry carries a capture, this one just an address, which is why the
        // resume button offers to keep 1 page and not 2.
        written.append({crawled.captures[1].url, std::nullopt, std::nullopt});
    }

    AppModel::Options options;
    options.readCredential = [](Keychain::Key) { return std::optional<std::string>(); };
    open(std::move(options));
    // Fails at once on purpose: a rebuild that ended in an error is what brings up the retry
    // button checked near the end.
    model->runJob({RebuildFlow::title, [](JobContext&) { throw AppError("Claude declined to write the design."); },
                   rebuilding.id});
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }));
    // Dismissed before the window exists, so no alert covers the pictures that follow.
    model->dismissError();
    model->setBuildStatus(rebuilding.id, {{"design", BuildStatus::failed("Claude declined to write the design.")}});
    model->setEstimate(rebuilding.id, EstimateInfo{});
    model->setStage(rebuilding.id, Stage::rebuild);

    window = loadContentView();
    ASSERT_TRUE(window);
    window->show();
    ASSERT_TRUE(waitFor([&] { return window->isExposed(); }));

    select(crawled);
    EXPECT_EQ(find("resumeCrawlButton")->property("text").toString(), "Resume Crawl (keeps 1 page)");
    snapshot("fix-crawl");
    select(again);
    model->setStage(again.id, Stage::estimate);
    EXPECT_EQ(find("estimateHint")->property("text").toString(),
              "Crawl the site first: there are no captured pages to estimate.");
    EXPECT_FALSE(find("estimateButton")->property("enabled").toBool());
    bridge->setLogShown(true);
    model->appendLog(again.id, "Crawling site");
    model->appendLog(again.id, "Error: No pages could be captured from https://www.harbour-bakery.com/.");
    snapshot("fix-estimate");
    // The other migration of the site shows its own log, not this one's.
    model->appendLog(crawled.id, "Wrote the report to /home/ana/harbour-bakery-report.html");
    select(crawled);
    model->setStage(crawled.id, Stage::estimate);
    // Both migrations have log lines by now, so finding one text and missing the other shows that
    // the panel follows the selected project, even for two with the same site.
    EXPECT_TRUE(bridge->current()->logText().contains("Wrote the report"));
    EXPECT_FALSE(bridge->current()->logText().contains("No pages could be captured"));
    snapshot("fix-log-of-another-project");
    select(again);
    bridge->setLogShown(false);
    model->setStage(again.id, Stage::deploy);
    EXPECT_EQ(find("deployHint")->property("text").toString(), "Nothing to deploy yet: rebuild the site first (stage 3).");
    snapshot("fix-deploy");
    select(rebuilding);
    EXPECT_TRUE(find("retryRebuildButton")->property("visible").toBool());
    snapshot("fix-rebuild");

    QMetaObject::invokeMethod(window, "openNewMigration");
    find("newProjectSheet")->property("form").value<QObject*>()->setProperty("urlText", "harbour-bakery.com");
    EXPECT_TRUE(find("duplicateWarning")->property("visible").toBool());
    snapshot("fix-new-migration");
    QMetaObject::invokeMethod(find("newProjectSheet"), "close");

    bridge->deleteProject(QString::fromStdString(rebuilding.id.string()));
    // Taken between the deletion and its undoing, while the undo message can still be on screen.
    snapshot("fix-sidebar");
    bridge->undoDelete();
}

// An economy rebuild of 200 pages, 145 of them processed (2 failed), found by the watch's
// first look when the app starts.
TEST_P(WindowTest, TheRebuildStageShowsAPendingBatchWithItsActions) {
    FakeAnthropicAPI api;
    AppModel::Options options;
    // The key is copied into the lambda, and every other credential reads as absent. The model and
    // the client made below use these same options.
    options.readCredential = [key = api.apiKey()](Keychain::Key which) -> std::optional<std::string> {
        if (which == Keychain::Key::anthropicAPIKey) return key;
        return std::nullopt;
    };
    // Sends the requests to the local fake and not to the real service; it must be set before
    // makeClient and open use the options.
    options.anthropicBaseURL = api.baseURL();

    Project project = rebuildingProject();
    project.displayName = "tidewater-pottery.com";
    // Set before the batch is created, so that the fake stamps it as two hours old.
    api.setNow(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 2h);
    const ClaudeClient client = ClaudeFlows::makeClient(options);
    const BatchClient batches(client);
    std::vector<BatchRequest> requests;
    PendingBatch pending;
    for (int i = 0; i < 200; ++i) {
        const std::string path = "/collection/piece-" + std::to_string(i);
        // The custom id ties a request to its pending page: "page-7" stands for
        // "/collection/piece-7" on both sides.
        const std::string customID = "page-" + std::to_string(i);
        requests.push_back({customID, batches.params({JSONValue::object({{"type", "text"}, {"text", "Rebuild"}})},
                                                          {JSONValue::object({{"role", "user"}, {"content", path}})},
                                                          std::nullopt, 100)});
        pending.pages.push_back({customID, path, "hash-" + std::to_string(i)});
    }
    api.setBatchOutcomes([](const std::string& id) {
        // Both failing ids lie among the first 145, so the processed part splits into 143 done and
        // 2 failed, the numbers the progress line must show.
        return id == "page-7" || id == "page-40" ? FakeAnthropicAPI::BatchOutcome::errored
                                                 : FakeAnthropicAPI::BatchOutcome::succeeded;
    });
    const MessageBatch sent = batches.create(requests, {});
    ASSERT_EQ(api.processBatches(145), 145u);
    // Id and times come from the fake's own answer, so the saved record points to a batch that the
    // fake knows. It is saved before open(), ready for the first look.
    pending.id = sent.id;
    pending.createdAt = sent.createdAt;
    pending.expiresAt = sent.expiresAt;
    project.pendingBatches = {pending};
    saveInDataHome(project);

    open(std::move(options));
    model->setStage(project.id, Stage::rebuild);
    window = loadContentView();
    ASSERT_TRUE(window);
    window->show();
    ASSERT_TRUE(waitFor([&] { return window->isExposed(); }));
    select(project);
    ASSERT_TRUE(waitFor([&] {
        // The line may not exist until the first look has finished, hence the null check. Only the
        // start is compared, as the text after "started " depends on the clock.
        auto* line = find("batchProgress");
        return line && line->property("text").toString().startsWith("Economy rebuild: 143 of 200 pages done, 2 failed; "
                                                                     "started ");
    })) << find("batchProgress")->property("text").toString().toStdString();
    // The progress line can appear while the look is still running as a job; the buttons are
    // checked once it is over.
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }));
    snapshot("rebuild-stage-batch");
    EXPECT_EQ(textsWithGaps(), QStringList());
    EXPECT_TRUE(find("checkBatchButton")->property("enabled").toBool());
    EXPECT_TRUE(find("cancelBatchButton")->property("enabled").toBool());
    EXPECT_EQ(model->find(project.id)->pendingBatches.size(), 1u) << "a look takes nothing in before the end";
}

// Two values, so each test above runs twice, once for each scheme.
INSTANTIATE_TEST_SUITE_P(Schemes, WindowTest, ::testing::Values(Scheme::light, Scheme::dark), schemeName);

}  // namespace
}  // namespace mossferry
