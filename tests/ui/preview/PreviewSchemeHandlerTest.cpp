// The "sitepreview" scheme as a real web view sees it: the preview pane loads addresses under
// the scheme and the handler answers them from a site folder on disk. Runs on X (Xvfb) with
// Qt WebEngine.

#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include "core/site/PreviewResponder.h"
#include "core/site/SiteHeaders.h"
#include "support/HostRoutingCases.h"
#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A window with one preview pane that counts finished loads and evaluates scripts in the page.
constexpr const char* harness = R"(
import QtQuick
import Mossferry
Window {
    id: root
    width: 640; height: 480; visible: true
    property alias pane: pane
    property int loads: 0
    property int results: 0
    property var result
    WebView {
        id: pane
        anchors.fill: parent
    }
    Connections {
        target: pane.view
        function onLoadingChanged(info) { if (!pane.view.loading) root.loads++ }
    }
    function evaluate(script) {
        pane.view.runJavaScript(script, function(value) { root.result = value; root.results++ })
    }
}
)";

// What the page shows: its content type, its text, and the colour the site's stylesheet gave it.
constexpr const char* readPage = R"(JSON.stringify({
    type: document.contentType,
    text: (document.body ? document.body.innerText : document.documentElement.textContent).trim(),
    color: document.body ? getComputedStyle(document.body).color : "",
    ran: document.body ? (document.body.dataset.ran || "") + (document.body.dataset.inline || "") : ""
}))";

struct Shown {
    QString type;
    QString text;
    QString color;
    QString ran;
};

class PreviewWindowTest : public test::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        const std::string home = "<html><head><link rel=stylesheet href=\"/site.css\"><script src=\"/site.js\" defer>"
                                 "</script></head><body>Home</body></html>";
        // The site's own policy, which each page gets as a meta element.
        test::writeFile(site / "_headers", SiteHeaders::render(std::map<std::string, std::string>{{"index.html", home}}, std::nullopt));
        test::writeFile(site / "index.html", home);
        test::writeFile(site / "site.js", "document.body.dataset.ran = 'yes';");
        test::writeFile(site / "about-us.html", "<body>About us</body>");
        test::writeFile(site / "team" / "index.html", "<body>Our team</body>");
        // Generated pages declare their encoding; the scheme answers "text/html" as the host does.
        test::writeFile(site / "о-нас.html", "<meta charset=\"utf-8\"><body>О нас</body>");
        test::writeFile(site / "site.css", "body { color: rgb(255, 0, 0) }");
        test::writeFile(site / "my notes.txt", "spaced notes");
        test::writeFile(site / "404.html", "<body>Lost page</body>");
        test::writeFile(dir.path() / "secret.txt", "top secret");
        test::writeFile(bare / "index.html", "<body>Bare home</body>");

        qmlEngine = std::make_unique<QQmlEngine>();
        // Where the app's module lives; Qt 6.4 does not look there by itself.
        qmlEngine->addImportPath("qrc:/qt/qml");
        QQmlComponent component(qmlEngine.get());
        component.setData(harness, QUrl("qrc:/preview-test/Harness.qml"));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        pane = window->property("pane").value<QObject*>();
        ASSERT_TRUE(pane);
    }

    void TearDown() override {
        window.reset();
        qmlEngine.reset();
        UiFixture::TearDown();
    }

    int loads() const { return window->property("loads").toInt(); }

    /// Sets one of the pane's properties and waits for the load it starts.
    void setAndWait(const char* property, const QVariant& value) {
        const int before = loads();
        pane->setProperty(property, value);
        ASSERT_TRUE(waitFor([&] { return loads() > before; }, 30s)) << "no load after setting " << property;
    }

    /// Navigates from inside the page, so that the address is exactly what a link would hold.
    void followLink(const char* path) {
        const int before = loads();
        const QString script = QString("location.href = 'sitepreview://site%1'").arg(path);
        QMetaObject::invokeMethod(window.get(), "evaluate", Q_ARG(QVariant, script));
        ASSERT_TRUE(waitFor([&] { return loads() > before; }, 30s)) << "no load after following " << path;
    }

    Shown shown() {
        const int before = window->property("results").toInt();
        QMetaObject::invokeMethod(window.get(), "evaluate", Q_ARG(QVariant, QString(readPage)));
        EXPECT_TRUE(waitFor([&] { return window->property("results").toInt() > before; }, 30s));
        const auto page = QJsonDocument::fromJson(window->property("result").toString().toUtf8()).object();
        return {page["type"].toString(), page["text"].toString(), page["color"].toString(), page["ran"].toString()};
    }

    fs::path site = dir.path() / "site";
    fs::path bare = dir.path() / "bare";
    std::unique_ptr<QQmlEngine> qmlEngine;
    std::unique_ptr<QQuickWindow> window;
    QObject* pane = nullptr;
};

