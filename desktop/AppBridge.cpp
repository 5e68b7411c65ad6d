#include "desktop/AppBridge.h"

#include <QDesktopServices>
#include <QJSEngine>
#include <QUrl>

#include "core/net/URLNormalizer.h"
#include "desktop/StageTexts.h"

namespace mossferry {

namespace {

// The engine asks the type for its singleton; the application (or a test) made the one
// bridge beforehand and hands it over here.
AppBridge* providedBridge = nullptr;

std::optional<UUID> idFrom(const QString& text) { return UUID::parse(text.toStdString()); }

}  // namespace

AppBridge::AppBridge(AppModel& model, QObject* parent) : QObject(parent), model_(model) {
    observer_ = model_.observe([this](ModelField field) { modelChanged(field); });
    projects_.setProjects(model_.projects());
    current_.refresh(model_);
    lastJobRunning_ = model_.isJobRunning();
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

void AppBridge::modelChanged(ModelField field) {
    switch (field) {
    case ModelField::projects:
        projects_.setProjects(model_.projects());
        current_.refresh(model_);
        break;
    case ModelField::selectedID:
        current_.refresh(model_);
        emit selectionChanged();
        break;
    case ModelField::stages:
    case ModelField::estimates:
    case ModelField::buildStatus: current_.refresh(model_); break;
    case ModelField::job:
        // Only the start and the end of a job change what the project's views show.
        if (lastJobRunning_ != model_.isJobRunning()) {
            lastJobRunning_ = model_.isJobRunning();
            current_.refresh(model_);
        }
        emit jobChanged();
        break;
    case ModelField::log: emit logChanged(); break;
    case ModelField::errorMessage: emit errorChanged(); break;
    case ModelField::previewReload: emit previewReloadChanged(); break;
    }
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

void AppBridge::setStage(const QString& projectID, int stage) {
    auto id = idFrom(projectID);
    if (!id || stage < 0 || stage >= int(Stages::allCases.size())) return;
    model_.setStage(*id, Stages::allCases[std::size_t(stage)]);
}

void AppBridge::crawl(const QString& projectID) {
    if (auto id = idFrom(projectID)) model_.crawl(*id);
}

void AppBridge::resumeCrawl(const QString& projectID) {
    if (auto id = idFrom(projectID)) model_.crawl(*id, {.resume = true});
}

void AppBridge::estimateCost(const QString& projectID, bool forceAll) {
    if (auto id = idFrom(projectID)) model_.estimateCost(*id, forceAll);
}

void AppBridge::rebuildSite(const QString& projectID) {
    if (auto id = idFrom(projectID)) model_.rebuildSite(*id);
}

namespace {

// Saves the project after `edit`, so that every keystroke in a field is stored at once.
template <typename Edit>
void editProject(AppModel& model, const QString& projectID, Edit edit) {
    auto id = idFrom(projectID);
    auto project = id ? model.project(*id) : std::nullopt;
    if (!project) return;
    edit(*project);
    model.save(*project);
}

}  // namespace

void AppBridge::revisePage(const QString& projectID, const QString& path, const QString& instruction) {
    if (auto id = idFrom(projectID)) model_.revisePage(*id, path.toStdString(), instruction.toStdString());
}

void AppBridge::exportSite(const QString& projectID, const QUrl& folder) {
    auto id = idFrom(projectID);
    if (!id || !folder.isLocalFile()) return;
    if (auto copy = model_.exportSite(*id, folder.toLocalFile().toStdString())) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(copy->string())));
    }
}

void AppBridge::deploySite(const QString& projectID) {
    if (auto id = idFrom(projectID)) model_.deploySite(*id);
}

void AppBridge::setPagesProjectName(const QString& projectID, const QString& name) {
    editProject(model_, projectID, [&](Project& project) { project.pagesProjectName = name.toStdString(); });
}

void AppBridge::setContactTo(const QString& projectID, const QString& addresses) {
    editProject(model_, projectID, [&](Project& project) { project.contactTo = addresses.toStdString(); });
}

void AppBridge::setContactFrom(const QString& projectID, const QString& address) {
    editProject(model_, projectID, [&](Project& project) { project.contactFrom = address.toStdString(); });
}

void AppBridge::cancelJob() { model_.cancelJob(); }

void AppBridge::dismissError() { model_.dismissError(); }

void AppBridge::openSupportPage() { QDesktopServices::openUrl(QUrl(Settings::supportURL)); }

void AppBridge::openPrivacyPage() { QDesktopServices::openUrl(QUrl(Settings::privacyURL)); }

}  // namespace mossferry
