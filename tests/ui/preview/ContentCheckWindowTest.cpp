// The content check as the user sees it, on a real display (Xvfb in CI) with the software
// renderer: a rebuilt project whose pages kept more or less of the original's text, its
// preview stage with the badges (text kept, phone weight) sorted worst first and the missing passages of one page, a
// click that fills the revise box, and the deploy view's warnings (text lost, links to pages
// that were not migrated, pages the audit found worse than their originals), in the light palette and in a dark one. Each view is photographed into the test's output folder; any QML warning
// fails the test.

#include <QGuiApplication>
#include <QNetworkProxy>
#include <QPalette>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <filesystem>

#include "app/flows/SiteAssembly.h"
#include "desktop/DesktopStyle.h"
#include "fakes/LoopbackServer.h"
#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Plain HTTP, so that the proxy sees the requests themselves.
const std::string site = "http://www.harbour-bakery.com";

/// Distinct sentences, so that each dropped one is missed on its own.
const std::vector<std::string> sentences = {
    "We bake every loaf by hand in our harbour-side kitchen.",
    "The ovens are lit at four each morning, long before the first ferry.",
    "Our sourdough rises for thirty hours with a starter from 1910.",
    "Seeded rye costs \u00A34.80 and a spelt tin loaf \u00A35.20.",
    "Cardamom buns come out of the oven at eight and are gone by ten.",
    "We mill our own rye from grain grown twelve miles up the coast.",
    "Wholesale orders for caf\u00E9s are taken until noon the day before.",
    "Gluten-free loaves are baked on Tuesdays in a separate oven.",
    "Our flour comes from a water mill that has turned since 1780.",
    "Birthday cakes need three days' notice and a deposit of \u00A310.",
    "The caf\u00E9 seats twenty inside and twelve on the quay.",
    "Dogs are welcome on the terrace, with water bowls by the door.",
    "Mara started the bakery after twenty years at sea as a ship's cook.",
    "Tom runs the ovens and still tastes every batch of dough himself.",
    "Ines looks after the caf\u00E9 and writes the specials board each day.",
    "Every Saturday we run a bread class for up to eight people.",
    "Leftover bread goes to the harbour food bank each evening.",
    "We are closed on Mondays and from Christmas Eve to New Year.",
    "Parking is free behind the fish market after six in the evening.",
    "Gift cards can be bought at the counter in any amount.",
};

struct PageText {
    std::string path;
    std::string title;
    std::size_t first, count;  // the page's sentences
    std::size_t dropped;       // how many of its last sentences the rebuild lost
};

const std::vector<PageText> pages = {
    {"/", "Harbour Bakery \u2014 Fresh bread every morning", 0, 5, 0},
    {"/about", "About us", 0, 20, 1},
    {"/contact", "Contact", 16, 4, 0},
    {"/journal", "Journal", 5, 5, 2},
    {"/menu", "Caf\u00E9 menu", 1, 7, 2},
    {"/team", "Our team", 10, 7, 1},
};

std::string paragraphs(const PageText& page, std::size_t dropped) {
    std::string html;
    for (std::size_t i = page.first; i < page.first + page.count - dropped; ++i) html += "<p>" + sentences[i] + "</p>";
    return html;
}

std::string original(const PageText& page) { return "<h1>" + page.title + "</h1>" + paragraphs(page, 0); }

/// The builder's pages as the original pane loads them, through the application's proxy.
class OriginalSite {
public:
    OriginalSite()
        : server_([](httplib::Server& server) {
              LoopbackServer::prepareForBrowser(server);
              server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
                  response.set_content(page(request.target), "text/html; charset=utf-8");
                  return httplib::Server::HandlerResponse::Handled;
              });
          }) {}
    int port() const { return server_.port(); }

private:
    static std::string page(const std::string& target) {
        for (const auto& text : pages) {
            if (target != site + text.path) continue;
            return "<!doctype html><html><head><title>" + text.title +
                   "</title><style>body{font:17px Georgia,serif;margin:0;background:#f6f1e7;color:#3b2f24}"
                   "header{background:#3b2f24;color:#f6f1e7;padding:14px 28px;letter-spacing:.2em}"
                   "main{padding:12px 28px}h1{font-weight:normal}</style></head><body><header>HARBOUR BAKERY"
                   "</header><main>" + original(text) + "</main></body></html>";
        }
        return "<!doctype html><title>Not found</title>";
    }

    LoopbackServer server_;
};

