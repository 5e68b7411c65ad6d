// How long the desktop app's main thread stays busy while a 50-page rebuild streams from the
// fake Anthropic API and the user types into the deploy view's Pages name field at 200 keys a
// second. The answers stream in 256-byte events, paced so that the rebuild lasts about
// `--seconds` (its calls, 3 at a time, then overlap the typing); a run in which the rebuild
// ends before `--min-bursts` names were typed measured nothing and fails. The real main window runs on the offscreen platform
// with the software renderer; key presses and releases are posted to the window as the
// window system would deliver them. A probe thread posts a stamped event to the main thread
// every 2 ms; an event's lateness is how long the main thread was busy before it could take
// it, and the largest lateness is the figure. Target: under 50 ms, and every typed name
// arrives whole in the model and, after the pause, in the project's document on disk.
//
//   main_thread_bench [--pages N] [--answer-chars N] [--seconds N] [--bursts N] [--min-bursts N]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QtQml/QQmlExtensionPlugin>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/model/AppModel.h"
#include "core/project/ProjectStore.h"
#include "desktop/AppBridge.h"
#include "desktop/DesktopStyle.h"
#include "desktop/QtMainQueue.h"
#include "desktop/WebEngineSetup.h"
#include "fakes/FakeAnthropicAPI.h"
#include "fakes/RecordingSleeper.h"
#include "support/TestSupport.h"

Q_IMPORT_QML_PLUGIN(MossferryPlugin)

namespace {

using namespace mossferry;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Answer = FakeAnthropicAPI::Answer;

struct RunSettings {
    int pages = 50;
    int answerChars = 3000;  ///< the body of each page answer; about a third as many stream events
    int seconds = 10;        ///< about how long the rebuild's streaming lasts
    int bursts = 0;          ///< names typed; 0: as many as the rebuild lasts
    int minBursts = 5;       ///< fewer names typed while the rebuild ran: the run measured nothing
};

constexpr std::size_t eventBytes = 256;
constexpr int pagesInFlight = 3;
/// Stream bytes per character of an answer's JSON: a text delta of 3 characters is an SSE
/// event of about 130 bytes.
constexpr int streamBytesPerChar = 44;

/// The pause after each stream event that makes the rebuild last about `settings.seconds`.
std::chrono::milliseconds chunkPause(const RunSettings& settings) {
    // An answer's JSON is a little longer than its body; rounds of 3 calls follow one another.
    const int events = (settings.answerChars + 200) * streamBytesPerChar / static_cast<int>(eventBytes) + 1;
    const int rounds = (settings.pages + pagesInFlight - 1) / pagesInFlight;
    return std::chrono::milliseconds(std::max(0, settings.seconds * 1000 / std::max(1, rounds * events)));
}

RunSettings readSettings(int argc, char** argv) {
    RunSettings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (name == "--pages") settings.pages = value;
        else if (name == "--answer-chars") settings.answerChars = value;
        else if (name == "--seconds") settings.seconds = value;
        else if (name == "--bursts") settings.bursts = value;
        else if (name == "--min-bursts") settings.minBursts = value;
    }
    return settings;
}

std::string pageAnswer(const std::string& path, int chars) {
    std::string body = "<main><h1>Rebuilt " + path + "</h1>";
    while (static_cast<int>(body.size()) < chars) body += "<p>Sourdough, rye and spelt, baked every morning.</p>";
    body += "</main>";
    return JSONValue::object({{"title", "Page " + path}, {"metaDescription", "About " + path},
                              {"bodyHTML", body}, {"pageCSS", ""}, {"notes", ""}})
        .encoded();
}

/// A captured site of `pages` pages with realistic reduced HTML, and a shared design already
/// made, so that the rebuild streams one answer per page.
Project bakery(int pages) {
    Project project = Project::fromSourceURL(test::url("https://www.harbour-bakery.example/"));
    project.createdAt = std::chrono::floor<std::chrono::seconds>(project.createdAt);
    for (int i = 0; i < pages; ++i) {
        const std::string path = i == 0 ? "/" : "/page-" + std::to_string(i);
        PageCapture page = test::pageCapture("https://www.harbour-bakery.example" + path, path);
        page.title = "Harbour Bakery " + path;
        page.reducedHTML = "<main><h1>Bread at " + path + "</h1>";
        while (page.reducedHTML.size() < 8000)
            page.reducedHTML += "<section><h2>Our loaves</h2><p>Sourdough, rye and spelt from the "
                                "stone oven, with <a href=\"/menu\">the menu</a>.</p></section>";
        page.reducedHTML += "</main>";
        project.captures.push_back(page);
    }
    project.design = DesignSystem{.css = "body{font-family:serif}", .headerHTML = "<header>Bakery</header>",
                                  .footerHTML = "<footer>Since 1910</footer>", .headHTML = "", .notes = ""};
    return project;
}

