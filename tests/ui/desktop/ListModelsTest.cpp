// The desktop's list models put a new list in place of the old one row by row: each case is
// a list before and after, and the row signals the change must make. Qt's model tester
// checks every step for consistency; a reset is never the answer.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QMutex>
#include <QStringList>

#include "desktop/BuildStatusListModel.h"
#include "desktop/CaptureListModel.h"
#include "desktop/FlagSummaryModel.h"
#include "desktop/ProjectListModel.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

/// Every row signal of a model, as short lines: "changed 2", "inserted 1-3", "removed 0",
/// "moved 4 to 1", "reset".
class RowSignals {
public:
    // The connections name no receiver object, so they last as long as the model and go on writing
    // through the captured this. A recorder must therefore stay where it was built, and its model
    // must send no row signals once it is gone. The tests declare it after the model's first fill,
    // which is why that fill is never in the lines.
    explicit RowSignals(QAbstractItemModel& model) {
        // Only rows are kept; columns and roles are dropped. A single signal over rows 1 to 2
        // gives "changed 1-2", while two signals give two lines, so the tests also pin how changes
        // are grouped.
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [this](const QModelIndex& a, const QModelIndex& b) {
            lines << range("changed", a.row(), b.row());
        });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int a, int b) { lines << range("inserted", a, b); });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex&, int a, int b) { lines << range("removed", a, b); });
        // Qt counts the destination before the move: it is the row in front of which the moved one
        // lands. The last of three going to the front is thus "moved 2 to 0". The end of the moved
        // span is dropped.
        QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                         [this](const QModelIndex&, int a, int, const QModelIndex&, int to) {
                             lines << QString("moved %1 to %2").arg(a).arg(to);
                         });
        // No expected list holds "reset", so a model that falls back on one fails the comparison
        // even when its final rows are right.
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { lines << "reset"; });
    }
    QStringList lines;

private:
    // A span of one row shortens to its number: (1, 1) gives "changed 1", (0, 1) gives "inserted
    // 0-1".
    static QString range(const char* what, int a, int b) {
        return a == b ? QString("%1 %2").arg(what).arg(a) : QString("%1 %2-%3").arg(what).arg(a).arg(b);
    }
};

/// Warnings of Qt's model tester while it lives.
class TesterWarnings {
public:
    // Create this before the model tester, so that warnings from the tester's own construction are
    // caught too. Use one at a time: the previous handler sits in a static, and a nested instance
    // would store record there as the handler to put back.
    TesterWarnings() { previous = qInstallMessageHandler(record); }
    ~TesterWarnings() { qInstallMessageHandler(previous); }
    // Returns a copy made under the lock, because Qt may call a message handler from any thread.
    static QStringList all() {
        QMutexLocker lock(&mutex);
        return messages;
    }

private:
    // Qt takes a plain function pointer here, so this is static and so is the state it writes.
    // Messages of other categories are swallowed, not passed on to the previous handler. The
    // category can be null, hence the empty fallback.
    static void record(QtMsgType, const QMessageLogContext& context, const QString& text) {
        if (QString::fromLatin1(context.category ? context.category : "").startsWith("qt.modeltest")) {
            QMutexLocker lock(&mutex);
            messages << text;
        }
    }
    static inline QtMessageHandler previous = nullptr;
    static inline QMutex mutex;
    // Shared by all instances and not emptied between them, so the list covers the test process up
    // to now, not just the current case.
    static inline QStringList messages;
};

using Statuses = std::map<std::string, BuildStatus>;