TEST_F(PreviewWindowTest, PreviewSchemeServesTheSiteFolderLikeTheStaticHost) {
    pane->setProperty("siteRoot", QString::fromStdString(site.string()));
    struct Case {
        const char* address;
        const char* type;
        const char* text;
    };
    const Case cases[] = {
        {"sitepreview://site/", "text/html", "Home"},
        {"sitepreview://site/about-us", "text/html", "About us"},
        {"sitepreview://site/about-us/", "text/html", "About us"},  // the host's redirect, followed
        {"sitepreview://site/about-us.html", "text/html", "About us"},
        {"sitepreview://site/team", "text/html", "Our team"},
        {"sitepreview://site/site.css", "text/css", "body { color: rgb(255, 0, 0) }"},
        {"sitepreview://site/my%20notes.txt", "text/plain", "spaced notes"},
        {"sitepreview://site/%D0%BE-%D0%BD%D0%B0%D1%81", "text/html", "О нас"},
        {"sitepreview://site/%25D0%25BE-%25D0%25BD%25D0%25B0%25D1%2581/", "text/html", "Lost page"},
        // The host cannot send its own redirect to an address that is not ASCII, nor can the preview.
        {"sitepreview://site/%D0%BE-%D0%BD%D0%B0%D1%81/", "text/plain", "Server error"},
        {"sitepreview://site/missing/", "text/html", "Lost page"},
        {"sitepreview://site/missing.png", "text/html", "Lost page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        setAndWait("url", QUrl(c.address));
        const Shown page = shown();
        EXPECT_EQ(page.type, c.type);
        EXPECT_EQ(page.text, c.text);
    }
    EXPECT_TRUE(qmlMessages().isEmpty()) << qmlMessages().join("\n").toStdString();
}

// Links inside a page reach the handler as the page wrote them, encoded dots and slashes
// included; none of them may leave the site folder.
TEST_F(PreviewWindowTest, PreviewNeverServesAFileOutsideTheSiteFolder) {
    pane->setProperty("siteRoot", QString::fromStdString(site.string()));
    setAndWait("url", QUrl("sitepreview://site/about-us"));
    for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt", "/%2e%2e%2fsecret.txt",
                             "/about-us/..%2f..%2fsecret.txt", "/%2E%2E%5Csecret.txt", "/about-us/%2e%2e/%2e%2e/secret.txt"}) {
        SCOPED_TRACE(path);
        followLink(path);
        EXPECT_EQ(shown().text, "Lost page");
    }
}

// A page in another script is loaded at its preview address and by links written either way.
TEST_F(PreviewWindowTest, PreviewServesPagesWhoseAddressesAreInOtherScripts) {
    pane->setProperty("siteRoot", QString::fromStdString(site.string()));
    setAndWait("url", QUrl(QString::fromStdString(PreviewResponder::previewAddress("/о-нас"))));
    EXPECT_EQ(shown().text, "О нас");
    for (const char* path : {"/о-нас", "/%D0%BE-%D0%BD%D0%B0%D1%81"}) {
        SCOPED_TRACE(path);
        followLink("/about-us");
        followLink(path);
        EXPECT_EQ(shown().text, "О нас");
    }
    followLink("/%D0%BE-%D0%BD%D0%B0%D1%81/..%2f..%2fsecret.txt");
    EXPECT_EQ(shown().text, "Lost page");
}