/// Posts a stamped event to the main thread every `interval`; each records how late it ran.
class Probe {
public:
    explicit Probe(QObject* target, std::chrono::milliseconds interval = 2ms)
        : thread_([this, target, interval](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const auto sent = Clock::now();
                  QMetaObject::invokeMethod(target, [this, sent] { record(Clock::now() - sent); },
                                            Qt::QueuedConnection);
                  std::this_thread::sleep_for(interval);
              }
          }) {}

    void reset() {
        std::lock_guard lock(mutex_);
        samples_.clear();
    }
    /// The largest lateness and its 99th percentile, in milliseconds.
    std::pair<double, double> figures() {
        std::lock_guard lock(mutex_);
        if (samples_.empty()) return {0, 0};
        std::vector<double> sorted = samples_;
        std::sort(sorted.begin(), sorted.end());
        return {sorted.back(), sorted[sorted.size() * 99 / 100]};
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }

private:
    void record(Clock::duration late) {
        std::lock_guard lock(mutex_);
        samples_.push_back(std::chrono::duration<double, std::milli>(late).count());
    }

    std::mutex mutex_;
    std::vector<double> samples_;
    std::jthread thread_;  // last: stopped and joined before the samples go
};

void pump(std::chrono::milliseconds time) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < time.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > std::chrono::milliseconds(limit).count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

QObject* findNamed(QObject* root, const QString& name) {
    QList<QObject*> pending{root};
    if (auto* window = qobject_cast<QQuickWindow*>(root)) pending << window->contentItem();
    while (!pending.isEmpty()) {
        QObject* object = pending.takeFirst();
        if (object->objectName() == name) return object;
        pending << object->children();
        if (auto* item = qobject_cast<QQuickItem*>(object))
            for (auto* child : item->childItems()) pending << child;
    }
    return nullptr;
}

/// The application, timing every event it delivers at the top level: wall time and the main
/// thread's own CPU time, so that a long stretch of work can be told from a thread the busy
/// machine did not schedule. Events that follow one another with less than `idle` between
/// them make one busy stretch, whose length counts the main thread's CPU time.
class TimedApplication : public QGuiApplication {
public:
    using QGuiApplication::QGuiApplication;

    static constexpr double idleMs = 0.5;

    struct Longest {
        double wallMs = 0;
        double cpuMs = 0;
        std::string what;
    };
    struct Stretch {
        double wallMs = 0;
        double cpuMs = 0;
        int events = 0;
    };

    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            const bool handled = QGuiApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        const auto wall = Clock::now();
        const double cpu = threadCPU();
        const bool handled = QGuiApplication::notify(receiver, event);
        --depth_;
        if (measuring_) {
            const auto end = Clock::now();
            record(std::chrono::duration<double, std::milli>(end - wall).count(), threadCPU() - cpu, receiver, event);
            extendStretch(wall, end, threadCPU() - cpu);
        }
        return handled;
    }

    void startMeasuring() {
        longestWall_ = longestCPU_ = {};
        stretch_ = longestStretch_ = {};
        measuring_ = true;
    }
    /// The event that took longest on the clock, and the one that took most CPU time.
    std::pair<Longest, Longest> longest() const { return {longestWall_, longestCPU_}; }
    /// The busy stretch that took the most CPU time.
    Stretch longestStretch() const { return longestStretch_; }

private:
    static double threadCPU() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    void record(double wallMs, double cpuMs, QObject* receiver, QEvent* event) {
        auto describe = [&] {
            return std::string(receiver->metaObject()->className()) + " event " + std::to_string(int(event->type()));
        };
        if (wallMs > longestWall_.wallMs) longestWall_ = {wallMs, cpuMs, describe()};
        if (cpuMs > longestCPU_.cpuMs) longestCPU_ = {wallMs, cpuMs, describe()};
    }

    void extendStretch(Clock::time_point start, Clock::time_point end, double cpuMs) {
        const bool continues = stretch_.events > 0 &&
                               std::chrono::duration<double, std::milli>(start - stretchEnd_).count() < idleMs;
        if (!continues) {
            stretch_ = {};
            stretchStart_ = start;
        }
        stretch_.events += 1;
        stretch_.cpuMs += cpuMs;
        stretch_.wallMs = std::chrono::duration<double, std::milli>(end - stretchStart_).count();
        stretchEnd_ = end;
        if (stretch_.cpuMs > longestStretch_.cpuMs) longestStretch_ = stretch_;
    }

    int depth_ = 0;
    bool measuring_ = false;
    Longest longestWall_, longestCPU_;
    Stretch stretch_, longestStretch_;
    Clock::time_point stretchStart_, stretchEnd_;
};