// The map sorts "/" before "/a" before "design", yet the expected rows put "design" first: with
// "design", "/" and "/a", a change of "/" is "changed 1", where plain map order would give
// "changed 0".
TEST(ListModelsTest, BuildStatusRowsChangeInPlaceAndComeAndGoOneByOne) {
    struct Case {
        const char* name;
        Statuses before, after;
        QStringList expected;
    };
    const auto queued = BuildStatus::queued();
    // Row numbers hold at the moment of each signal, so the order of the lines matters. In "a page
    // goes", "/a" leaves row 1 first, "/b" moves up from row 2 to row 1, and its new status is
    // then "changed 1". Neighbouring new rows arrive as one span, as in "inserted 0-1".
    const Case cases[] = {
        {"one page streams", {{"design", queued}, {"/", queued}, {"/a", queued}},
         {{"design", queued}, {"/", BuildStatus::running(120)}, {"/a", queued}}, {"changed 1"}},
        {"nothing changed", {{"/", queued}, {"/a", queued}}, {{"/", queued}, {"/a", queued}}, {}},
        {"a page comes between", {{"/", queued}, {"/b", queued}}, {{"/", queued}, {"/a", queued}, {"/b", queued}},
         {"inserted 1"}},
        {"a page goes", {{"/", queued}, {"/a", queued}, {"/b", queued}}, {{"/", queued}, {"/b", BuildStatus::done()}},
         {"removed 1", "changed 1"}},
        {"the first run", {}, {{"design", queued}, {"/", queued}}, {"inserted 0-1"}},
        {"a new run with other pages", {{"/a", queued}}, {{"/b", queued}, {"/c", queued}},
         {"removed 0", "inserted 0-1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuildStatusListModel model;
        model.setStatuses(c.before);
        TesterWarnings warnings;
        // Warning mode reports an inconsistency as a log message instead of aborting, so
        // TesterWarnings can collect it and the case fails with its text.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
        RowSignals seen(model);
        model.setStatuses(c.after);
        EXPECT_EQ(seen.lines, c.expected);
        EXPECT_EQ(model.rowCount(), int(c.after.size()));
        EXPECT_TRUE(TesterWarnings::all().isEmpty()) << TesterWarnings::all().join('\n').toStdString();
    }
}

// setStatus answers whether the path has a row, not whether anything changed: the repeated call
// returns true without a signal, and the unknown path returns false without adding a row. Three
// calls thus leave a single line.
TEST(ListModelsTest, OneStreamingPageChangesOnlyItsOwnRow) {
    BuildStatusListModel model;
    model.setStatuses({{"design", BuildStatus::done()}, {"/", BuildStatus::queued()}, {"/about", BuildStatus::queued()}});
    RowSignals seen(model);
    EXPECT_TRUE(model.setStatus("/about", BuildStatus::running(300)));
    EXPECT_TRUE(model.setStatus("/about", BuildStatus::running(300)));  // the same again: nothing
    EXPECT_FALSE(model.setStatus("/missing", BuildStatus::done()));
    EXPECT_EQ(seen.lines, QStringList{"changed 2"});
    EXPECT_EQ(model.rows()[2].statusText, "300 chars");
}

Project projectAt(const std::string& host, std::vector<std::string> paths = {}) {
    Project project = Project::fromSourceURL(test::url("https://" + host));
    for (const auto& path : paths) project.captures.push_back(test::pageCapture("https://" + host + path, path));
    return project;
}

TEST(ListModelsTest, SidebarRowsMoveAndChangeWithoutAReset) {
    const Project a = projectAt("a.example"), b = projectAt("b.example"), c = projectAt("c.example");
    // A copy keeps the id of b, so the model has to see the same project with new content, not one
    // project leaving and another arriving.
    Project bCrawled = b;
    bCrawled.captures.push_back(test::pageCapture("https://b.example/", "/"));
    struct Case {
        const char* name;
        std::vector<Project> before, after;
        QStringList expected;
    };
    const Case cases[] = {
        {"a new project at the front", {a, b}, {c, a, b}, {"inserted 0"}},
        {"one project crawled", {a, b, c}, {a, bCrawled, c}, {"changed 1"}},
        {"one deleted", {a, b, c}, {a, c}, {"removed 1"}},
        {"the last comes first", {a, b, c}, {c, a, b}, {"moved 2 to 0"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ProjectListModel model;
        model.setProjects(test.before);
        TesterWarnings warnings;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
        RowSignals seen(model);
        model.setProjects(test.after);
        EXPECT_EQ(seen.lines, test.expected);
        // Asserted, since the loop below indexes the rows. The loop then compares ids in order,
        // because correct signals alone would not prove that the right project ended up in each
        // row.
        ASSERT_EQ(model.rowCount(), int(test.after.size()));
        for (std::size_t i = 0; i < test.after.size(); ++i)
            EXPECT_EQ(model.rows()[i].projectID.toStdString(), test.after[i].id.string());
        EXPECT_TRUE(TesterWarnings::all().isEmpty()) << TesterWarnings::all().join('\n').toStdString();
    }
}

TEST(ListModelsTest, SidebarRowsOfOneNameTellTheirCreatedDateApart) {
    Project first = projectAt("a.example"), second = projectAt("a.example"), other = projectAt("b.example");
    // The dates lie two weeks apart, so they fall on different days in whatever time zone they are
    // shown.
    first.createdAt = std::chrono::sys_days(std::chrono::year(2026) / 12 / 1) + std::chrono::hours(9);
    second.createdAt = std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) + std::chrono::hours(16);
    ProjectListModel model;
    model.setProjects({second, first, other});
    const auto& rows = model.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, rows[1].name);
    EXPECT_TRUE(rows[0].detail.startsWith("Created ")) << rows[0].detail.toStdString();
    EXPECT_TRUE(rows[1].detail.startsWith("Created ")) << rows[1].detail.toStdString();
    EXPECT_NE(rows[0].detail, rows[1].detail);
    EXPECT_FALSE(rows[2].detail.startsWith("Created ")) << rows[2].detail.toStdString();

    // Once the name is unique again, so is the row's usual detail.
    model.setProjects({second, other});
    EXPECT_FALSE(model.rows()[0].detail.startsWith("Created ")) << model.rows()[0].detail.toStdString();
}

// Both models get the same pointer again after the project was edited in place. There is no old
// project left to compare with, so the differences can only come from what the models kept of
// their earlier rows.
TEST(ListModelsTest, ASavedPageChangesOneCaptureRowAndANewFlagOneSummaryRow) {
    Project project = projectAt("bakery.example", {"/", "/about", "/contact"});
    CaptureListModel captures;
    FlagSummaryModel flags;
    captures.setProject(&project);
    flags.setProject(&project);
    RowSignals captureSignals(captures), flagSignals(flags);

    BuiltPage built;
    built.path = "/about";
    // The hash comes from the capture itself, so the built page belongs to the content as it
    // stands now.
    built.sourceHash = project.captures[1].contentHash();
    project.builtPages["/about"] = built;
    captures.setProject(&project);
    EXPECT_EQ(captureSignals.lines, QStringList{"changed 1"});
    EXPECT_TRUE(captures.rows()[1].built);

    project.captures[2].flags = {FeatureFlag::form};
    captures.setProject(&project);
    flags.setProject(&project);
    // The recorder gathers over the whole test: "changed 1" is still the line of the saved page,
    // and only "changed 2" is new, for "/contact".
    EXPECT_EQ(captureSignals.lines, (QStringList{"changed 1", "changed 2"}));
    EXPECT_EQ(flagSignals.lines, QStringList{"inserted 0"});
    project.captures[0].flags = {FeatureFlag::gallery};
    flags.setProject(&project);
    // The flags keep their fixed order: the gallery's row comes before the form's.
    EXPECT_EQ(flagSignals.lines, (QStringList{"inserted 0", "inserted 0"}));
    // A null project empties the list, and even then the three rows leave as one removed span.
    captures.setProject(nullptr);
    EXPECT_EQ(captureSignals.lines.back(), "removed 0-2");
}

}  // namespace
}  // namespace mossferry
