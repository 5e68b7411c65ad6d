// The main window for people who use a screen reader or only the keyboard, on a real display
// (Xvfb in CI) with real key and mouse events from xdotool: every control a user acts on has
// an accessible name and role, the accessible "Press" action does what a click does, Tab
// visits the controls in the order they are laid out, Space and Enter act on them, and
// closing a menu with Esc leaves the window's shortcuts working. The preview stage and the
// export confirmation are photographed in the dark scheme.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/project/ProjectStore.h"
#include "desktop/DesktopStyle.h"
#include "desktop/ThemeColors.h"
#include "fakes/LoopbackServer.h"
#include "ui/desktop/FakeDesktopPortal.h"
#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// xdotool's path on PATH; empty when it is not installed.
std::string xdotool() {
    const std::string path = qEnvironmentVariable("PATH").toStdString();
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const auto candidate = fs::path(path.substr(start, end - start)) / "xdotool";
        if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

/// Roles a user acts on (or edits); any item with one, or that takes focus, is a control.
bool actedOn(QAccessible::Role role) {
    switch (role) {
    case QAccessible::PushButton: case QAccessible::CheckBox: case QAccessible::RadioButton:
    case QAccessible::ComboBox: case QAccessible::SpinBox: case QAccessible::EditableText:
    case QAccessible::PageTab: case QAccessible::ListItem: case QAccessible::MenuItem:
    case QAccessible::Link: case QAccessible::Slider: case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown: case QAccessible::List: case QAccessible::Table:
        return true;
    default:
        return false;
    }
}

/// One control as assistive technology sees it.
struct Control {
    QString objectName;
    QString className;
    QAccessible::Role role;
    QString name;
    QString text;  // what it shows, to tell which it is
    bool password;
};

std::string describe(const Control& control) {
    return (control.className + " '" + control.objectName + "' (" + control.text + ") role " + QString::number(control.role) +
            " name '" + control.name + "'").toStdString();
}

/// Every shown control under `root` in the accessible tree, as a screen reader walks it. A web
/// pane's page is the site's own and is not walked.
void collectControls(QAccessibleInterface* node, QList<Control>& found, int depth = 0) {
    if (!node || !node->isValid() || depth > 200 || node->state().invisible) return;
    QObject* object = node->object();
    if (object && object->inherits("QQuickWebEngineView")) return;
    // A scroll bar is worked through the view it scrolls, which has the name; a text in a
    // table's row is read as part of the row.
    const bool control = node->role() != QAccessible::ScrollBar && node->role() != QAccessible::StaticText &&
                         (actedOn(node->role()) || node->state().focusable);
    if (control)
        found << Control{object ? object->objectName() : QString(),
                         object ? QString::fromLatin1(object->metaObject()->className()) : QString(),
                         node->role(), node->text(QAccessible::Name),
                         object ? object->property("text").toString().left(40) : QString(),
                         bool(node->state().passwordEdit)};
    for (int i = 0; i < node->childCount(); ++i) collectControls(node->child(i), found, depth + 1);
}

/// Where a tab stop is, for comparing with the layout.
struct Stop {
    QString label;
    int region;  // 0 the toolbar, 1 the sidebar, 2 the selected migration
    QRectF rect;
};

/// Whether `b` comes after `a` when the window is read: by region, then row by row, and from
/// left to right within a row.
bool readsAfter(const Stop& a, const Stop& b) {
    if (a.region != b.region) return b.region > a.region;
    const qreal overlap = std::min(a.rect.bottom(), b.rect.bottom()) - std::max(a.rect.top(), b.rect.top());
    const bool sameRow = overlap > 0.5 * std::min(a.rect.height(), b.rect.height());
    return sameRow ? b.rect.left() > a.rect.left() : b.rect.center().y() > a.rect.center().y();
}

class KeyboardWindowTest : public test::UiFixture {
protected:
    QQuickWindow* window = nullptr;
    std::string typist = xdotool();
    test::FakeDesktopPortal portal{2};
    // The original site, on loopback, for the preview's left pane.
    LoopbackServer site{[](httplib::Server& server) {
        LoopbackServer::prepareForBrowser(server);
        server.Get(R"(/.*)", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content("<html><body style='font-family:serif'><h1>Harbour Bakery</h1><p>Original " +
                                     request.path + "</p></body></html>",
                                 "text/html");
        });
    }};

    void SetUp() override {
        UiFixture::SetUp();
        ASSERT_FALSE(qgetenv("DISPLAY").isEmpty()) << "the window tests need an X display (xvfb-run)";
        ASSERT_FALSE(typist.empty()) << "xdotool is not installed (scripts/setup.sh installs it)";
        ASSERT_TRUE(portal.registered());
    }

    void TearDown() override {
        UiFixture::TearDown();
        switchScheme(false);
    }

    void switchScheme(bool dark) {
        ASSERT_TRUE(portal.switchTo(dark ? 1 : 2, [&] { return DesktopStyle::isDark(QGuiApplication::palette()) == dark; }));
    }

    /// A deployed project with two captured pages, both rebuilt into its site folder.
    Project saveProject(const std::string& name) {
        Project project = Project::fromSourceURL(test::url(site.baseURL() + "/"));
        project.displayName = name;
        project.createdAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        project.captures = {test::pageCapture(site.baseURL() + "/", "/"),
                            test::pageCapture(site.baseURL() + "/about", "/about")};
        project.builtPages["/"].path = "/";
        project.builtPages["/about"].path = "/about";
        project.pagesProjectName = "harbour-bakery";
        project.productionURL = test::url("https://harbour-bakery.pages.dev");
        project.lastDeploymentURL = test::url("https://3f2a9c1e.harbour-bakery.pages.dev");
        const ProjectStore store(dir.path() / "Projects");
        store.save(project);
        for (const std::string page : {"", "about/"}) {
            fs::create_directories(store.siteDirectory(project.id) / page);
            std::ofstream(store.siteDirectory(project.id) / page / "index.html")
                << "<!doctype html><html><body><h1>Harbour Bakery</h1><p>Rebuilt /" << page << "</p></body></html>";
        }
        return project;
    }

    void show() {
        window = loadContentView();
        ASSERT_TRUE(window);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // The pointer away from the window, so that nothing is marked by its hover.
        ASSERT_EQ(test::runProcess(typist, {"mousemove", "--sync", "1910", "1190"}).status, 0);
        const auto focused = test::runProcess(typist, {"windowfocus", "--sync", std::to_string(window->winId())});
        ASSERT_EQ(focused.status, 0) << focused.err;
        ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == window; }));
    }

    void select(const Project& project) {
        bridge->select(QString::fromStdString(project.id.string()));
        pump(200ms);
    }

    /// Presses keys on the X server, as the keyboard does ("Tab", "space", "ctrl+comma").
    void press(const std::string& keys) {
        const auto pressed = test::runProcess(typist, {"key", "--clearmodifiers", keys});
        ASSERT_EQ(pressed.status, 0) << pressed.err;
        pump(60ms);
    }

    /// Clicks the middle of `item` with the X server's pointer.
    void click(QQuickItem* item) {
        const QPoint middle = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        const auto clicked = test::runProcess(typist, {"mousemove", "--sync", std::to_string(middle.x()),
                                                       std::to_string(middle.y()), "click", "1"});
        ASSERT_EQ(clicked.status, 0) << clicked.err;
        pump(100ms);
    }

    /// Every shown control in `target`, with controls made as assistive technology being on
    /// makes them (a control set up before it came on gets its name when told).
    QList<Control> controls(QWindow* target) {
        QAccessible::setActive(true);
        pump(50ms);
        QList<Control> found;
        collectControls(QAccessible::queryAccessibleInterface(target), found);
        return found;
    }

    /// The tab stop that has the keyboard focus: the focus item or the control it is part of.
    QQuickItem* focusedControl() const {
        QQuickItem* item = window->activeFocusItem();
        for (QQuickItem* up = item; up; up = up->parentItem())
            if (up->activeFocusOnTab()) return up;
        return item;
    }

    Stop stopOf(QQuickItem* item) const {
        int region = 2;
        for (QQuickItem* up = item; up; up = up->parentItem()) {
            if (up->objectName() == "sidebar") region = 1;
            if (up == window->property("header").value<QQuickItem*>()) region = 0;
        }
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
        const QString name = accessible ? accessible->text(QAccessible::Name) : QString();
        return {QString::fromLatin1(item->metaObject()->className()) + " " + item->objectName() + " '" + name + "'", region,
                QRectF(item->mapToScene(QPointF(0, 0)), item->size())};
    }

    /// The tab stops from the first one on, once round the window.
    QList<QQuickItem*> tabCycle() {
        QList<QQuickItem*> stops;
        for (int i = 0; i < 80; ++i) {
            QQuickItem* before = focusedControl();
            press("Tab");
            waitFor([&] { return focusedControl() != before; }, 2s);
            QQuickItem* now = focusedControl();
            if (!now || (!stops.isEmpty() && now == stops.front())) break;
            stops << now;
        }
        return stops;
    }
};

