/*
 * Derives the rebuild stage's texts and flags from the current project, reading it afresh on each
 * query so that no copy can go stale.
 */
#include "desktop/RebuildViewRules.h"

#include "app/flows/RebuildFlow.h"

namespace mossferry {

RebuildViewRules::RebuildViewRules(QObject* parent)
    : StageViewRules({&CurrentProject::identityChanged, &CurrentProject::buildStatusChanged,
                      &CurrentProject::lastJobChanged, &CurrentProject::builtPagesChanged,
                      &CurrentProject::jobRunningChanged, &CurrentProject::batchChanged},
                     parent) {}

QString RebuildViewRules::failureText(const EndedJob* last) {
    // Only the latest job counts, and a failed job with another title gives no text.
    if (!last || last->title != RebuildFlow::title || last->outcome.kind != JobOutcome::Kind::failed) return {};
    return "The rebuild stopped: " + QString::fromStdString(last->outcome.description);
}

QString RebuildViewRules::retryBlockedReason(const Inputs& in) {
    // Tested first, so with both a batch and a running job the batch is the reason given.
    if (in.hasPendingBatch) return tr("The economy rebuild's results come first: check or cancel the batch.");
    if (in.jobRunning) return tr("Available when the running job ends.");
    return {};
}

RebuildViewRules::Inputs RebuildViewRules::inputs() const {
    CurrentProject* shown = project();
    if (!shown) return {};
    // Filled by position: all five are bool, so a swapped pair would still compile.
    return {!shown->buildStatuses()->rows().empty(), !failureText().isEmpty(), shown->hasBuiltPages(),
            shown->jobRunning(), shown->hasPendingBatch()};
}

}  // namespace mossferry
