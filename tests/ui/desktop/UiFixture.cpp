/*
 * Runs the application's QML views inside a GoogleTest fixture and fails a test whose views print
 * warnings. SetUp empties a shared message list and installs a Qt message handler that fills it;
 * TearDown closes the views, lets queued events run, checks the list and restores the earlier
 * handler. A test calls open for the model and bridge before loadContentView makes the engine,
 * since the QML gets its data through that bridge. The lookups then walk the loaded window, while
 * waitFor and pump drive the event loop by hand.
 */
#include "ui/desktop/UiFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QQuickItem>
#include <QSet>
#include <QThread>
#include <thread>
#include <utility>

namespace mossferry::test {

namespace {

// Qt calls a message handler on whichever thread logs, so the list is read and changed only under
// this lock.
QMutex messagesMutex;
QStringList messages;
QtMessageHandler previousHandler = nullptr;

// Either context pointer may be null, which counts as empty text. A message in category "default"
// with no file still matches if its text holds a position such as "ContentView.qml:12".
bool fromQML(const QMessageLogContext& context, const QString& text) {
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    const QString file = QString::fromLatin1(context.file ? context.file : "");
    return category.startsWith("qml") || category.startsWith("js") || file.endsWith(".qml") ||
           text.contains(".qml:");
}

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // The engine reports a delegate it could not make at info level; count that too.
    if (type != QtDebugMsg && fromQML(context, text)) {
        // The lock ends with this block, so it is not held while the earlier handler runs.
        QMutexLocker lock(&messagesMutex);
        messages << text;
    }
    if (previousHandler) previousHandler(type, context, text);
}

}  // namespace

void UiFixture::SetUp() {
    {
        QMutexLocker lock(&messagesMutex);
        messages.clear();
    }
    previousHandler = qInstallMessageHandler(recordMessage);
}

void UiFixture::TearDown() {
    // Closing comes first and the handler goes last, so warnings from teardown and deferred
    // deletions still reach the list before it is checked.
    close();
    pump(std::chrono::milliseconds(20));
    // A view that warns while it is shown or torn down fails its test.
    EXPECT_TRUE(qmlMessages().isEmpty()) << qmlMessages().join('\n').toStdString();
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
}

QStringList UiFixture::qmlMessages() {
    QMutexLocker lock(&messagesMutex);
    return messages;
}

QStringList UiFixture::takeMessages() {
    QMutexLocker lock(&messagesMutex);
    return std::exchange(messages, {});
}

AppModel::Options UiFixture::options() const {
    AppModel::Options options;
    options.openStore = [root = dir.path() / "Projects"] { return ProjectStore(root); };
    options.fallbackRoot = dir.path() / "Fallback";
    options.readCredential = [](Keychain::Key) { return std::optional<std::string>(); };
    return options;
}

void UiFixture::open(AppModel::Options options) {
    model = std::make_unique<AppModel>(*queue, std::move(options));
    bridge = std::make_unique<AppBridge>(*model);
    AppBridge::provide(bridge.get());
}

void UiFixture::close() {
    // Reverse order of creation: QML objects use the bridge and the bridge refers to the model, so
    // each goes before what it depends on.
    engine.reset();
    bridge.reset();
    model.reset();
}

QQuickWindow* UiFixture::loadContentView() {
    engine = std::make_unique<QQmlApplicationEngine>();
    engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Mossferry/qml/ContentView.qml")));
    if (engine->rootObjects().isEmpty()) return nullptr;
    auto* window = qobject_cast<QQuickWindow*>(engine->rootObjects().front());
    pump(std::chrono::milliseconds(50));
    return window;
}

QList<QObject*> UiFixture::findAll(const char* name) const {
    QList<QObject*> found;
    if (!engine || engine->rootObjects().isEmpty()) return found;
    // Views, delegates and popups are not all object children of the window: walk both the
    // object tree and the item tree.
    QSet<QObject*> seen;
    QList<QObject*> pending{engine->rootObjects().front()};
    if (auto* window = qobject_cast<QQuickWindow*>(pending.front())) pending << window->contentItem();
    while (!pending.isEmpty()) {
        QObject* object = pending.takeFirst();
        // An object can be reached through both trees; without this check it would be listed
        // twice, and a parent link back could loop forever.
        if (!object || seen.contains(object)) continue;
        seen.insert(object);
        if (object->objectName() == QLatin1String(name)) found << object;
        pending << object->children();
        if (auto* item = qobject_cast<QQuickItem*>(object))
            for (auto* child : item->childItems()) pending << child;
        if (auto* window = qobject_cast<QQuickWindow*>(object)) pending << window->contentItem();
    }
    return found;
}

QObject* UiFixture::find(const char* name) const {
    auto found = findAll(name);
    return found.isEmpty() ? nullptr : found.front();
}

bool UiFixture::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // zero timeout.
    while (!done()) {
        if (timer.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Outside a running loop, objects that asked to be deleted later wait for this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

void UiFixture::pump(std::chrono::milliseconds time) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < time.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
}

Project UiFixture::saveProject(const std::string& address, int ageInDays) const {
    // The parse result is dereferenced unchecked, so the address must be a valid URL.
    Project project = Project::fromSourceURL(*URL::parse(address));
    project.createdAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                        std::chrono::days(ageInDays);
    ProjectStore(dir.path() / "Projects").save(project);
    return project;
}

void UiFixture::startBlockingJob(std::shared_ptr<std::atomic<bool>> release) {
    // The job holds its own share of the flag, so the flag outlives the caller's copy. It looks
    // every 5 ms, and cancelling ends it by an exception.
    model->runJob({"Waiting", [release](JobContext& context) {
                       while (!*release) {
                           context.throwIfCancelled();
                           std::this_thread::sleep_for(std::chrono::milliseconds(5));
                       }
                   }});
}

}  // namespace mossferry::test