TEST_F(KeyboardWindowTest, EveryControlHasAnAccessibleNameAndRole) {
    const Project empty = [&] {
        Project project = Project::fromSourceURL(test::url(site.baseURL() + "/fresh"));
        ProjectStore(dir.path() / "Projects").save(project);
        return project;
    }();
    const Project built = saveProject("harbour-bakery.com");
    open();
    model->appendLog(*model->selectedID(), "Crawling site");
    show();

    struct View {
        const char* what;
        std::function<void()> show;
    };
    const View views[] = {
        {"the empty crawl stage with its log", [&] { select(empty); }},
        {"the crawl stage", [&] { select(built); }},
        {"the estimate stage", [&] { model->setStage(built.id, Stage::estimate); }},
        {"the rebuild stage", [&] {
             model->setStage(built.id, Stage::rebuild);
             model->setBuildStatus(built.id, {{"design", BuildStatus::done()}, {"/", BuildStatus::running(120)}});
         }},
        {"the preview stage", [&] { model->setStage(built.id, Stage::preview); }},
        {"the deploy stage", [&] { model->setStage(built.id, Stage::deploy); }},
        {"the new-migration sheet", [&] { QMetaObject::invokeMethod(window, "openNewMigration"); }},
    };
    for (const View& view : views) {
        SCOPED_TRACE(view.what);
        view.show();
        pump(300ms);
        const QList<Control> found = controls(window);
        EXPECT_GE(found.size(), 5) << "the walk found too few controls to be the window's";
        for (const Control& control : found) {
            EXPECT_FALSE(control.name.trimmed().isEmpty()) << describe(control);
            EXPECT_NE(control.role, QAccessible::NoRole) << describe(control);
            EXPECT_NE(control.role, QAccessible::Client) << describe(control);
        }
    }
    QMetaObject::invokeMethod(find("newProjectSheet"), "close");

    QMetaObject::invokeMethod(window, "openSettings");
    auto* settings = qobject_cast<QQuickWindow*>(find("settingsView"));
    ASSERT_TRUE(settings);
    ASSERT_TRUE(waitFor([&] { return settings->isExposed(); }));
    for (const Control& control : controls(settings)) {
        // Qt withholds every text of a password field, its name too, from assistive
        // technology; its role and the label beside it are what a screen reader has.
        if (!control.password) {
            EXPECT_FALSE(control.name.trimmed().isEmpty()) << "settings: " << describe(control);
        }
        EXPECT_NE(control.role, QAccessible::NoRole) << "settings: " << describe(control);
    }
    settings->close();
}

