/*
 * Decides what the deploy view says and allows, from the project, the stored credentials and the
 * texts being typed. Static rules work on plain values; the getters of the same names feed them
 * the shown project and turn an absent text into an empty one. Typed texts wait in pending_, where
 * the getters already see them, and saveEdits stores them after a pause in typing, before a
 * project switch or a deploy, and on destruction. Project signals are passed on as this class's
 * own.
 */
#include "desktop/DeployViewRules.h"

#include <vector>

#include "app/flows/DeployFlow.h"
#include "core/common/Settings.h"
#include "core/common/Text.h"
#include "core/deploy/DNSChecklist.h"
#include "core/project/PagesProjectName.h"
#include "desktop/ContentCheckRules.h"
#include "desktop/DesktopOpener.h"

namespace mossferry {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString qString(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QString optionalText(const std::optional<std::string>& text) { return text ? qString(*text) : QString(); }

/// The non-empty parts of `text` between commas, trimmed.
std::vector<std::string_view> commaSeparated(std::string_view text) {
    // The parts are views into the caller's text and hold only as long as that text does.
    std::vector<std::string_view> parts;
    while (true) {
        const auto comma = text.find(',');
        if (auto part = Text::trimmed(text.substr(0, comma)); !part.empty()) parts.push_back(part);
        if (comma == std::string_view::npos) return parts;
        text.remove_prefix(comma + 1);
    }
}

/// One plain e-mail address: something, "@", then a domain with a dot inside; no spaces,
/// brackets, quotes or separators anywhere.
bool isMailAddress(std::string_view text) {
    if (text.find_first_of(" \t<>()[],;:\"\\") != std::string_view::npos) return false;
    const auto at = text.find('@');
    // The "@" must exist, must not come first and must be the only one.
    if (at == 0 || at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) return false;
    const std::string_view domain = text.substr(at + 1);
    const auto dot = domain.find('.');
    return dot != std::string_view::npos && dot > 0 && !domain.ends_with('.') && domain.find("..") == std::string_view::npos;
}

/// "/a, /b and 3 more": the first few paths, so that a long list stays one readable line.
std::string pathList(const std::vector<std::string>& paths) {
    // Six paths give the first four and " and 2 more"; exactly four are listed without a suffix.
    constexpr std::size_t shown = 4;
    std::string list;
    for (std::size_t i = 0; i < paths.size() && i < shown; ++i) list += (i ? ", " : "") + paths[i];
    if (paths.size() > shown) list += " and " + std::to_string(paths.size() - shown) + " more";
    return list;
}

}  // namespace

// The timer fires once, and edit restarts it with each change, so a run of keystrokes is stored
// together when the typing has paused for savePause.
DeployViewRules::DeployViewRules(QObject* parent) : QObject(parent) {
    pause_.setSingleShot(true);
    pause_.setInterval(savePause);
    connect(&pause_, &QTimer::timeout, this, &DeployViewRules::saveEdits);
}

// Texts still waiting for the pause would be lost with this object, so they are stored now.
DeployViewRules::~DeployViewRules() { saveEdits(); }

std::optional<std::string> DeployViewRules::nameHint(std::string_view name) {
    if (PagesProjectName::isValid(name)) return std::nullopt;
    return "Lowercase letters, digits, and dashes only (max 58).";
}

std::string DeployViewRules::liveAddress(std::string_view name) {
    if (!PagesProjectName::isValid(name)) return {};
    return "https://" + std::string(name) + Settings::pagesDomainSuffix;
}

// Reports the first part that fails and quotes it. An empty list gets no hint here;
// recipientWarning covers that case when the site has a form.
std::optional<std::string> DeployViewRules::contactToHint(std::string_view addresses) {
    for (const std::string_view part : commaSeparated(addresses)) {
        if (!isMailAddress(part)) {
            return "\u201C" + std::string(part) + "\u201D is not an e-mail address. Separate several addresses with commas.";
        }
    }
    return std::nullopt;
}

std::optional<std::string> DeployViewRules::contactFromHint(std::string_view address) {
    const std::string_view text = Text::trimmed(address);
    // A blank sender is accepted, and the return here also guarantees that text.back() below has a
    // character to read.
    if (text.empty() || isMailAddress(text)) return std::nullopt;
    const auto open = text.find('<');
    if (open != std::string_view::npos && text.back() == '>') {
        const std::string_view name = text.substr(0, open);
        const std::string_view inner = text.substr(open + 1, text.size() - open - 2);
        if (name.find_first_of("<>@,\"") == std::string_view::npos && isMailAddress(inner)) return std::nullopt;
    }
    return "Use one address, alone or after a name: Website <hello@example.com>.";
}

std::optional<std::string> DeployViewRules::recipientWarning(const Project& project, std::string_view contactTo) {
    // The parts are counted, not the characters, so a text of only commas and spaces still brings
    // the warning.
    if (!showsContactSection(project) || !commaSeparated(contactTo).empty()) return std::nullopt;
    return "The site has a contact form but no address to send its messages to: they would go nowhere. "
           "Add one under \u201CSend form submissions to\u201D.";
}

// Compares the typed name with the first label of the production host. With production at a host
// starting "bakery-3x7.", the name "bakery" gives no note, while "cafe" does. Before the first
// production address there is nothing to leave behind, so no note either.
std::optional<std::string> DeployViewRules::renameNote(const Project& project, std::string_view name) {
    if (!project.productionURL || !PagesProjectName::isValid(name)) return std::nullopt;
    const std::string host = project.productionURL->host().value_or("");
    const std::string label = host.substr(0, host.find('.'));
    // Cloudflare adds a suffix ("bakery-3x7") when the plain name is taken elsewhere.
    if (label == name || label.starts_with(std::string(name) + "-")) return std::nullopt;
    return "Deploying now makes a new Pages project, " + std::string(name) + ", at " + liveAddress(name) +
           ". The site at " + project.productionURL->absoluteString() + " stays as it is until you delete it in Cloudflare.";
}

std::optional<std::string> DeployViewRules::cloudflareHint(const StoredCredentials& credentials) {
    if (credentials.hasCloudflare()) return std::nullopt;
    return "Add your Cloudflare account ID and API token in Settings (Ctrl+,).";
}

std::optional<std::string> DeployViewRules::resendHint(const StoredCredentials& credentials) {
    if (credentials.resendAPIKey) return std::nullopt;
    return "No Resend API key in Settings. Forms will deploy but won't send email.";
}

bool DeployViewRules::showsContactSection(const Project& project) {
    return project.flags().contains(FeatureFlag::form);
}

// deployBlockedReason tests the same four conditions. A condition added to one must be added to
// the other, or the button is disabled without a reason or a reason stands beside an enabled
// button.
bool DeployViewRules::canDeploy(const Project& project, std::string_view name, const StoredCredentials& credentials,
                                bool jobRunning) {
    return !jobRunning && PagesProjectName::isValid(name) && credentials.hasCloudflare() &&
           !project.builtPages.empty();
}

// Names only the first unmet condition, in this order. With no rebuilt pages and a job running,
// the text asks for the rebuild.
QString DeployViewRules::deployBlockedReason(const Project& project, std::string_view name,
                                             const StoredCredentials& credentials, bool jobRunning) {
    if (project.builtPages.empty()) return "Nothing to deploy yet: rebuild the site first (stage 3).";
    if (!credentials.hasCloudflare()) return "Needs the Cloudflare account ID and API token (Settings).";
    if (!PagesProjectName::isValid(name)) return "Needs a valid Pages project name.";
    if (jobRunning) return "Available when the running job ends.";
    return {};
}

bool DeployViewRules::showsDomainSection(const Project& project) { return project.productionURL.has_value(); }

// Looks only at the job that ended last and knows a deploy by its title. Once any other job of the
// project has ended, an earlier failed deploy is no longer reported.
std::optional<std::string> DeployViewRules::lastDeployFailure(const EndedJob* last) {
    if (!last || last->title != DeployFlow::title || last->outcome.kind != JobOutcome::Kind::failed) return std::nullopt;
    return "The last deploy failed: " + last->outcome.description;
}

QStringList DeployViewRules::checklistSteps(const Project& project) {
    QStringList steps;
    const std::string host = project.sourceURL.host().value_or("");
    for (const auto& step : DNSChecklist::steps(project.pagesProjectName, host)) steps << qString(step);
    return steps;
}

// The typed texts are saved while project_ is still the old one, because saveEdits reaches the
// model through it. The old project's signals are then cut, so they no longer refresh this view.
void DeployViewRules::setProject(CurrentProject* project) {
    if (project == project_) return;
    saveEdits();
    if (project_) disconnect(project_, nullptr, this, nullptr);
    project_ = project;
    if (project_) {
        // Texts typed for the project shown before are saved to it before another is shown.
        connect(project_, &CurrentProject::identityChanged, this, &DeployViewRules::saveEdits);
        // Qt calls directly connected slots in the order they were connected, so saveEdits has
        // emptied pending_ by now. The other way round, the getters would show the previous
        // project's typed texts under the new project.
        connect(project_, &CurrentProject::identityChanged, this, &DeployViewRules::projectFieldsChanged);
        connect(project_, &CurrentProject::deploySettingsChanged, this, &DeployViewRules::projectFieldsChanged);
        for (auto signal : {&CurrentProject::capturesChanged, &CurrentProject::builtPagesChanged,
                            &CurrentProject::deploymentChanged, &CurrentProject::credentialsChanged,
                            &CurrentProject::jobRunningChanged, &CurrentProject::reportChanged,
                            &CurrentProject::lastJobChanged})
            connect(project_, signal, this, &DeployViewRules::projectStateChanged);
    }
    emit projectChanged();
    projectFieldsChanged();
}

// A changed field can alter hints, warnings and whether deploying is allowed, so the state signals
// follow the field signal.
void DeployViewRules::projectFieldsChanged() {
    emit fieldsChanged();
    projectStateChanged();
}

void DeployViewRules::projectStateChanged() {
    emit deployableChanged();
    emit stateChanged();
    emit checksChanged();
}

const Project* DeployViewRules::shown() const { return project_ ? project_->project() : nullptr; }

StoredCredentials DeployViewRules::credentials() const {
    return project_ ? project_->model().storedCredentials() : StoredCredentials{};
}

// A typed text wins over the stored one until it is saved. An emptied field counts as typed,
// because the test is whether the optional is set and not whether its text is empty.
QString DeployViewRules::projectName() const {
    if (pending_ && pending_->name) return *pending_->name;
    return shown() ? qString(shown()->pagesProjectName) : QString();
}

QString DeployViewRules::contactTo() const {
    if (pending_ && pending_->contactTo) return *pending_->contactTo;
    return shown() ? qString(shown()->contactTo) : QString();
}

QString DeployViewRules::contactFrom() const {
    if (pending_ && pending_->contactFrom) return *pending_->contactFrom;
    return shown() ? qString(shown()->contactFrom) : QString();
}

std::string DeployViewRules::typedName() const { return projectName().toStdString(); }

// The member pointer picks which of the three texts to set, so the public edit methods share this
// one path.
void DeployViewRules::edit(std::optional<QString> Pending::*field, const QString& text) {
    if (!shown()) return;
    // The project's id is taken with the first edit, and later edits join the same record until
    // saveEdits takes it.
    if (!pending_) pending_ = Pending{*project_->id(), {}, {}, {}};
    (*pending_).*field = text;
    // Starting a running timer begins its interval again. The signals below go out without waiting
    // for it, so the hints keep up with the typing.
    pause_.start();
    emit fieldsChanged();
    emit deployableChanged();
    emit checksChanged();
}

void DeployViewRules::editProjectName(const QString& name) { edit(&Pending::name, name); }

void DeployViewRules::editContactTo(const QString& addresses) { edit(&Pending::contactTo, addresses); }

void DeployViewRules::editContactFrom(const QString& address) { edit(&Pending::contactFrom, address); }

QString DeployViewRules::contentWarning() const {
    const MigrationReport* report = project_ ? project_->report() : nullptr;
    return report ? optionalText(ContentCheckRules::deployWarning(*report)) : QString();
}

std::optional<std::string> DeployViewRules::unmigratedWarning(const MigrationReport& report) {
    const std::string sentence = report.unmigratedSentence();
    if (sentence.empty()) return std::nullopt;
    return sentence + "; raise the page limit and resume the crawl, or deploy anyway.";
}

QString DeployViewRules::unmigratedWarning() const {
    const MigrationReport* report = project_ ? project_->report() : nullptr;
    return report ? optionalText(unmigratedWarning(*report)) : QString();
}

// Sorts pages into up to three clauses: heavier, slower and less accessible. One page can appear
// in several. The result is absent when no clause has a page.
std::optional<std::string> DeployViewRules::auditWarning(const AuditSummary& summary) {
    std::vector<std::string> slower, lessAccessible;
    for (const auto& page : summary.pages) {
        // Pages are compared only when both measurements exist, and an equal time does not count
        // as slower.
        if (page.lcpBefore && page.lcpAfter && *page.lcpAfter > *page.lcpBefore) slower.push_back(page.path);
        if (page.issuesAfter > page.issuesBefore) lessAccessible.push_back(page.path);
    }
    std::vector<std::string> clauses;
    if (const auto heavier = summary.heavierPaths(); !heavier.empty())
        clauses.push_back("heavier on a phone: " + pathList(heavier));
    if (!slower.empty()) clauses.push_back("slower to show (LCP): " + pathList(slower));
    if (!lessAccessible.empty()) clauses.push_back("more accessibility issues: " + pathList(lessAccessible));
    if (clauses.empty()) return std::nullopt;
    std::string text = "The audit found pages that do worse than their originals";
    // The first clause follows a dash and the later ones a semicolon, so the text stays one
    // sentence for any number of clauses.
    for (std::size_t i = 0; i < clauses.size(); ++i) text += (i ? "; " : " \u2014 ") + clauses[i];
    return text + ". Revise them on the preview stage, or deploy anyway.";
}

QString DeployViewRules::auditWarning() const {
    const Project* project = shown();
    if (!project) return {};
    const auto summary = AuditSummary::of(*project);
    return summary ? optionalText(auditWarning(*summary)) : QString();
}

// Callers other than the timer come here too, so the timer is stopped first to spare a second run
// with nothing to save.
void DeployViewRules::saveEdits() {
    pause_.stop();
    // pending_ is emptied before the model is updated. The update's signals can lead back here or
    // to the getters, which then find nothing left to save and read the stored texts.
    auto pending = std::exchange(pending_, std::nullopt);
    if (!pending || !project_) return;
    // The texts belong to the project they were typed for, even if another is shown by now.
    ProjectFields fields;
    // Only the fields that were typed are named and written, so the untouched ones keep their
    // stored values.
    if (pending->name) fields = fields | ProjectField::pagesProjectName;
    if (pending->contactTo || pending->contactFrom) fields = fields | ProjectField::contact;
    auto text = [](const std::optional<QString>& field) {
        return field ? std::optional(field->toStdString()) : std::nullopt;
    };
    // Goes to the model with the remembered id and not through CurrentProject's setters, which
    // write to the project followed now. When identityChanged brings us here, that is already the
    // next one.
    project_->model().update(pending->projectID, fields,
                             [name = text(pending->name), to = text(pending->contactTo),
                              from = text(pending->contactFrom)](Project& p) {
                                 if (name) p.pagesProjectName = *name;
                                 if (to) p.contactTo = *to;
                                 if (from) p.contactFrom = *from;
                             });
}

QString DeployViewRules::nameHint() const { return shown() ? optionalText(nameHint(typedName())) : QString(); }

// No test for a project is needed: without one the text is empty, and an empty text gets no hint.
// The same holds for the sender below.
QString DeployViewRules::contactToHint() const { return optionalText(contactToHint(contactTo().toStdString())); }

QString DeployViewRules::contactFromHint() const { return optionalText(contactFromHint(contactFrom().toStdString())); }

QString DeployViewRules::recipientWarning() const {
    return shown() ? optionalText(recipientWarning(*shown(), contactTo().toStdString())) : QString();
}

QString DeployViewRules::renameNote() const {
    return shown() ? optionalText(renameNote(*shown(), typedName())) : QString();
}

QString DeployViewRules::liveAddress() const { return shown() ? qString(liveAddress(typedName())) : QString(); }

QString DeployViewRules::cloudflareHint() const { return optionalText(cloudflareHint(credentials())); }

bool DeployViewRules::showsContactSection() const { return shown() && showsContactSection(*shown()); }

QString DeployViewRules::resendHint() const { return optionalText(resendHint(credentials())); }

// Judges the typed name, even if it is not stored yet. That is why deploy saves the edits before
// it starts.
bool DeployViewRules::canDeploy() const {
    return shown() && canDeploy(*shown(), typedName(), credentials(), project_->jobRunning());
}

QString DeployViewRules::deployBlockedReason() const {
    return shown() ? deployBlockedReason(*shown(), typedName(), credentials(), project_->jobRunning()) : QString();
}

QString DeployViewRules::productionURL() const {
    if (!shown() || !shown()->productionURL) return {};
    return qString(shown()->productionURL->absoluteString());
}

QString DeployViewRules::deploymentURL() const {
    if (!shown() || !shown()->lastDeploymentURL) return {};
    return qString(shown()->lastDeploymentURL->absoluteString());
}

bool DeployViewRules::showsDomainSection() const { return shown() && showsDomainSection(*shown()); }

QString DeployViewRules::lastDeployFailure() const {
    if (!shown()) return {};
    // shown() being non-null proves that project_ and its id are both set.
    return optionalText(lastDeployFailure(project_->model().lastJob(*project_->id())));
}

// A failed deploy leaves the earlier addresses in place, so this label and the next one say that
// they belong to a previous deployment.
QString DeployViewRules::productionLabel() const {
    return lastDeployFailure().isEmpty() ? "Production" : "Production (previous deployment)";
}

QString DeployViewRules::deploymentLabel() const {
    return lastDeployFailure().isEmpty() ? "This deployment" : "Previous deployment";
}

QStringList DeployViewRules::checklistSteps() const {
    return shown() ? checklistSteps(*shown()) : QStringList();
}

void DeployViewRules::deploy() {
    // The condition is tested again here, since the state may have changed after the view last
    // read it.
    if (!canDeploy()) return;
    // A name typed just before the click may still be waiting for the pause. Without this save,
    // the job would start with the name stored earlier.
    saveEdits();
    project_->deploySite();
}

void DeployViewRules::openAddress(const QString& address) {
    if (!project_) return;
    if (auto failed = DesktopOpener::open(QUrl(address), "the address"))
        project_->model().setErrorMessage(failed->toStdString());
}

}  // namespace mossferry
