/*
 * Follows the model's selected project and turns model changes into signals for the views. A
 * change enters through modelChanged, which refills the affected list models first and then emits
 * the matching signals, so that a slot reading back finds new rows. Getters look the project up in
 * the model each time and give an empty or zero value without one. Actions go the other way: they
 * start flows or store fields in the model under the followed id.
 */
#include "desktop/CurrentProject.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "app/flows/AuditFlow.h"
#include "app/flows/CrawlFlow.h"
#include "app/flows/DeployFlow.h"
#include "app/flows/EstimateFlow.h"
#include "app/flows/ExportFlow.h"
#include "app/flows/RebuildFlow.h"
#include "app/flows/ReportFile.h"
#include "app/flows/ReportFlow.h"
#include "app/flows/ReviseFlow.h"
#include "desktop/DesktopOpener.h"
#include "desktop/StageTexts.h"

namespace mossferry {

namespace {

// A project change that touches one of these refills the captures and flag summary and emits
// capturesChanged.
constexpr ProjectFields captureFields =
    ProjectField::captures | ProjectField::assets | ProjectField::platform;
// The captures table's "Built" column compares each capture with its rebuilt page.
constexpr ProjectFields builtFields = ProjectField::builtPages | ProjectField::design;

}  // namespace

// lastJobRunning_ starts from the model's real state, so a job already running here is not
// announced as new, and its end is still noticed.
CurrentProject::CurrentProject(AppModel& model, QObject* parent)
    : QObject(parent), model_(model), lastJobRunning_(model.isJobRunning()), batchWatch_(model) {
    connect(&batchWatch_, &BatchWatch::changed, this, &CurrentProject::batchChanged);
    follow(model_.selectedID());
}

// The lookup is repeated on every call because the pointer holds only until the model next
// changes. A non-null result also proves that id_ is set, which the methods below rely on before
// they use *id_.
const Project* CurrentProject::project() const { return id_ ? model_.find(*id_) : nullptr; }

// An id the model cannot find is stored as none, so a selection made before its project is loaded
// counts as no selection until modelChanged sees the project arrive. The lists are filled before
// the signals go out, because slots read them straight away.
void CurrentProject::follow(std::optional<UUID> id) {
    id_ = id && model_.find(*id) ? id : std::nullopt;
    fillCaptures();
    fillBuildStatuses();
    fillPreviewPages();
    batchWatch_.follow(id_);
    announceEverything();
    // A project loaded or chosen has no content check in memory until one is made.
    if (id_) model_.checkContent(*id_);
}

// identityChanged goes first: DeployViewRules saves the texts typed for the previous project on
// it. jobRunningChanged is left out because the running job belongs to the model as a whole and
// does not change with the selection.
void CurrentProject::announceEverything() {
    emit identityChanged();
    emit stageChanged();
    emit usageChanged();
    emit capturesChanged();
    emit interruptedCrawlChanged();
    emit estimateChanged();
    emit buildStatusChanged();
    emit builtPagesChanged();
    emit deploySettingsChanged();
    emit deploymentChanged();
    emit credentialsChanged();
    emit pageLimitChanged();
    emit logChanged();
    emit lastJobChanged();
    emit reportChanged();
}

// The first switch takes the changes that need handling whatever project they name, or that make
// their own test of it. The rest pass the concerns test below before the second switch.
void CurrentProject::modelChanged(const ModelChange& change) {
    switch (change.field) {
    case ModelField::selectedID: follow(model_.selectedID()); return;
    // The test compares whether a project is followed with whether the selected one can be found.
    // After a deletion, id_ is still set but the lookup fails, so follow clears it; after a late
    // load it is the reverse. When both sides agree, nothing is refilled.
    case ModelField::projects:
        // The selected project came or went.
        if (id_.has_value() != (model_.selectedID() && model_.find(*model_.selectedID()))) follow(model_.selectedID());
        return;
    case ModelField::job:
        // Only a flip between running and idle counts. The new state is stored before the signals,
        // so a further job change that arrives during them is compared with the current value.
        if (lastJobRunning_ == model_.isJobRunning()) return;
        lastJobRunning_ = model_.isJobRunning();
        emit jobRunningChanged();
        emit builtPagesChanged();  // "Go to Preview" waits for the job's end
        // A job that changed the pages without checking them (a failed rebuild) leaves none.
        if (id_ && !lastJobRunning_) model_.checkContent(*id_);
        // The running state is announced for a job of any project, but the last job only when the
        // change concerns this one.
        if (change.concerns(id_)) emit lastJobChanged();
        if (!lastJobRunning_) batchWatch_.jobEnded();
        return;
    case ModelField::log:
        if (change.concerns(id_)) emit logChanged();
        return;
    case ModelField::credentials: emit credentialsChanged(); return;
    default: break;
    }
    if (!change.concerns(id_)) return;
    switch (change.field) {
    case ModelField::project: projectFieldsChanged(change.projectFields); break;
    case ModelField::stages: emit stageChanged(); break;
    case ModelField::estimates: emit estimateChanged(); break;
    case ModelField::buildStatus: buildStatusOfPage(change.pageKey); break;
    case ModelField::interruptedCrawl: emit interruptedCrawlChanged(); break;
    case ModelField::report: reportArrived(); break;
    default: break;
    }
}

// One change can carry several fields, so each group is tested on its own. The refills come before
// the signals; plainContentOnly, for one, reads the flag summary's rows and is announced by
// capturesChanged.
void CurrentProject::projectFieldsChanged(ProjectFields fields) {
    if (fields.contains(ProjectField::identity)) emit identityChanged();
    if (fields.contains(ProjectField::pageLimit)) emit pageLimitChanged();
    if (fields.intersects(captureFields) || fields.intersects(builtFields)) fillCaptures();
    if (fields.contains(ProjectField::builtPages)) fillPreviewPages();
    if (fields.intersects(captureFields)) emit capturesChanged();
    // A changed design counts here as well as changed pages, because canSaveReport needs a design
    // and is announced by this signal.
    if (fields.intersects(builtFields)) emit builtPagesChanged();
    if (fields.contains(ProjectField::usage)) emit usageChanged();
    if (fields.intersects(ProjectField::pagesProjectName | ProjectField::contact)) emit deploySettingsChanged();
    if (fields.contains(ProjectField::deployment)) emit deploymentChanged();
    if (fields.contains(ProjectField::pendingBatches)) batchWatch_.batchesChanged();
}

// With a key, it first tries to update that page's row alone. It falls back to refilling the whole
// list when there is no key, no status for the page or no row with that key yet.
void CurrentProject::buildStatusOfPage(const std::optional<std::string>& key) {
    if (key) {
        auto statuses = model_.buildStatus().find(*id_);
        if (statuses != model_.buildStatus().end()) {
            auto status = statuses->second.find(*key);
            // Only the page's own row changes while its answer streams.
            if (status != statuses->second.end() && buildStatuses_.setStatus(*key, status->second)) return;
        }
    }
    // After a refill, buildStatusChanged goes out only if the list turned from empty to filled or
    // back, or if no single page was named. The first status of a run therefore emits it, while a
    // second page's new row does not.
    const bool had = !buildStatuses_.rows().empty();
    fillBuildStatuses();
    if (had != buildStatuses_.rows().empty() || !key) emit buildStatusChanged();
}

void CurrentProject::fillCaptures() {
    const Project* current = project();
    captures_.setProject(current);
    flagSummary_.setProject(current);
}

// A project without statuses gets the empty map, which removes the rows left by the project shown
// before.
void CurrentProject::fillBuildStatuses() {
    std::map<std::string, BuildStatus> none;
    const auto found = id_ ? model_.buildStatus().find(*id_) : model_.buildStatus().end();
    buildStatuses_.setStatuses(found == model_.buildStatus().end() ? none : found->second);
}

void CurrentProject::fillPreviewPages() { previewPages_.setPages(project(), report()); }

// Also runs when the content check was dropped, so report() may be null here. The preview's badges
// are refilled before the signal, so both show the same check.
void CurrentProject::reportArrived() {
    fillPreviewPages();
    emit reportChanged();
    // Content that changed outside a job (the document reloaded) is checked again at once;
    // a job's end checks what it left.
    if (!report() && !jobRunning()) model_.checkContent(*id_);
}

QString CurrentProject::projectID() const { return id_ && project() ? QString::fromStdString(id_->string()) : QString(); }

QString CurrentProject::displayName() const {
    return project() ? QString::fromStdString(project()->displayName) : QString();
}

QString CurrentProject::sourceAddress() const {
    return project() ? QString::fromStdString(project()->sourceURL.absoluteString()) : QString();
}

// The number is the enumerator's value, while setStage takes an index into Stages::allCases. The
// two agree only as long as both run in the same order.
int CurrentProject::stage() const { return int(id_ ? model_.stage(*id_) : Stage::crawl); }

QString CurrentProject::spendText() const { return project() ? StageTexts::spendText(*project()) : QString(); }

bool CurrentProject::hasCaptures() const { return project() && !project()->captures.empty(); }

QString CurrentProject::truncatedText() const {
    return project() ? StageTexts::truncatedPages(*project()) : QString();
}

bool CurrentProject::canResumeCrawl() const { return interruptedCrawlPages() > 0; }

std::int64_t CurrentProject::interruptedCrawlPages() const { return id_ ? model_.interruptedCrawlPages(*id_) : 0; }

// 0 means that no project is selected; setPageLimit itself never stores less than 1.
int CurrentProject::pageLimit() const { return project() ? int(project()->pageLimit) : 0; }

QString CurrentProject::logText() const { return id_ ? StageTexts::logTail(model_.logOf(*id_)) : QString(); }

// Points into the model's own map, so callers must fetch it again after the model changes instead
// of keeping it.
const EstimateInfo* CurrentProject::estimate() const {
    if (!id_) return nullptr;
    auto found = model_.estimates().find(*id_);
    return found == model_.estimates().end() ? nullptr : &found->second;
}

// A missing design is work of its own, so this can be true with no page left to build.
bool CurrentProject::estimateHasWork() const {
    return estimate() && (!estimate()->plan.toBuild.empty() || estimate()->plan.needsDesign);
}

QString CurrentProject::estimateSummary() const {
    return estimate() ? StageTexts::estimateSummary(estimate()->plan) : QString();
}

QString CurrentProject::estimateRange() const {
    return estimate() ? StageTexts::estimateRange(*estimate()) : QString();
}

QString CurrentProject::estimateEconomy() const {
    return estimate() ? StageTexts::estimateEconomy(*estimate()) : QString();
}

QString CurrentProject::estimateDetail() const {
    return estimate() ? StageTexts::estimateDetail(estimate()->cost) : QString();
}

bool CurrentProject::hasBuiltPages() const { return project() && !project()->builtPages.empty(); }

// hasBuiltPages comes first because it also proves that project() is not null before the design is
// read. The running job matters too, which is why modelChanged emits builtPagesChanged when a job
// starts or ends.
bool CurrentProject::canSaveReport() const {
    return hasBuiltPages() && project()->design.has_value() && !jobRunning();
}

// Qt can name a Documents folder that does not exist on disk, so an empty answer and a missing
// directory both lead to the home folder.
QUrl CurrentProject::reportFolder() const {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    return QUrl::fromLocalFile(folder);
}

QUrl CurrentProject::reportFile() const {
    if (!project()) return {};
    const QString name = QString::fromStdString(ReportFile::defaultName(*project()));
    return QUrl::fromLocalFile(QDir(reportFolder().toLocalFile()).filePath(name));
}

QString CurrentProject::siteRoot() const {
    return id_ && project() ? QString::fromStdString(model_.store().siteDirectory(*id_).string()) : QString();
}

// The number comes from the views, so it is checked before it becomes an index. A negative value
// would otherwise turn into a huge std::size_t.
void CurrentProject::setStage(int stage) {
    if (!project() || stage < 0 || stage >= int(Stages::allCases.size())) return;
    model_.setStage(*id_, Stages::allCases[std::size_t(stage)]);
}

void CurrentProject::crawl() {
    if (project()) model_.runJob(CrawlFlow(*id_).job());
}

void CurrentProject::resumeCrawl() {
    if (project()) model_.runJob(CrawlFlow(*id_, {.resume = true}).job());
}

void CurrentProject::estimateCost(bool forceAll) {
    if (project()) model_.runJob(EstimateFlow(*id_, forceAll).job());
}

// Unlike the crawl and estimate actions, this hands the model to the flow, which starts the work
// itself.
void CurrentProject::rebuildSite() {
    if (project()) RebuildFlow::start(model_, *id_);
}

void CurrentProject::rebuildEconomy() {
    if (project()) RebuildFlow::start(model_, *id_, true);
}

void CurrentProject::checkBatch() { batchWatch_.checkNow(); }

void CurrentProject::cancelBatch() { batchWatch_.cancel(); }

void CurrentProject::revisePage(const QString& path, const QString& instruction) {
    if (project()) model_.runJob(ReviseFlow(*id_, path.toStdString(), instruction.toStdString()).job());
}

// Runs at once and not through runJob, since the caller needs the copy's address as the return
// value. An address that is not a local file has no path to copy to and gives the empty result.
QUrl CurrentProject::exportSite(const QUrl& folder) {
    if (!project() || !folder.isLocalFile()) return {};
    if (auto copy = ExportFlow(*id_, folder.toLocalFile().toStdString()).run(model_))
        return QUrl::fromLocalFile(QString::fromStdString(copy->string()));
    return {};
}

void CurrentProject::deploySite() {
    if (project()) model_.runJob(DeployFlow(*id_).job());
}

void CurrentProject::auditSite() {
    if (project()) model_.runJob(AuditFlow(*id_, {}).job());
}

void CurrentProject::saveReport(const QUrl& file) {
    if (!project() || !file.isLocalFile()) return;
    // The handler captures the model and its own copy of the address, not this object, so it does
    // not depend on which project is selected when the job ends.
    model_.runJob(ReportFlow(*id_, file.toLocalFile().toStdString()).job(), [&model = model_, file](const JobOutcome& outcome) {
        // Only a finished job whose file is really on disk leads to opening it.
        if (outcome.kind != JobOutcome::Kind::done || !QFileInfo::exists(file.toLocalFile())) return;
        if (auto failed = DesktopOpener::open(file, "the report")) model.setErrorMessage(failed->toStdString());
    });
}

// The fields must name everything the mutation alters, because projectFieldsChanged chooses its
// signals from them. A field left out would be stored without its views hearing of it.
void CurrentProject::update(ProjectFields fields, std::function<void(Project&)> mutation) {
    if (id_) model_.update(*id_, fields, std::move(mutation));
}

void CurrentProject::setPagesProjectName(const QString& name) {
    update(ProjectField::pagesProjectName, [name = name.toStdString()](Project& p) { p.pagesProjectName = name; });
}

void CurrentProject::setContactTo(const QString& addresses) {
    update(ProjectField::contact, [to = addresses.toStdString()](Project& p) { p.contactTo = to; });
}

// The limit is clamped before it is compared: 500 becomes 200, and if 200 is already stored
// nothing is written. 0 becomes 1.
void CurrentProject::setPageLimit(int limit) {
    if (jobRunning() || !project()) return;
    const std::int64_t kept = std::clamp(limit, 1, 200);
    if (kept != project()->pageLimit) update(ProjectField::pageLimit, [kept](Project& p) { p.pageLimit = kept; });
}

void CurrentProject::setContactFrom(const QString& address) {
    update(ProjectField::contact, [from = address.toStdString()](Project& p) { p.contactFrom = from; });
}

// Uses find, so that reading a project's choice does not create an entry for it.
CurrentProject::PreviewChoice CurrentProject::previewChoice() const {
    const auto found = id_ ? previewChoices_.find(*id_) : previewChoices_.end();
    return found == previewChoices_.end() ? PreviewChoice{} : found->second;
}

// Without a selection there is no id to file the choice under, and it is dropped.
void CurrentProject::setPreviewChoice(PreviewChoice choice) {
    if (id_) previewChoices_[*id_] = std::move(choice);
}

}  // namespace mossferry