TEST_F(KeyboardWindowTest, ThePressActionDoesWhatAClickDoes) {
    const Project first = saveProject("first.example");
    const Project second = saveProject("second.example");
    open();
    show();
    select(first);
    QAccessible::setActive(true);

    auto pressAction = [&](QObject* target) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(target);
        ASSERT_TRUE(accessible && accessible->actionInterface()) << target->objectName().toStdString();
        EXPECT_TRUE(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()))
            << target->objectName().toStdString();
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        pump(100ms);
    };
    // A sidebar row selects its migration.
    QObject* secondRow = nullptr;
    for (QObject* row : findAll("sidebarRow"))
        if (row->property("projectID").toString().toStdString() == second.id.string()) secondRow = row;
    ASSERT_TRUE(secondRow);
    pressAction(secondRow);
    EXPECT_EQ(model->selectedID(), second.id);

    // A stage button goes to its stage. The preview comes last: its web panes are left to
    // finish loading before they go.
    struct Case {
        const char* control;
        Stage stage;
    };
    for (const Case c : {Case{"stageButton1", Stage::estimate}, Case{"stageButton4", Stage::deploy},
                         Case{"stageButton2", Stage::rebuild}, Case{"stageButton0", Stage::crawl},
                         Case{"stageButton3", Stage::preview}}) {
        SCOPED_TRACE(c.control);
        pressAction(find(c.control));
        EXPECT_EQ(model->stage(second.id), c.stage);
    }
    auto* rebuilt = qobject_cast<QQuickItem*>(find("rebuiltPaneWeb"));
    ASSERT_TRUE(rebuilt);
    QObject* view = rebuilt->property("view").value<QObject*>();
    ASSERT_TRUE(waitFor([&] { return view && view->property("loadProgress").toInt() == 100; }, 30s));
}