Project rebuiltProject() {
    Project project = Project::fromSourceURL(test::url(site));
    project.displayName = "harbour-bakery.com";
    project.pagesProjectName = "harbour-bakery";
    project.platform = SitePlatform::squarespace;
    project.createdAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 24h;
    project.design = DesignSystem{
        .css = "body{font-family:system-ui,sans-serif;margin:0;color:#1f2a33}header,footer{padding:14px 28px;"
               "background:#1f4e5f;color:#fff}main{max-width:40rem;margin:auto;padding:8px 20px}h1{color:#1f4e5f}",
        // Two of its links lead to pages beyond the page limit.
        .headerHTML = "<header><strong>Harbour Bakery</strong> <nav><a href=\"/menu\">Menu</a> "
                      "<a href=\"/shop\">Shop</a> <a href=\"/events\">Events</a></nav></header>",
        .footerHTML = "<footer>Baked on the quay since 1910</footer>",
        .headHTML = "",
        .notes = ""};
    for (const auto& text : pages) {
        auto capture = test::pageCapture(site + text.path, text.path);
        capture.title = text.title;
        capture.reducedHTML = original(text);
        project.captures.push_back(capture);
        BuiltPage& built = project.builtPages[text.path];
        built.path = text.path;
        built.title = text.title;
        built.bodyHTML = "<main><h1>" + text.title + "</h1>" + paragraphs(text, text.dropped) + "</main>";
        built.sourceHash = capture.contentHash();
    }
    // Audited: /menu got heavier and slower on a phone, /contact gained an unlabelled field.
    for (auto& capture : project.captures) {
        PageAudit audit;
        audit.captureHash = capture.contentHash();
        audit.rebuiltHash = project.builtPages[capture.path].contentHash();
        audit.phone.original.costs["document"] = {40'000, 1};
        audit.phone.rebuilt.costs["document"] = {capture.path == "/menu" ? 52'000 : 9'000, 1};
        audit.phone.original.lcpMilliseconds = 2'000;
        audit.phone.rebuilt.lcpMilliseconds = capture.path == "/menu" ? 2'600 : 900;
        if (capture.path == "/contact") audit.phone.rebuilt.findings = {{"label", "critical", {"#email"}}};
        capture.audit = audit;
    }
    return project;
}

class ContentCheckWindowTest : public test::UiFixture {
protected:
    fs::path output = fs::path(MOSSFERRY_UI_OUTPUT) / "report";
    std::optional<OriginalSite> originals;
    QPalette lightPalette = QGuiApplication::palette();
    QQuickWindow* window = nullptr;

    void SetUp() override {
        UiFixture::SetUp();
        fs::create_directories(output);
        originals.emplace();
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", quint16(originals->port())));
    }

    void TearDown() override {
        UiFixture::TearDown();
        QGuiApplication::setPalette(lightPalette);
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    }

    QQuickItem* item(const char* name) { return qobject_cast<QQuickItem*>(find(name)); }

    void click(const char* name) {
        QQuickItem* target = nullptr;
        ASSERT_TRUE(waitFor([&] {
            target = item(name);
            return target && target->isVisible() && target->isEnabled() && target->width() > 0;
        })) << name << " is not there to click";
        pump(150ms);
        const QPointF middle = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, middle.toPoint());
        pump(50ms);
    }

    /// Waits for a pane's page to be loaded with a title that holds `text`.
    bool paneShows(const char* pane, const QString& text) {
        return waitFor([&] {
            auto* web = find(pane);
            QObject* view = web ? web->property("view").value<QObject*>() : nullptr;
            return view && !view->property("loading").toBool() && view->property("title").toString().contains(text);
        });
    }

    void snapshot(const std::string& name) {
        pump(500ms);
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull()) << name;
        const auto file = output / (name + ".png");
        ASSERT_TRUE(image.save(QString::fromStdString(file.string()))) << file;
        RecordProperty(name, file.string());
    }

    /// The preview stage on /menu, worst first, then the deploy view, photographed as `theme`.
    void photograph(const Project& project, const std::string& theme) {
        model->setStage(project.id, Stage::preview);
        ASSERT_TRUE(waitFor([&] { return find("previewRules"); }));
        find("previewRules")->setProperty("selectedPath", "/menu");
        find("previewRules")->setProperty("worstFirst", true);
        QTest::mouseMove(window, QPoint(120, 400));  // no tooltip over the panel
        ASSERT_TRUE(paneShows("rebuiltPaneWeb", QString::fromUtf8("Caf\u00E9 menu")));
        ASSERT_TRUE(paneShows("originalPaneWeb", QString::fromUtf8("Caf\u00E9 menu")));
        snapshot("report-badges-" + theme);
        model->setStage(project.id, Stage::deploy);
        ASSERT_TRUE(waitFor([&] { return item("contentWarning") && item("contentWarning")->isVisible(); }));
        ASSERT_TRUE(waitFor([&] { return item("unmigratedWarning") && item("unmigratedWarning")->isVisible(); }));
        ASSERT_TRUE(waitFor([&] { return item("auditWarning") && item("auditWarning")->isVisible(); }));
        snapshot("report-deploy-warning-" + theme);
    }
};

