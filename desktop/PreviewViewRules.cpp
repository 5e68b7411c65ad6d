#include "desktop/PreviewViewRules.h"

#include <algorithm>

#include "core/common/Text.h"
#include "core/site/PreviewResponder.h"

namespace mossferry {

namespace {

QString qString(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

std::vector<std::string> PreviewViewRules::pagePaths(const Project& project) {
    std::vector<std::string> paths;
    for (const auto& [path, page] : project.builtPages) paths.push_back(path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string PreviewViewRules::currentPath(const Project& project, const std::optional<std::string>& selected) {
    if (selected) return *selected;
    const auto paths = pagePaths(project);
    return paths.empty() ? "/" : paths.front();
}

std::optional<URL> PreviewViewRules::originalURL(const Project& project, std::string_view path) {
    for (const auto& capture : project.captures) {
        if (capture.path == path) return capture.url;
    }
    return std::nullopt;
}

bool PreviewViewRules::canRevise(bool jobRunning, std::string_view instruction) {
    if (jobRunning) return false;
    return instruction.find_first_not_of(" \t") != std::string_view::npos;
}

std::optional<std::string> PreviewViewRules::revision(std::string_view instruction) {
    const auto text = Text::trimmed(instruction);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

void PreviewViewRules::setBridge(AppBridge* bridge) {
    if (bridge == bridge_) return;
    if (bridge_) disconnect(bridge_, nullptr, this, nullptr);
    bridge_ = bridge;
    if (bridge_) {
        connect(bridge_->current(), &CurrentProject::changed, this, &PreviewViewRules::changed);
        connect(bridge_, &AppBridge::jobChanged, this, &PreviewViewRules::changed);
    }
    emit bridgeChanged();
    emit changed();
}

void PreviewViewRules::setSelectedPath(const QString& path) {
    if (path == selectedPath_) return;
    selectedPath_ = path;
    emit changed();
}

void PreviewViewRules::setInstruction(const QString& instruction) {
    if (instruction == instruction_) return;
    instruction_ = instruction;
    emit changed();
}

const Project* PreviewViewRules::project() const {
    if (!bridge_ || !bridge_->current()->project()) return nullptr;
    return &*bridge_->current()->project();
}

std::optional<std::string> PreviewViewRules::selected() const {
    if (selectedPath_.isEmpty()) return std::nullopt;
    return selectedPath_.toStdString();
}

bool PreviewViewRules::hasBuiltPages() const { return project() && !project()->builtPages.empty(); }

QStringList PreviewViewRules::pagePaths() const {
    QStringList paths;
    if (!project()) return paths;
    for (const auto& path : pagePaths(*project())) paths << qString(path);
    return paths;
}

QString PreviewViewRules::currentPath() const {
    return project() ? qString(currentPath(*project(), selected())) : QString();
}

int PreviewViewRules::currentIndex() const { return int(pagePaths().indexOf(currentPath())); }

QUrl PreviewViewRules::originalURL() const {
    if (!project()) return {};
    const auto address = originalURL(*project(), currentPath().toStdString());
    return address ? QUrl(qString(address->absoluteString())) : QUrl();
}

QUrl PreviewViewRules::rebuiltURL() const {
    if (!project()) return {};
    return QUrl(qString(PreviewResponder::previewAddress(currentPath().toStdString())));
}

QString PreviewViewRules::siteRoot() const {
    if (!project() || !bridge_) return {};
    return QString::fromStdString(bridge_->model().store().siteDirectory(project()->id).string());
}

bool PreviewViewRules::canRevise() const {
    return bridge_ && canRevise(bridge_->jobRunning(), instruction_.toStdString());
}

void PreviewViewRules::revise() {
    const auto text = revision(instruction_.toStdString());
    if (!text || !canRevise() || !project()) return;
    bridge_->revisePage(bridge_->current()->projectID(), currentPath(), QString::fromStdString(*text));
    setInstruction({});
}

void PreviewViewRules::exportTo(const QUrl& folder) {
    if (bridge_ && project()) bridge_->exportSite(bridge_->current()->projectID(), folder);
}

void PreviewViewRules::goToDeploy() {
    if (bridge_ && project()) bridge_->setStage(bridge_->current()->projectID(), AppBridge::Deploy);
}

}  // namespace mossferry