TEST_F(KeyboardWindowTest, TabFollowsTheLayoutAndSpaceAndEnterAct) {
    const Project first = saveProject("first.example");
    const Project second = saveProject("second.example");
    open();
    model->setStage(first.id, Stage::deploy);
    show();
    select(first);

    const QList<QQuickItem*> cycle = tabCycle();
    QStringList order;
    for (QQuickItem* item : cycle) order << stopOf(item).label;
    const std::string seen = order.join(" → ").toStdString();
    for (int i = 1; i < cycle.size(); ++i)
        EXPECT_TRUE(readsAfter(stopOf(cycle[i - 1]), stopOf(cycle[i])))
            << stopOf(cycle[i]).label.toStdString() << " comes after " << stopOf(cycle[i - 1]).label.toStdString()
            << " in the tab order but not in the layout: " << seen;
    // Every control of the stage can be reached.
    for (const char* name : {"newMigrationButton", "sidebarRow", "stageButton0", "stageButton4", "projectNameField",
                             "productionLink", "deploymentLink"})
        EXPECT_TRUE(std::any_of(cycle.begin(), cycle.end(), [&](QQuickItem* item) { return item->objectName() == name; }))
            << name << " is not reached by Tab: " << seen;

    // Space on a stage button goes to that stage; Enter does too.
    auto tabTo = [&](const char* name) {
        for (int i = 0; i < 80 && focusedControl()->objectName() != name; ++i) press("Tab");
        ASSERT_EQ(focusedControl()->objectName().toStdString(), name);
    };
    tabTo("stageButton3");
    press("space");
    EXPECT_TRUE(waitFor([&] { return model->stage(first.id) == Stage::preview; }, 5s));
    tabTo("stageButton1");
    press("Return");
    EXPECT_TRUE(waitFor([&] { return model->stage(first.id) == Stage::estimate; }, 5s));

    // Enter on a sidebar row selects its migration.
    for (int i = 0; i < 80; ++i) {
        QQuickItem* focused = focusedControl();
        if (focused && focused->objectName() == "sidebarRow" &&
            focused->property("projectID").toString().toStdString() == second.id.string())
            break;
        press("Tab");
    }
    press("Return");
    EXPECT_TRUE(waitFor([&] { return model->selectedID() == second.id; }, 5s));
}

TEST_F(KeyboardWindowTest, ClosingTheHelpMenuWithEscLeavesTheSettingsShortcutWorking) {
    open();
    show();
    QObject* helpMenu = find("helpMenu");
    ASSERT_TRUE(helpMenu);
    // The menu bar's title for the menu.
    QQuickItem* helpTitle = nullptr;
    QList<QQuickItem*> pending{window->property("menuBar").value<QQuickItem*>()};
    while (!pending.isEmpty() && !helpTitle) {
        QQuickItem* item = pending.takeFirst();
        if (!item) continue;
        if (item->inherits("QQuickMenuBarItem") && item->property("menu").value<QObject*>() == helpMenu) helpTitle = item;
        pending << item->childItems();
    }
    ASSERT_TRUE(helpTitle);

    struct Case {
        const char* how;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"with Alt+H", [&] { press("alt+h"); }},
        {"with the mouse", [&] { click(helpTitle); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        c.open();
        ASSERT_TRUE(waitFor([&] { return helpMenu->property("visible").toBool(); }, 5s));
        press("Escape");
        ASSERT_TRUE(waitFor([&] { return !helpMenu->property("visible").toBool(); }, 5s));
        EXPECT_FALSE(helpTitle->property("highlighted").toBool()) << "the menu bar stays highlighted";
        press("ctrl+comma");
        auto* settings = qobject_cast<QQuickWindow*>(find("settingsView"));
        ASSERT_TRUE(waitFor([&] { return (settings = qobject_cast<QQuickWindow*>(find("settingsView"))); }, 5s))
            << "Ctrl+, did not open Settings";
        settings->close();
        pump(200ms);
        const auto focused = test::runProcess(typist, {"windowfocus", "--sync", std::to_string(window->winId())});
        ASSERT_EQ(focused.status, 0) << focused.err;
        ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == window; }));
    }
}

