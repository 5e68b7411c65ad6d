/*
 * Holds the preview stage's selected page, sort order, typed instruction and the revision under
 * way, and derives from them and the current project what the view shows and allows. Static
 * functions apply the rules to plain values, and members of the same name feed them the live
 * state. setProject rewires the signals and takes over the project's stored choice; later changes
 * of page or order are written back to it. revise records what it sends, and jobEnded matches the
 * ended job to that record to report the result.
 */
#include "desktop/PreviewViewRules.h"

#include <algorithm>

#include "app/flows/ReviseFlow.h"
#include "core/claude/ModelPricing.h"
#include "core/common/Money.h"
#include "core/common/Text.h"
#include "core/net/URLNormalizer.h"
#include "desktop/PreviewSchemeHandler.h"
#include "core/site/PreviewResponder.h"
#include "desktop/ContentCheckRules.h"
#include "desktop/DesktopOpener.h"

namespace mossferry {

namespace {

// Passes the length along, because a string view need not end in a null character.
QString qString(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

PreviewViewRules::PreviewViewRules(QObject* parent) : QObject(parent) {
    // The current row and the content check both depend on the project and the selection, so the
    // general signal raises theirs too.
    connect(this, &PreviewViewRules::changed, this, &PreviewViewRules::currentIndexChanged);
    connect(this, &PreviewViewRules::changed, this, &PreviewViewRules::contentCheckChanged);
    // A re-sort or a page that came or went moves the current page's row.
    connect(&pages_, &QAbstractItemModel::layoutChanged, this, &PreviewViewRules::currentIndexChanged);
    connect(&pages_, &QAbstractItemModel::modelReset, this, &PreviewViewRules::currentIndexChanged);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(&pages_, signal, this, &PreviewViewRules::currentIndexChanged);
    connect(&pages_, &PreviewPageSortModel::worstFirstChanged, this, &PreviewViewRules::currentIndexChanged);
}

std::vector<std::string> PreviewViewRules::pagePaths(const Project& project) {
    std::vector<std::string> paths;
    for (const auto& [path, page] : project.builtPages) paths.push_back(path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A selection is returned as it is, even when no such page is built. Without one the first path in
// order is current, or "/" when there are no pages.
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

// A preview address is mapped by its path alone: "/about/index.html" loses the file name, then the
// slash, and gives "/about", while "/index.html" gives "/". Any other address is normalised
// without its fragment and looked up among the captured URLs. In both cases the path counts only
// if that page was built.
std::optional<std::string> PreviewViewRules::pageAt(const Project& project, const QUrl& address) {
    std::optional<std::string> path;
    if (address.scheme() == QLatin1String(PreviewSchemeHandler::scheme)) {
        QString decoded = address.path(QUrl::FullyDecoded);
        if (decoded.endsWith("/index.html")) decoded.chop(int(std::string_view("index.html").size()));
        while (decoded.size() > 1 && decoded.endsWith('/')) decoded.chop(1);
        path = (decoded.isEmpty() ? QString("/") : decoded).toStdString();
    } else if (auto url = URLNormalizer::normalize(address.adjusted(QUrl::RemoveFragment).toString().toStdString())) {
        for (const auto& capture : project.captures)
            if (capture.url == *url) path = capture.path;
    }
    if (!path || !project.builtPages.contains(*path)) return std::nullopt;
    return path;
}

bool PreviewViewRules::leavesSite(const Project& project, const QUrl& address) {
    if (address.scheme() != "http" && address.scheme() != "https") return false;
    const auto bare = [](QString host) { return host.startsWith("www.") ? host.mid(4) : host; };
    return bare(address.host().toLower()) != bare(QString::fromStdString(project.sourceURL.host().value_or("")));
}

bool PreviewViewRules::canRevise(bool jobRunning, std::string_view instruction) {
    if (jobRunning) return false;
    return instruction.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

QString PreviewViewRules::reviseBlockedReason(bool jobRunning, std::string_view instruction) {
    if (canRevise(jobRunning, instruction)) return {};
    if (jobRunning) return "Available when the running job ends.";
    return "Type the change you want, then Revise.";
}

QString PreviewViewRules::reviseNote() const {
    // The last revision's result takes precedence over the blocked reason until new text is
    // entered, another revision is sent or the project changes.
    if (!revisedText_.isEmpty()) return revisedText_;
    return project_ ? reviseBlockedReason(project_->jobRunning(), instruction_.toStdString()) : QString();
}

std::optional<std::string> PreviewViewRules::revision(std::string_view instruction) {
    const auto text = Text::trimmed(instruction);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// The result points into the report and holds only while that report is unchanged; null when
// neither list has the path.
const PageReport* PreviewViewRules::pageReport(const MigrationReport& report, std::string_view path) {
    for (const auto* pages : {&report.pages, &report.notRebuilt})
        for (const auto& page : *pages)
            if (page.path == path) return &page;
    return nullptr;
}

void PreviewViewRules::setProject(CurrentProject* project) {
    if (project == project_) return;
    // Without this the former project's signals would go on changing this view.
    if (project_) disconnect(project_, nullptr, this, nullptr);
    project_ = project;
    // A revision sent for the former project is forgotten, so its end is not reported here.
    sent_.reset();
    revisedText_.clear();
    pages_.setSourceModel(project_ ? project_->previewPages() : nullptr);
    takeChoice();
    if (project_) {
        connect(project_, &CurrentProject::reportChanged, this, &PreviewViewRules::contentCheckChanged);
        connect(project_, &CurrentProject::lastJobChanged, this, &PreviewViewRules::jobEnded);
        // Connected before the general signal below: slots run in the order they were connected,
        // so the new project's choice is in place when identityChanged is passed on as changed.
        connect(project_, &CurrentProject::identityChanged, this, &PreviewViewRules::takeChoice);
        for (auto signal : {&CurrentProject::identityChanged, &CurrentProject::builtPagesChanged,
                            &CurrentProject::capturesChanged, &CurrentProject::jobRunningChanged})
            connect(project_, signal, this, &PreviewViewRules::changed);
    }
    emit projectChanged();
    emit changed();
}

void PreviewViewRules::setSelectedPath(const QString& path) {
    if (path == selectedPath_) return;
    selectedPath_ = path;
    // A filled restore instruction names what the page left behind lacks.
    if (!filled_.isEmpty() && instruction_ == filled_) instruction_.clear();
    // Text the user has edited since it was filled in stays, and from now on counts as typed, so
    // later page changes keep it too.
    filled_.clear();
    keepChoice();
    emit changed();
}

void PreviewViewRules::setWorstFirst(bool worstFirst) {
    pages_.setWorstFirst(worstFirst);
    keepChoice();
}

// Reads the project's choice without writing it back: the values are set directly, because the
// public setters would call keepChoice.
void PreviewViewRules::takeChoice() {
    const auto choice = project_ ? project_->previewChoice() : CurrentProject::PreviewChoice{};
    if (choice.selectedPath != selectedPath_) {
        selectedPath_ = choice.selectedPath;
        filled_.clear();
    }
    pages_.setWorstFirst(choice.worstFirst);
    emit changed();
}

void PreviewViewRules::keepChoice() {
    if (project_) project_->setPreviewChoice({selectedPath_, pages_.worstFirst()});
}

void PreviewViewRules::setInstruction(const QString& instruction) {
    if (instruction == instruction_) return;
    instruction_ = instruction;
    // Emptying the box leaves the last revision's result on show; only new text replaces it.
    if (!instruction_.isEmpty()) revisedText_.clear();
    emit changed();
}

const Project* PreviewViewRules::shown() const { return project_ ? project_->project() : nullptr; }

std::optional<std::string> PreviewViewRules::selected() const {
    if (selectedPath_.isEmpty()) return std::nullopt;
    return selectedPath_.toStdString();
}

bool PreviewViewRules::hasBuiltPages() const { return shown() && !shown()->builtPages.empty(); }

QStringList PreviewViewRules::pagePaths() const {
    QStringList paths;
    if (!shown()) return paths;
    for (const auto& path : pagePaths(*shown())) paths << qString(path);
    return paths;
}

QString PreviewViewRules::currentPath() const {
    return shown() ? qString(currentPath(*shown(), selected())) : QString();
}

// -1 when the current path has no row, as when the selected page is not built.
int PreviewViewRules::currentIndex() const { return pages_.rowOf(currentPath()); }

QUrl PreviewViewRules::originalURL() const {
    if (!shown()) return {};
    const auto address = originalURL(*shown(), currentPath().toStdString());
    return address ? QUrl(qString(address->absoluteString())) : QUrl();
}

QUrl PreviewViewRules::rebuiltURL() const {
    if (!shown()) return {};
    return QUrl(qString(PreviewResponder::previewAddress(currentPath().toStdString())));
}

QString PreviewViewRules::siteRoot() const { return project_ ? project_->siteRoot() : QString(); }

bool PreviewViewRules::canRevise() const {
    return project_ && canRevise(project_->jobRunning(), instruction_.toStdString());
}

bool PreviewViewRules::canAudit() const { return project_ && !project_->jobRunning() && hasBuiltPages(); }

void PreviewViewRules::audit() {
    if (canAudit()) project_->auditSite();
}

// Null without a project, without a report, or when the report lacks the current page, so callers
// must check it.
const PageReport* PreviewViewRules::currentReport() const {
    const MigrationReport* report = project_ ? project_->report() : nullptr;
    return report && shown() ? pageReport(*report, currentPath().toStdString()) : nullptr;
}

// The title decides, so the section also shows while the check is still awaited.
bool PreviewViewRules::showsContentCheck() const { return !missingTitle().isEmpty(); }

QString PreviewViewRules::missingTitle() const {
    if (!hasBuiltPages()) return {};
    if (const PageReport* page = currentReport()) return qString(ContentCheckRules::missingTitle(*page));
    // Without a design there is no site to check, and no check will come.
    if (project_->report() || !shown()->design) return {};
    return QStringLiteral("Checking the content\u2026");
}

QVariantList PreviewViewRules::missingItems() const {
    QVariantList items;
    const PageReport* page = currentReport();
    if (!page) return items;
    for (const auto& item : ContentCheckRules::missingItems(*page))
        items << QVariantMap{{"kind", qString(item.kind)}, {"text", qString(item.text)}};
    return items;
}

// `index` counts in the list that missingItems gives the view, which comes from the same source in
// the same order. An index outside it does nothing.
void PreviewViewRules::restore(int index) {
    const PageReport* page = currentReport();
    if (!page) return;
    const auto items = ContentCheckRules::missingItems(*page);
    if (index >= 0 && std::size_t(index) < items.size()) fill(qString(items[std::size_t(index)].instruction));
}

void PreviewViewRules::restoreAll() {
    if (const PageReport* page = currentReport()) fill(qString(MigrationReport::restoreInstruction(*page)));
}

void PreviewViewRules::fill(const QString& instruction) {
    setInstruction(instruction);
    // Remembered so that setSelectedPath can tell an untouched filled instruction from a typed one
    // and drop it when the page changes.
    filled_ = instruction;
}

void PreviewViewRules::revise() {
    const auto text = revision(instruction_.toStdString());
    if (!text || !canRevise() || !shown()) return;
    const Project& project = *shown();
    // The project's spend before the job, from which jobEnded works out the cost: 1.20 before and
    // 1.35 after make 0.15.
    const double spend = claudeSpend(project.totalUsage, project.batchUsage);
    // Recorded before the job is started, so that its end finds the record however soon it comes.
    // The title is built from the same project, page and trimmed text that are sent, since
    // jobEnded knows the job by it. The instruction is kept untrimmed, to compare with the box
    // later.
    sent_ = SentRevision{project.id, QString::fromStdString(ReviseFlow(project.id, currentPath().toStdString(), *text).title()),
                         currentPath(), instruction_, spend};
    revisedText_.clear();
    project_->revisePage(currentPath(), QString::fromStdString(*text));
    emit changed();
}

QString PreviewViewRules::revisedText(const QString& path, double cost) {
    return "Revised " + path + ". " + QString::fromStdString(Money::dollars(cost));
}

// Called whenever the project's last job changes. A job with another title, or one seen while a
// different project is shown, leaves the record in place and the wait goes on.
void PreviewViewRules::jobEnded() {
    const EndedJob* last = project_ ? project_->lastJob() : nullptr;
    if (!sent_ || !last || !shown() || shown()->id != sent_->project ||
        QString::fromStdString(last->title) != sent_->title)
        return;
    // Taken out before the outcome is looked at, so a revision is reported at most once. With any
    // outcome but done, the instruction stays in the box for another try.
    const SentRevision sent = *std::exchange(sent_, std::nullopt);
    if (last->outcome.kind == JobOutcome::Kind::done) {
        const double spend = claudeSpend(shown()->totalUsage, shown()->batchUsage);
        // The lower bound keeps a total that has fallen from showing as a negative cost.
        revisedText_ = revisedText(sent.path, std::max(0.0, spend - sent.spendBefore));
        // Cleared only when it is still what was sent: a new request typed meanwhile stays.
        if (instruction_ == sent.instruction) instruction_.clear();
    }
    emit changed();
}

// True means the link became a page selection here; false leaves the address to the caller.
bool PreviewViewRules::followLink(const QUrl& address) {
    const auto path = shown() ? pageAt(*shown(), address) : std::nullopt;
    if (!path) return false;
    setSelectedPath(qString(*path));
    return true;
}

QUrl PreviewViewRules::exportTo(const QUrl& folder) {
    return shown() ? project_->exportSite(folder) : QUrl();
}

void PreviewViewRules::openFolder(const QUrl& folder) {
    // Also stops the empty address that exportTo returns when no project is shown, as it is not a
    // local file.
    if (!project_ || !folder.isLocalFile()) return;
    if (auto failed = DesktopOpener::open(folder, "the exported folder"))
        project_->model().setErrorMessage(failed->toStdString());
}

void PreviewViewRules::goToDeploy() {
    if (shown()) project_->setStage(int(Stage::deploy));
}

}  // namespace mossferry