/// Posts key presses and releases to the window at `keysPerSecond`, as the window system
/// would: a name is typed after Ctrl+A, so that it replaces the field's text.
class Typist {
public:
    Typist(QQuickWindow* window, int keysPerSecond) : window_(window), interval_(1000ms / keysPerSecond) {}

    /// Types `name` from another thread, the events arriving in the window's queue on time.
    void type(const std::string& name) {
        thread_ = std::jthread([this, name] {
            auto next = Clock::now();
            post(Qt::Key_A, Qt::ControlModifier, "");
            for (char c : name) {
                next += interval_;
                std::this_thread::sleep_until(next);
                const int key = c >= 'a' && c <= 'z' ? Qt::Key_A + (c - 'a')
                                : c >= '0' && c <= '9' ? Qt::Key_0 + (c - '0')
                                                       : Qt::Key_Minus;
                post(key, Qt::NoModifier, QString(QChar(c)));
            }
        });
    }

private:
    /// The events are made on the main thread, as the window system makes them: a key event
    /// made on the typing thread would make Qt's first keyboard device there, a child of the
    /// application that lives on another thread.
    void post(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
        QMetaObject::invokeMethod(
            window_,
            [window = window_, key, modifiers, text] {
                QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, key, modifiers, text));
                QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyRelease, key, modifiers, text));
            },
            Qt::QueuedConnection);
    }

    QQuickWindow* window_;
    std::chrono::milliseconds interval_;
    std::jthread thread_;
};

