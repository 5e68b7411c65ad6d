#pragma once
#include "core/common/JSONValue.h"
#include "core/site/MigrationReport.h"

namespace mossferry {

/// The content check as one JSON document, for scripts: {"pages": [...], "summary": {...}}.
namespace MigrationReportJSON {

/// Each page (the rebuilt ones worst first, then those not rebuilt) as an object with
/// "path", "rebuilt", "textKept", "missingText", "linksMissing", "imagesMissing",
/// "formsMissing" (objects with "fields" and "missingFields"), "headIssues", "bytesBefore",
/// "bytesAfter", "requestsBefore" and "requestsAfter"; "summary" holds the summary's fields
/// under their own names and the log line as "line". Shares have four decimals; numbers
/// that are not known are null.
JSONValue encoded(const MigrationReport& report);

}  // namespace MigrationReportJSON

}  // namespace mossferry