// The folder chooser highlights a subfolder of the folder it shows by itself: "Export Here"
// still copies into the folder shown. The next chooser starts where the last export went
// (the first in the home folder), and a folder nothing can open is told in the window.
TEST_F(KeyboardWindowTest, ExportGoesIntoTheShownFolderAndTheNextStartsThere) {
    const Project built = saveProject("harbour-bakery.com");
    open();
    model->setStage(built.id, Stage::preview);
    show();
    select(built);
    const fs::path exports = dir.path() / "Exports";
    fs::create_directories(exports / "Drafts");
    const QUrl exportsURL = QUrl::fromLocalFile(QString::fromStdString(exports.string()));
    auto chooser = [&]() -> QObject* {
        QMetaObject::invokeMethod(find("exportButton"), "clicked");
        QObject* dialog = nullptr;
        waitFor([&] { return (dialog = find("exportDialog")) && dialog->property("visible").toBool(); }, 10s);
        return dialog;
    };

    QObject* dialog = chooser();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(QDir::homePath()));
    // To the exports folder as a user goes there: Ctrl+L, its path, Enter.
    press("ctrl+l");
    ASSERT_EQ(test::runProcess(typist, {"type", "--delay", "10", exports.string()}).status, 0);
    press("Return");
    ASSERT_TRUE(waitFor([&] { return dialog->property("currentFolder").toUrl() == exportsURL; }, 10s))
        << dialog->property("currentFolder").toUrl().toString().toStdString();
    // The chooser highlights the subfolder by itself (or a single click does); "Export Here"
    // still means the folder shown.
    const QUrl drafts = QUrl::fromLocalFile(QString::fromStdString((exports / "Drafts").string()));
    if (dialog->property("selectedFolder").toUrl() != drafts) dialog->setProperty("selectedFolder", drafts);
    QMetaObject::invokeMethod(dialog, "accept");
    const std::string folderName = built.pagesProjectName + "-site";
    ASSERT_TRUE(waitFor([&] { return fs::exists(exports / folderName / "about" / "index.html"); }))
        << "nothing exported to " << (exports / folderName);
    EXPECT_FALSE(fs::exists(exports / "Drafts" / folderName));
    ASSERT_TRUE(waitFor([&] { return find("exportConfirmation")->property("opened").toBool(); }, 5s));

    // Nothing on PATH opens a folder: said in the window, with where the copy is.
    const QByteArray path = qgetenv("PATH");
    const fs::path empty = dir.path() / "no-programs";
    fs::create_directories(empty);
    qputenv("PATH", QByteArray::fromStdString(empty.string()));
    QMetaObject::invokeMethod(find("openExportedFolderButton"), "clicked");
    qputenv("PATH", path);
    ASSERT_TRUE(model->errorMessage());
    EXPECT_TRUE(model->errorMessage()->starts_with("Couldn't open the exported folder: no file manager"))
        << *model->errorMessage();
    EXPECT_NE(model->errorMessage()->find((exports / folderName).string()), std::string::npos);
    model->dismissError();
    QMetaObject::invokeMethod(find("exportConfirmation"), "close");

    dialog = chooser();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->property("currentFolder").toUrl(), exportsURL);
    QMetaObject::invokeMethod(dialog, "reject");
    takeMessages();  // Qt's own warning that it found no program to open the folder with
}

TEST_F(KeyboardWindowTest, PreviewAndExportConfirmationInTheDarkScheme) {
    switchScheme(true);
    const Project built = saveProject("harbour-bakery.com");
    open();
    model->setStage(built.id, Stage::preview);
    show();
    select(built);
    auto* rebuilt = qobject_cast<QQuickItem*>(find("rebuiltPaneWeb"));
    ASSERT_TRUE(rebuilt);
    QObject* view = rebuilt->property("view").value<QObject*>();
    ASSERT_TRUE(waitFor([&] { return view && !view->property("loading").toBool() &&
                                     view->property("loadProgress").toInt() == 100; }, 30s));
    pump(1500ms);
    const auto folder = fs::path(MOSSFERRY_UI_OUTPUT) / "window";
    fs::create_directories(folder);
    auto snapshot = [&](const std::string& name) {
        window->requestUpdate();
        pump(300ms);
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull()) << name;
        ASSERT_TRUE(image.save(QString::fromStdString((folder / (name + ".png")).string()))) << name;
    };
    snapshot("preview-dark");

    const fs::path copy = dir.path() / "Exports" / "harbour-bakery.com";
    QObject* confirmation = find("exportConfirmation");
    ASSERT_TRUE(confirmation);
    QMetaObject::invokeMethod(confirmation, "show",
                              Q_ARG(QVariant, QUrl::fromLocalFile(QString::fromStdString(copy.string()))));
    ASSERT_TRUE(waitFor([&] { return confirmation->property("opened").toBool(); }, 5s));
    snapshot("export-confirmation-dark");
}

}  // namespace
}  // namespace mossferry

