#include "desktop/DeployViewRules.h"

#include <QDesktopServices>

#include "core/common/Settings.h"
#include "core/deploy/DNSChecklist.h"
#include "core/project/PagesProjectName.h"

namespace mossferry {

namespace {

QString qString(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QString optionalText(const std::optional<std::string>& text) { return text ? qString(*text) : QString(); }

bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

bool DeployViewRules::Credentials::hasCloudflare() const {
    return present(cloudflareAccountID) && present(cloudflareAPIToken);
}

bool DeployViewRules::Credentials::hasResend() const { return present(resendAPIKey); }

std::optional<std::string> DeployViewRules::nameHint(std::string_view name) {
    if (PagesProjectName::isValid(name)) return std::nullopt;
    return "Lowercase letters, digits, and dashes only (max 58).";
}

std::string DeployViewRules::liveAddress(std::string_view name) {
    return "https://" + std::string(name) + Settings::pagesDomainSuffix;
}

std::optional<std::string> DeployViewRules::cloudflareHint(const Credentials& credentials) {
    if (credentials.hasCloudflare()) return std::nullopt;
    return "Add your Cloudflare account ID and API token in Settings (Ctrl+,).";
}

std::optional<std::string> DeployViewRules::resendHint(const Credentials& credentials) {
    if (credentials.hasResend()) return std::nullopt;
    return "No Resend API key in Settings. Forms will deploy but won't send email.";
}

bool DeployViewRules::showsContactSection(const Project& project) {
    return project.flags().contains(FeatureFlag::form);
}

bool DeployViewRules::canDeploy(const Project& project, const Credentials& credentials, bool jobRunning) {
    return !jobRunning && PagesProjectName::isValid(project.pagesProjectName) && credentials.hasCloudflare() &&
           !project.builtPages.empty();
}

bool DeployViewRules::showsDomainSection(const Project& project) { return project.productionURL.has_value(); }

QStringList DeployViewRules::checklistSteps(const Project& project) {
    QStringList steps;
    const std::string host = project.sourceURL.host().value_or("");
    for (const auto& step : DNSChecklist::steps(project.pagesProjectName, host)) steps << qString(step);
    return steps;
}

void DeployViewRules::setBridge(AppBridge* bridge) {
    if (bridge == bridge_) return;
    if (bridge_) disconnect(bridge_, nullptr, this, nullptr);
    bridge_ = bridge;
    if (bridge_) {
        connect(bridge_->current(), &CurrentProject::changed, this, &DeployViewRules::refresh);
        connect(bridge_, &AppBridge::jobChanged, this, &DeployViewRules::changed);
    }
    emit bridgeChanged();
    refresh();
}

void DeployViewRules::refresh() {
    if (bridge_) {
        const AppModel& model = bridge_->model();
        credentials_ = {model.credential(Keychain::Key::cloudflareAccountID),
                        model.credential(Keychain::Key::cloudflareAPIToken),
                        model.credential(Keychain::Key::resendAPIKey)};
    }
    emit changed();
}

const Project* DeployViewRules::project() const {
    if (!bridge_ || !bridge_->current()->project()) return nullptr;
    return &*bridge_->current()->project();
}

QString DeployViewRules::projectID() const { return project() ? bridge_->current()->projectID() : QString(); }

QString DeployViewRules::projectName() const { return project() ? qString(project()->pagesProjectName) : QString(); }

QString DeployViewRules::nameHint() const { return project() ? optionalText(nameHint(project()->pagesProjectName)) : QString(); }

QString DeployViewRules::liveAddress() const {
    return project() ? qString(liveAddress(project()->pagesProjectName)) : QString();
}

QString DeployViewRules::cloudflareHint() const { return optionalText(cloudflareHint(credentials_)); }

bool DeployViewRules::showsContactSection() const { return project() && showsContactSection(*project()); }

QString DeployViewRules::contactTo() const { return project() ? qString(project()->contactTo) : QString(); }

QString DeployViewRules::contactFrom() const { return project() ? qString(project()->contactFrom) : QString(); }

QString DeployViewRules::resendHint() const { return optionalText(resendHint(credentials_)); }

bool DeployViewRules::canDeploy() const {
    return project() && canDeploy(*project(), credentials_, bridge_->jobRunning());
}

QString DeployViewRules::productionURL() const {
    if (!project() || !project()->productionURL) return {};
    return qString(project()->productionURL->absoluteString());
}

QString DeployViewRules::deploymentURL() const {
    if (!project() || !project()->lastDeploymentURL) return {};
    return qString(project()->lastDeploymentURL->absoluteString());
}

bool DeployViewRules::showsDomainSection() const { return project() && showsDomainSection(*project()); }

QStringList DeployViewRules::checklistSteps() const { return project() ? checklistSteps(*project()) : QStringList(); }

void DeployViewRules::setProjectName(const QString& name) {
    if (project()) bridge_->setPagesProjectName(projectID(), name);
}

void DeployViewRules::setContactTo(const QString& addresses) {
    if (project()) bridge_->setContactTo(projectID(), addresses);
}

void DeployViewRules::setContactFrom(const QString& address) {
    if (project()) bridge_->setContactFrom(projectID(), address);
}

void DeployViewRules::deploy() {
    if (canDeploy()) bridge_->deploySite(projectID());
}

void DeployViewRules::openAddress(const QString& address) { QDesktopServices::openUrl(QUrl(address)); }

}  // namespace mossferry
