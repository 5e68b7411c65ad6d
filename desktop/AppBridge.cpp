/*
 * Turns model changes into Qt signals and view calls into model calls. The constructor registers
 * one observer with the model, and modelChanged fans each change out to the row list, the current
 * project and the signals the properties are bound to. Most getters read the model afresh, so
 * little is cached here: the log panel's switch and the state of one undoable deletion. That
 * deletion runs from deleteProject to either undoDelete or finishDelete, whichever empties
 * `undoable_` first. provide has to come before create, which hands the QML engine an object it
 * does not own.
 */
#include "desktop/AppBridge.h"

#include <QDesktopServices>
#include <QJSEngine>
#include <QUrl>

#include "core/common/Settings.h"
#include "core/net/URLNormalizer.h"
#include "core/project/SiteBuilder.h"
#include "desktop/StageTexts.h"

namespace mossferry {

namespace {

// The engine asks the type for its singleton; the application (or a test) made the one
// bridge beforehand and hands it over here.
AppBridge* providedBridge = nullptr;

std::optional<UUID> idFrom(const QString& text) { return UUID::parse(text.toStdString()); }

}  // namespace

AppBridge::AppBridge(AppModel& model, QObject* parent)
    : QObject(parent), model_(model), current_(model) {
    // The callback captures a bare `this`, so the destructor has to unregister it with the token
    // kept here.
    observer_ = model_.observe([this](const ModelChange& change) { modelChanged(change); });
    // Filled by hand once, as the observer only hears of later changes.
    projects_.setProjects(model_.projects());
    model_.refreshCredentials();
    undoTimer_.setSingleShot(true);
    undoTimer_.setInterval(undoSeconds * 1000);
    connect(&undoTimer_, &QTimer::timeout, this, &AppBridge::finishDelete);
}

AppBridge::~AppBridge() {
    model_.unobserve(observer_);
    // A bridge that was not the provided one leaves the pointer alone.
    if (providedBridge == this) providedBridge = nullptr;
}

void AppBridge::provide(AppBridge* bridge) { providedBridge = bridge; }

AppBridge* AppBridge::create(QQmlEngine*, QJSEngine*) {
    Q_ASSERT(providedBridge);
    // Without this the QML engine would treat the singleton as its own and delete it on shutdown.
    QJSEngine::setObjectOwnership(providedBridge, QJSEngine::CppOwnership);
    return providedBridge;
}

void AppBridge::modelChanged(const ModelChange& change) {
    constexpr ProjectFields rowFields = ProjectField::identity | ProjectField::platform | ProjectField::captures;
    switch (change.field) {
    case ModelField::projects:
        projects_.setProjects(model_.projects());
        emit projectsChanged();
        break;
    case ModelField::project:
        // Rows are set again only for the fields in `rowFields`; other project changes leave the
        // list untouched.
        if (change.projectFields.intersects(rowFields)) projects_.setProjects(model_.projects());
        if (change.projectFields.contains(ProjectField::identity)) emit projectsChanged();
        break;
    // Signalled at the end of this method instead, once `current_` has heard of the change.
    case ModelField::selectedID: break;
    // Both signals are needed: the detail line and the progress are bound to the second one only.
    case ModelField::job: emit jobRunningChanged(); emit jobProgressChanged(); break;
    case ModelField::jobProgress: emit jobProgressChanged(); break;
    case ModelField::log: emit logChanged(); break;
    case ModelField::errorMessage: emit errorChanged(); break;
    case ModelField::previewReload: emit previewReloadChanged(); break;
    default: break;
    }
    current_.modelChanged(change);
    // Comes last so that a view reacting to it already finds the new project in `current_`.
    if (change.field == ModelField::selectedID) emit selectionChanged();
}

QString AppBridge::selectedID() const {
    const Project* project = selected();
    return project ? QString::fromStdString(project->id.string()) : QString();
}

// Null also when an ID is selected but the model finds no project for it.
const Project* AppBridge::selected() const {
    const auto id = model_.selectedID();
    return id ? model_.find(*id) : nullptr;
}

QString AppBridge::builderNames() const {
    return QString::fromStdString(SiteBuilders::displayNames(" or "));
}

QStringList AppBridge::stageLabels() const {
    QStringList labels;
    for (Stage stage : Stages::allCases) {
        auto label = Stages::label(stage);
        labels << QString::fromUtf8(label.data(), qsizetype(label.size()));
    }
    return labels;
}

QStringList AppBridge::sourceAddresses() const {
    QStringList addresses;
    for (const auto& project : model_.projects()) addresses << QString::fromStdString(project.sourceURL.absoluteString());
    return addresses;
}

QString AppBridge::jobTitle() const {
    return model_.job() ? QString::fromStdString(model_.job()->title) : QString();
}

QString AppBridge::jobDetail() const {
    return model_.job() ? QString::fromStdString(model_.job()->detail) : QString();
}

QString AppBridge::logText() const { return StageTexts::logTail(model_.appLog()); }

void AppBridge::setLogShown(bool shown) {
    // Setting the same value again emits nothing.
    if (shown == logShown_) return;
    logShown_ = shown;
    emit logShownChanged();
}

QString AppBridge::errorMessage() const {
    return QString::fromStdString(model_.errorMessage().value_or(""));
}

void AppBridge::select(const QString& projectID) {
    if (auto id = idFrom(projectID)) model_.select(*id);
}

void AppBridge::deleteProject(const QString& projectID) {
    if (model_.isJobRunning()) return;
    const auto id = idFrom(projectID);
    const Project* project = id ? model_.find(*id) : nullptr;
    if (!project) return;
    // Copied now, because `project` points into the model and may not outlast the removal.
    const QString name = QString::fromStdString(project->displayName);
    // Only one deletion is undoable at a time: deleting A and then B three seconds later makes A
    // final here, and B gets its own full 8 seconds. It follows the checks above, so a refused
    // request leaves A undoable.
    finishDelete();
    if (!model_.removeUndoably(*id)) return;
    undoable_ = id;
    undoDeleteText_ = "Deleted \u201C" + name + "\u201D.";
    undoTimer_.start();
    emit undoDeleteChanged();
}

void AppBridge::undoDelete() {
    // Emptied before the model is called, so a later finishDelete finds no ID and cannot discard
    // the restored project.
    const auto id = std::exchange(undoable_, std::nullopt);
    undoTimer_.stop();
    undoDeleteText_.clear();
    emit undoDeleteChanged();
    if (id) model_.restoreRemoved(*id);
}

// Reached from the timer and from the next deletion; with nothing undoable it returns without a
// signal.
void AppBridge::finishDelete() {
    undoTimer_.stop();
    const auto id = std::exchange(undoable_, std::nullopt);
    if (!id) return;
    model_.discardRemoved(*id);
    undoDeleteText_.clear();
    emit undoDeleteChanged();
}

void AppBridge::createProject(const QString& normalizedAddress, int pageLimit) {
    // An address that does not normalise creates nothing and reports nothing.
    if (auto url = URLNormalizer::normalize(normalizedAddress.toStdString()))
        model_.createProject(*url, pageLimit);
}

void AppBridge::cancelJob() { model_.cancelJob(); }

void AppBridge::dismissError() { model_.dismissError(); }

void AppBridge::refreshCredentials() { model_.refreshCredentials(); }

void AppBridge::openSupportPage() { QDesktopServices::openUrl(QUrl(Settings::supportURL)); }

void AppBridge::openPrivacyPage() { QDesktopServices::openUrl(QUrl(Settings::privacyURL)); }

}  // namespace mossferry
