#pragma once

#include "app/flows/AuditOptions.h"
#include "app/model/Job.h"
#include "core/common/UUID.h"

namespace mossferry {

/// The audit of a project's rebuilt pages against their originals: each page that has a
/// rebuilt page is loaded from the source site and from the site folder (served on 127.0.0.1
/// as the host serves it), at a phone's and a desktop's size, in fresh contexts of one
/// browser, several pages at once. Each page's measurement is saved with its capture as soon
/// as it is taken, so a cancelled audit keeps what it measured; logs a line per page and the
/// summary at the end. A page that cannot be measured is logged with its reason, and the job
/// then fails once the others are done. Does nothing when the project is gone.
class AuditFlow {
public:
    static constexpr const char* title = "Auditing the new site";

    AuditFlow(UUID id, AuditOptions options) : id_(id), options_(options) {}

    /// The audit as the model's job.
    Job job() const;
    void run(JobContext& job) const;

private:
    UUID id_;
    AuditOptions options_;
};

}  // namespace mossferry
