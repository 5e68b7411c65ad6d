#pragma once
#include <gtest/gtest.h>

#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

#include "app/model/AppModel.h"
#include "desktop/AppBridge.h"
#include "desktop/QtMainQueue.h"
#include "support/TestSupport.h"

/// Lets GoogleTest print Qt strings in failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace mossferry::test {

/// A model on a temporary projects folder, its bridge, and a record of every warning the
/// QML engine prints while the test runs.
class UiFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Options with the projects folder inside `dir`.
    AppModel::Options options() const;
    /// Makes the model (with `options`) and its bridge, and hands the bridge to QML.
    void open(AppModel::Options options);
    void open() { open(options()); }
    /// Ends the views, then the bridge, then the model.
    void close();

    /// Loads the main window.
    QQuickWindow* loadContentView();
    /// The first object named `name` in the main window, or null.
    QObject* find(const char* name) const;
    /// Every object named `name` in the main window (its views, delegates and popups).
    QList<QObject*> findAll(const char* name) const;

    /// Runs the event loop until `done` holds or `timeout` passes; returns `done()`.
    static bool waitFor(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));
    /// Lets the event loop run for `time`.
    static void pump(std::chrono::milliseconds time);

    /// A project saved to the store, oldest first by `age` in days.
    Project saveProject(const std::string& address, int ageInDays) const;
    /// A job that runs until `release` is set or it is cancelled.
    void startBlockingJob(std::shared_ptr<std::atomic<bool>> release);

    /// QML warnings and errors printed since the test began; any fails the test at its end.
    static QStringList qmlMessages();
    /// The messages so far, which then no longer fail the test: for a test that expects one.
    static QStringList takeMessages();

    TempDir dir;
    std::unique_ptr<QtMainQueue> queue = std::make_unique<QtMainQueue>();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<AppBridge> bridge;
    std::unique_ptr<QQmlApplicationEngine> engine;
};

}  // namespace mossferry::test
