// Where the export's and the report's dialogs start.

#include "desktop/RecentFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <filesystem>

#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;

QUrl local(const fs::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

// One RecentFolder lives through the whole test, so each expectation depends on the calls before
// it.
TEST(RecentFolder, StartsAtHomeThenAtTheLastFolderUsedWhileItExists) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "Exports");
    fs::create_directories(dir.path() / "Reports");
    const QUrl home = QUrl::fromLocalFile(QDir::homePath());
    RecentFolder recent;
    EXPECT_EQ(recent.folder(), home);

    struct Case {
        const char* what;
        QUrl used;
        QUrl then;
    };
    // Order matters: the web address must leave the folder from the row before, Reports, in place.
    // The HTML file is never created; only its folder has to exist.
    const std::vector<Case> cases = {
        {"a folder", local(dir.path() / "Exports"), local(dir.path() / "Exports")},
        {"a file is remembered by its folder", local(dir.path() / "Reports" / "site-check.html"),
         local(dir.path() / "Reports")},
        {"a web address is no folder", QUrl("https://example.com/a"), local(dir.path() / "Reports")},
    };
    for (const auto& c : cases) {
        recent.remember(c.used);
        EXPECT_EQ(recent.folder(), c.then) << c.what;
    }
    // The offered name, in the folder the dialog starts in.
    EXPECT_EQ(recent.place(QUrl::fromLocalFile("/home/ana/Documents/bakery-content-check.html")),
              local(dir.path() / "Reports" / "bakery-content-check.html"));

    // Exports still exists and was remembered earlier, yet home is expected: only the last folder
    // counts, with no falling back to older ones.
    fs::remove_all(dir.path() / "Reports");
    EXPECT_EQ(recent.folder(), home) << "a folder that went is not offered";
}

}  // namespace
}  // namespace mossferry