TEST_F(PreviewWindowTest, PreviewPagesLoadTheirStylesheetAndScriptThroughTheSchemeUnderTheSitesPolicy) {
    pane->setProperty("siteRoot", QString::fromStdString(site.string()));
    setAndWait("url", QUrl("sitepreview://site/"));
    const Shown page = shown();
    EXPECT_EQ(page.color, "rgb(255, 0, 0)");
    EXPECT_EQ(page.ran, "yes");
    // A script the policy does not allow (a page changed after the policy was made) does not run.
    test::writeFile(site / "late.html", "<html><head></head><body>Late<script>document.body.dataset.inline = 'ran';"
                                        "</script></body></html>");
    setAndWait("url", QUrl("sitepreview://site/late"));
    EXPECT_EQ(shown().ran, "");
    EXPECT_TRUE(takeMessages().join('\n').contains("Content Security Policy"));
}

// The table of the host's routing, as the pane shows it: each page answered, redirects
// followed to the page they lead to.
TEST_F(PreviewWindowTest, PreviewSchemeAnswersTheTableOfTheHostsRouting) {
    const fs::path routing = dir.path() / "routing";
    test::HostRoutingCases::write(routing);
    pane->setProperty("siteRoot", QString::fromStdString(routing.string()));
    const auto& cases = test::HostRoutingCases::cases();
    const auto answerOf = [&](const std::string& target) {
        const auto found = std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.target == target; });
        return found == cases.end() ? nullptr : &*found;
    };
    for (const auto& c : cases) {
        const auto* final = c.location.empty() ? &c : answerOf(c.location);
        ASSERT_TRUE(final) << c.target << " leads to " << c.location << ", which the table does not answer";
        const bool page = final->file.ends_with(".html");
        if (!page && final->status != 500) continue;  // a file the pane shows as it is
        SCOPED_TRACE(c.target);
        setAndWait("url", QUrl(QString::fromStdString("sitepreview://site" + c.target)));
        EXPECT_EQ(shown().text.toStdString(),
                  page ? test::HostRoutingCases::shownText(final->file) : std::string(PreviewResponder::serverErrorText));
    }
}

// The host takes a site without a 404 page for a single-page app: its home page answers.
TEST_F(PreviewWindowTest, PreviewWithoutA404PageAnswersWithTheHomePage) {
    pane->setProperty("siteRoot", QString::fromStdString(bare.string()));
    setAndWait("url", QUrl("sitepreview://site/"));
    EXPECT_EQ(shown().text, "Bare home");
    for (const char* address : {"sitepreview://site/missing/", "sitepreview://site/gone.png"}) {
        SCOPED_TRACE(address);
        setAndWait("url", QUrl(address));
        EXPECT_EQ(shown().text, "Bare home");
    }
    // Another site folder under the same address is another page.
    setAndWait("siteRoot", QString::fromStdString(site.string()));
    EXPECT_EQ(shown().text, "Lost page");
}

TEST_F(PreviewWindowTest, PreviewReloadsARevisedPageOnlyWhenTheTokenChanges) {
    pane->setProperty("siteRoot", QString::fromStdString(site.string()));
    setAndWait("url", QUrl("sitepreview://site/about-us"));
    ASSERT_EQ(shown().text, "About us");

    test::writeFile(site / "about-us.html", "<body>About us, revised</body>");
    const int before = loads();
    pane->setProperty("url", QUrl("sitepreview://site/about-us"));
    pump(500ms);
    EXPECT_EQ(loads(), before) << "an unchanged address and token reloaded the page";
    EXPECT_EQ(shown().text, "About us");

    setAndWait("reloadToken", 1.0);
    EXPECT_EQ(shown().text, "About us, revised");
}

}  // namespace
}  // namespace mossferry