std::string nameOfBurst(int burst) {
    // 36 characters, as a quick typist's project name.
    std::string name = "harbour-bakery-stone-oven-" + std::to_string(1000 + burst) + "-bread";
    name.resize(36, 'x');
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    const RunSettings settings = readSettings(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    prepareWebEngine();
    TimedApplication app(argc, argv);
    DesktopStyle style;

    test::TempDir dir;
    FakeAnthropicAPI api;
    std::atomic<int> streamed{0};
    const auto pause = chunkPause(settings);
    api.respondWith([&](const JSONValue& body) -> std::optional<Answer> {
        const std::string* text = body["messages"][0]["content"].array()->back()["text"].string();
        const std::string marker = "Its new path is ";
        const auto at = text->find(marker);
        const std::string path = text->substr(at + marker.size(), text->find(". Above", at) - at - marker.size());
        Answer answer = Answer::text(pageAnswer(path, settings.answerChars));
        answer.chunkSizes = {eventBytes};
        answer.chunkPause = pause;
        ++streamed;
        return answer;
    });

    Project project = bakery(settings.pages);
    const ProjectStore store(dir.path() / "Projects");
    store.save(project);

    std::atomic<int> credentialReads{0};
    AppModel::Options options;
    options.openStore = [&store] { return store; };
    options.fallbackRoot = dir.path() / "Fallback";
    options.readCredential = [&](Keychain::Key key) -> std::optional<std::string> {
        ++credentialReads;
        if (key == Keychain::Key::anthropicAPIKey) return api.apiKey();
        return "stored-" + std::string(Keychain::raw(key));
    };
    options.anthropicBaseURL = api.baseURL();
    options.retrySleeper = std::make_shared<RecordingSleeper>();

    QtMainQueue queue;
    auto model = std::make_unique<AppModel>(queue, std::move(options));
    // The user stays in the deploy view when the rebuild ends: its move to the preview is
    // undone before any view hears of it (observed before the bridge is made), so that no
    // web view starts on the offscreen platform.
    bool typing = false;
    model->observe([&](const ModelChange& change) {
        if (typing && change.field == ModelField::stages && model->stage(project.id) != Stage::deploy)
            model->setStage(project.id, Stage::deploy);
    });
    auto bridge = std::make_unique<AppBridge>(*model);
    AppBridge::provide(bridge.get());
    auto engine = std::make_unique<QQmlApplicationEngine>();
    engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Mossferry/qml/ContentView.qml")));
    auto* window = qobject_cast<QQuickWindow*>(engine->rootObjects().value(0));
    if (!window) return 1;
    window->show();
    window->requestActivate();

    const QString id = QString::fromStdString(project.id.string());
    bridge->select(id);
    model->setEstimate(project.id, EstimateInfo{});
    pump(500ms);

    QObject probeTarget;
    Probe probe(&probeTarget);
    Typist typist(window, 200);
    pump(200ms);
    probe.reset();
    credentialReads = 0;
    const auto started = Clock::now();
    bridge->current()->rebuildSite();  // as the estimate view's button does
    // The rebuild shows its own stage as it starts; the user goes back to the deploy view.
    pumpUntil([&] { return model->stage(project.id) == Stage::rebuild; }, 60s);
    typing = true;
    bridge->current()->setStage(AppBridge::Deploy);
    pump(100ms);
    auto* field = qobject_cast<QQuickItem*>(findNamed(window, "projectNameField"));
    if (!field) {
        std::fprintf(stderr, "no name field in the deploy view (stage %d)\n", int(model->stage(project.id)));
        return 1;
    }
    field->forceActiveFocus();
    pump(100ms);
    // What the switch of views cost (the rebuild's own view, then the deploy view, each made
    // afresh) is kept apart from the figure: streaming and typing.
    const auto [switching, switchingP99] = probe.figures();
    probe.reset();
    app.startMeasuring();

    int burst = 0;
    int lost = 0;
    std::string typed;
    while (bridge->jobRunning() && (settings.bursts == 0 || burst < settings.bursts)) {
        typed = nameOfBurst(burst++);
        typist.type(typed);
        // The field must hold every character typed once the events are taken.
        pumpUntil([&] { return field->property("text").toString().toStdString() == typed; }, 5s);
        if (field->property("text").toString().toStdString() != typed) ++lost;
        pump(300ms);
    }
    const bool finished = pumpUntil([&] { return !bridge->jobRunning(); }, 600s);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const auto [longest, p99] = probe.figures();
    const auto [longestEvent, costliestEvent] = app.longest();
    const auto stretch = app.longestStretch();
    const std::size_t samples = probe.count();
    pump(1000ms);  // the edit's pause, then its save
    model->waitForSaves();

    const std::string inModel = model->project(project.id)->pagesProjectName;
    std::string onDisk;
    for (const auto& stored : store.loadAll())
        if (stored.id == project.id) onDisk = stored.pagesProjectName;
    const Project rebuilt = *model->project(project.id);

    std::printf("pages %d, answer %d chars in %zu-byte events %lld ms apart, page calls %d, rebuild %s in %.2f s, "
                "built pages %zu\n",
                settings.pages, settings.answerChars, eventBytes, static_cast<long long>(pause.count()),
                streamed.load(), finished ? "finished" : "did NOT finish", seconds, rebuilt.builtPages.size());
    std::printf("main thread while streaming and typing: longest busy %.1f ms, 99th percentile %.1f ms (%zu probes)\n",
                longest, p99, samples);
    std::printf("  longest single event: %.1f ms on the clock, %.1f ms of CPU (%s); costliest: %.1f ms of CPU (%s)\n",
                longestEvent.wallMs, longestEvent.cpuMs, longestEvent.what.c_str(), costliestEvent.cpuMs,
                costliestEvent.what.c_str());
    std::printf("  longest busy stretch by the main thread's CPU time: %.1f ms of CPU over %.1f ms, %d events\n",
                stretch.cpuMs, stretch.wallMs, stretch.events);
    std::printf("main thread while the views switched (rebuild view, then deploy view): longest busy %.1f ms\n",
                switching);
    std::printf("typing: %d names of 36 characters at 200 keys/s, %d came out short in the field\n", burst, lost);
    std::printf("last name typed %s; in the model %s; on disk %s\n", typed.c_str(),
                inModel == typed ? "whole" : ("\"" + inModel + "\"").c_str(),
                onDisk == typed ? "whole" : ("\"" + onDisk + "\"").c_str());
    std::printf("credential reads during the run: %d\n", credentialReads.load());

    engine.reset();
    bridge.reset();
    model.reset();
    const bool overlapped = burst >= settings.minBursts;
    if (!overlapped)
        std::printf("the rebuild ended after %d names, fewer than %d: these figures measure no typing during a "
                    "rebuild (raise --seconds)\n", burst, settings.minBursts);
    return finished && overlapped ? 0 : 1;
}
