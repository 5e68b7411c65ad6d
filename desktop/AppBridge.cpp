#include "desktop/AppBridge.h"

#include <QDesktopServices>
#include <QJSEngine>
#include <QUrl>

#include "core/common/Settings.h"
#include "core/net/URLNormalizer.h"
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
    observer_ = model_.observe([this](const ModelChange& change) { modelChanged(change); });
    projects_.setProjects(model_.projects());
    model_.refreshCredentials();
}

AppBridge::~AppBridge() {
    model_.unobserve(observer_);
    if (providedBridge == this) providedBridge = nullptr;
}

void AppBridge::provide(AppBridge* bridge) { providedBridge = bridge; }

AppBridge* AppBridge::create(QQmlEngine*, QJSEngine*) {
    Q_ASSERT(providedBridge);
    QJSEngine::setObjectOwnership(providedBridge, QJSEngine::CppOwnership);
    return providedBridge;
}

void AppBridge::modelChanged(const ModelChange& change) {
    constexpr ProjectFields rowFields = ProjectField::identity | ProjectField::platform | ProjectField::captures;
    switch (change.field) {
    case ModelField::projects: projects_.setProjects(model_.projects()); break;
    case ModelField::project:
        if (change.projectFields.intersects(rowFields)) projects_.setProjects(model_.projects());
        break;
    case ModelField::selectedID: break;
    case ModelField::job: emit jobRunningChanged(); emit jobProgressChanged(); break;
    case ModelField::jobProgress: emit jobProgressChanged(); break;
    case ModelField::log: emit logChanged(); break;
    case ModelField::errorMessage: emit errorChanged(); break;
    case ModelField::previewReload: emit previewReloadChanged(); break;
    default: break;
    }
    current_.modelChanged(change);
    if (change.field == ModelField::selectedID) emit selectionChanged();
}

QString AppBridge::selectedID() const {
    auto project = model_.selectedProject();
    return project ? QString::fromStdString(project->id.string()) : QString();
}

QStringList AppBridge::stageLabels() const {
    QStringList labels;
    for (Stage stage : Stages::allCases) {
        auto label = Stages::label(stage);
        labels << QString::fromUtf8(label.data(), qsizetype(label.size()));
    }
    return labels;
}

QString AppBridge::jobTitle() const {
    return model_.job() ? QString::fromStdString(model_.job()->title) : QString();
}

QString AppBridge::jobDetail() const {
    return model_.job() ? QString::fromStdString(model_.job()->detail) : QString();
}

QString AppBridge::logText() const { return StageTexts::logTail(model_.log()); }

QString AppBridge::errorMessage() const {
    return QString::fromStdString(model_.errorMessage().value_or(""));
}

void AppBridge::select(const QString& projectID) {
    if (auto id = idFrom(projectID)) model_.select(*id);
}

void AppBridge::deleteProject(const QString& projectID) {
    if (model_.isJobRunning()) return;
    if (auto id = idFrom(projectID)) model_.remove(*id);
}

void AppBridge::createProject(const QString& normalizedAddress, int pageLimit) {
    if (auto url = URLNormalizer::normalize(normalizedAddress.toStdString()))
        model_.createProject(*url, pageLimit);
}

void AppBridge::cancelJob() { model_.cancelJob(); }

void AppBridge::dismissError() { model_.dismissError(); }

void AppBridge::refreshCredentials() { model_.refreshCredentials(); }

void AppBridge::openSupportPage() { QDesktopServices::openUrl(QUrl(Settings::supportURL)); }

void AppBridge::openPrivacyPage() { QDesktopServices::openUrl(QUrl(Settings::privacyURL)); }

}  // namespace mossferry