namespace mossferry {
namespace {

TEST_F(KeyboardWindowTest, ASidebarRowReachedByTabShowsItsFocusInBothSchemes) {
    const Project first = saveProject("first.example");
    const Project second = saveProject("second.example");
    open();
    show();
    select(first);
    auto tabToRow = [&](const Project& project) {
        for (int i = 0; i < 80; ++i) {
            QQuickItem* focused = focusedControl();
            if (focused && focused->objectName() == "sidebarRow" &&
                focused->property("projectID").toString().toStdString() == project.id.string())
                return focused;
            press("Tab");
        }
        return static_cast<QQuickItem*>(nullptr);
    };
    // The pixel on the edge of the row and one inside it, away from its text.
    auto edgeAndInside = [&](QQuickItem* row) {
        window->requestUpdate();
        pump(200ms);
        const QImage image = window->grabWindow();
        const QPointF edge = row->mapToScene(QPointF(2, row->height() / 2));
        const QPointF inside = row->mapToScene(QPointF(6, row->height() / 2));
        return std::pair{image.pixelColor(edge.toPoint()), image.pixelColor(inside.toPoint())};
    };
    for (const bool dark : {false, true}) {
        switchScheme(dark);
        // The selected row and a plain one.
        for (const Project* project : {&first, &second}) {
            SCOPED_TRACE(std::string(dark ? "dark " : "light ") + project->displayName);
            QQuickItem* row = tabToRow(*project);
            ASSERT_TRUE(row);
            const auto [ring, inside] = edgeAndInside(row);
            EXPECT_GE(ThemeColors::contrast(ring, inside), 3.0) << ring.name().toStdString() << " on "
                                                                << inside.name().toStdString();
            // Gone once the focus moves on.
            press("Tab");
            const auto [edge, after] = edgeAndInside(row);
            EXPECT_LT(ThemeColors::contrast(edge, after), 1.5) << edge.name().toStdString();
        }
    }
}

}  // namespace
}  // namespace mossferry

namespace mossferry {
namespace {

TEST_F(KeyboardWindowTest, EnterPressesTheFocusedProminentButton) {
    const Project built = saveProject("harbour-bakery.com");
    open();
    model->setStage(built.id, Stage::preview);
    show();
    select(built);
    for (int i = 0; i < 80 && focusedControl()->objectName() != "deployButton"; ++i) press("Tab");
    ASSERT_EQ(focusedControl()->objectName().toStdString(), "deployButton");
    press("Return");
    EXPECT_TRUE(waitFor([&] { return model->stage(built.id) == Stage::deploy; }, 5s));
}

}  // namespace
}  // namespace mossferry

namespace mossferry {
namespace {

TEST_F(KeyboardWindowTest, TheMenuShowsEachActionsShortcut) {
    open();
    show();
    QObject* menu = find("appMenu");
    ASSERT_TRUE(menu);
    press("alt+m");
    ASSERT_TRUE(waitFor([&] { return menu->property("visible").toBool(); }, 5s));
    pump(200ms);
    QStringList shown;
    QList<QQuickItem*> pending{menu->property("contentItem").value<QQuickItem*>()};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        if (!item) continue;
        if (item->objectName() == "shortcutText" && item->isVisible() && !item->property("text").toString().isEmpty()) {
            shown << item->property("text").toString();
            // Inside its menu item, not cut off at its edge.
            EXPECT_LE(item->x() + item->width(), item->parentItem()->width()) << item->property("text").toString().toStdString();
        }
        pending << item->childItems();
    }
    press("Escape");
    for (const char* shortcut : {"Ctrl+N", "Ctrl+,", "Ctrl+Q"})
        EXPECT_TRUE(shown.contains(shortcut)) << shortcut << " in " << shown.join(" | ").toStdString();
}

}  // namespace
}  // namespace mossferry