TEST_F(ContentCheckWindowTest, BadgesMissingTextAndDeployWarningInLightAndDark) {
    const Project project = rebuiltProject();
    AppModel::Options options = UiFixture::options();
    open(options);
    SiteAssembly::write(project, {}, model->store());
    model->save(project);
    window = loadContentView();
    ASSERT_TRUE(window);
    window->resize(1360, 880);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    model->select(project.id);
    model->setStage(project.id, Stage::preview);

    // The check of the chosen project comes from the background; the badges follow.
    ASSERT_TRUE(waitFor([&] { return bridge->current()->report() && item("badge:/menu"); }));
    const MigrationReport report = *bridge->current()->report();
    std::vector<std::string> worstFirst;
    for (const auto& page : report.pages) worstFirst.push_back(page.path);
    ASSERT_EQ(worstFirst, (std::vector<std::string>{"/journal", "/menu", "/team", "/about", "/", "/contact"}));
    const PageReport& menu = report.pages[1];
    EXPECT_EQ(item("badge:/menu")->property("text").toString().toStdString(), MigrationReport::percent(*menu.textKept));
    EXPECT_EQ(item("badge:/menu")->property("level").toString(), "bad");
    EXPECT_EQ(item("badge:/about")->property("level").toString(), "warning");
    EXPECT_EQ(item("badge:/")->property("text").toString(), "100%");
    EXPECT_EQ(item("badge:/")->property("level").toString(), "good");
    // The audit's second badge: the phone weight beside the original's.
    EXPECT_EQ(item("weightBadge:/menu")->property("text").toString(), QString::fromUtf8("1.30\u00D7"));
    EXPECT_EQ(item("weightBadge:/menu")->property("level").toString(), "bad");
    EXPECT_EQ(item("weightBadge:/about")->property("level").toString(), "good");
    click("page:/menu");
    click("worstFirstBox");
    EXPECT_TRUE(find("missingTitle")->property("text").toString().startsWith("Missing from /menu ("));
    // The current page follows its row to second place.
    EXPECT_EQ(find("pageList")->property("currentIndex").toInt(), 1);
    click("restoreButton0");
    EXPECT_EQ(find("instructionField")->property("text").toString().toStdString(),
              "Restore this text that the original had: \u201C" + menu.missingText.at(0) + "\u201D.");
    // A long request: the box grows and wraps to show all of it.
    const qreal oneLine = item("instructionField")->height();
    const QString restore = find("instructionField")->property("text").toString();
    find("previewRules")->setProperty("instruction", restore + " " + restore + " " + restore + " " + restore);
    EXPECT_GT(find("instructionField")->property("lineCount").toInt(), 1);
    EXPECT_TRUE(waitFor([&] { return item("instructionField")->height() > oneLine; })) << oneLine;
    EXPECT_GE(item("instructionField")->height(), find("instructionField")->property("contentHeight").toReal());
    snapshot("preview-long-request-light");
    find("previewRules")->setProperty("instruction", restore);
    // "Report…" asks where to save, offering the project's name.
    click("reportButton");
    QPointer<QObject> dialog;
    ASSERT_TRUE(waitFor([&] {
        dialog = find("reportDialog");
        return dialog && dialog->property("visible").toBool();
    }));
    EXPECT_EQ(dialog->property("selectedFile").toUrl().fileName(), "harbour-bakery-content-check.html");
    snapshot("report-save-dialog-light");
    QMetaObject::invokeMethod(dialog, "reject");
    // Made for this one answer, it goes once answered.
    ASSERT_TRUE(waitFor([&] { return !dialog; }));
    photograph(project, "light");
    EXPECT_EQ(find("contentWarning")->property("text").toString(),
              "3 pages lost text in the rebuild: /journal, /menu, /team. Revise them or deploy anyway.");
    EXPECT_EQ(find("unmigratedWarning")->property("text").toString(),
              "2 pages that were not migrated are linked 12 times; raise the page limit and resume the crawl, or "
              "deploy anyway.");
    const auto top = [&](const char* name) { return item(name)->mapToScene(QPointF(0, 0)).y(); };
    EXPECT_EQ(find("auditWarning")->property("text").toString(),
              QString::fromUtf8("The audit found pages that do worse than their originals \u2014 heavier on a phone: "
                                "/menu; slower to show (LCP): /menu; more accessibility issues: /contact. Revise them "
                                "on the preview stage, or deploy anyway."));
    EXPECT_LT(top("auditWarning"), top("deployToCloudflareButton"));
    // Warnings only: the deploy button stays where it is, below them, its state its own.
    EXPECT_TRUE(item("deployToCloudflareButton")->isVisible());
    EXPECT_LT(top("unmigratedWarning"), top("deployToCloudflareButton"));

    QGuiApplication::setPalette(DesktopStyle::darkPalette());
    photograph(project, "dark");
}

}  // namespace
}  // namespace mossferry
