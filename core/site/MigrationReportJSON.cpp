/*
 * Turns a finished migration report into one JSON value, built from the bottom up: small
 * converters make arrays and scalars, `page` and `summary` gather them into objects, and `encoded`
 * joins those into the document. The converters share one rule for values that may be unknown: an
 * absent optional becomes null, while an empty list stays an empty array. The report is only read,
 * and no state is kept between calls.
 */
#include "core/site/MigrationReportJSON.h"

#include <cmath>

namespace mossferry::MigrationReportJSON {

namespace {

// Rounds to four decimals by scaling: 0.987654 becomes 9876.54, then 9877, then 0.9877. A share of
// 0.99996 is written as 1, so a 1 here does not prove that nothing was lost.
JSONValue share(const std::optional<double>& value) {
    if (!value) return nullptr;
    return std::round(*value * 10000) / 10000;
}

// Keeps "not known" (null) apart from a real 0. The cast gives the same overload whether the
// platform defines int64_t as long or as long long.
JSONValue number(const std::optional<std::int64_t>& value) {
    if (!value) return nullptr;
    return JSONValue(static_cast<long long>(*value));
}

JSONValue strings(const std::vector<std::string>& values) {
    JSONValue::Array array;
    for (const auto& value : values) array.emplace_back(value);
    return array;
}

JSONValue forms(const std::vector<MissingForm>& values) {
    JSONValue::Array array;
    for (const auto& form : values)
        array.push_back(JSONValue::object({{"fields", strings(form.fields)}, {"missingFields", strings(form.missingFields)}}));
    return array;
}

JSONValue unmigrated(const std::vector<SiteLinkCheck::Unmigrated>& links) {
    JSONValue::Array array;
    for (const auto& link : links)
        array.push_back(JSONValue::object({{"path", link.path}, {"links", static_cast<unsigned long>(link.links)}}));
    return array;
}

JSONValue broken(const std::vector<SiteLinkCheck::Broken>& references) {
    JSONValue::Array array;
    for (const auto& reference : references) {
        JSONValue::Object entry{{"address", reference.address}, {"status", reference.status}};
        // The key is left out when there is no location, so readers must test for its presence and
        // not for null.
        if (!reference.location.empty()) entry["location"] = reference.location;
        array.emplace_back(std::move(entry));
    }
    return array;
}

// Used for rebuilt and not rebuilt pages alike, so both have the same keys and a script can tell
// them apart by "rebuilt".
JSONValue page(const PageReport& report) {
    return JSONValue::object({
        {"path", report.path},
        {"rebuilt", report.rebuilt},
        {"textKept", share(report.textKept)},
        {"missingText", strings(report.missingText)},
        {"linksMissing", strings(report.linksMissing)},
        {"imagesMissing", strings(report.imagesMissing)},
        {"formsMissing", forms(report.formsMissing)},
        {"headIssues", strings(report.headIssues)},
        {"linksToUnmigratedPages", unmigrated(report.linksToUnmigratedPages)},
        {"brokenReferences", broken(report.brokenReferences)},
        {"bytesBefore", number(report.bytesBefore)},
        {"bytesAfter", number(report.bytesAfter)},
        {"requestsBefore", number(report.requestsBefore)},
        {"requestsAfter", number(report.requestsAfter)},
    });
}

JSONValue count(std::size_t value) { return JSONValue(static_cast<unsigned long>(value)); }

// The totals are copied from the report and not recomputed from its pages. "lowestPath" is null,
// not an empty string, when no page holds that place.
JSONValue summary(const MigrationReport& report) {
    const auto& s = report.summary;
    return JSONValue::object({
        {"pages", count(s.pages)},
        {"rebuilt", count(s.rebuilt)},
        {"notRebuilt", count(s.notRebuilt)},
        {"keptAllText", count(s.keptAllText)},
        {"medianTextKept", share(s.medianTextKept)},
        {"lowestTextKept", share(s.lowestTextKept)},
        {"lowestPath", s.lowestPath ? JSONValue(*s.lowestPath) : JSONValue()},
        {"linksMissing", count(s.linksMissing)},
        {"imagesMissing", count(s.imagesMissing)},
        {"formsMissing", count(s.formsMissing)},
        {"pagesWithHeadIssues", count(s.pagesWithHeadIssues)},
        {"unmigratedPages", count(s.unmigratedPages)},
        {"unmigratedLinks", count(s.unmigratedLinks)},
        {"brokenReferences", count(s.brokenReferences)},
        {"bytesBefore", number(s.bytesBefore)},
        {"bytesAfter", number(s.bytesAfter)},
        {"requestsBefore", number(s.requestsBefore)},
        {"requestsAfter", number(s.requestsAfter)},
        {"line", report.logLine()},
    });
}

}  // namespace

// Pages keep the order the report gives them; nothing is sorted here. "brokenInOtherFiles" is
// keyed by file and is an empty object when there are none.
JSONValue encoded(const MigrationReport& report) {
    JSONValue::Array pages;
    // The qualified name is needed because the loop variable `page` hides the function `page`.
    for (const auto& page : report.pages) pages.push_back(MigrationReportJSON::page(page));
    for (const auto& page : report.notRebuilt) pages.push_back(MigrationReportJSON::page(page));
    JSONValue::Object otherFiles;
    for (const auto& [file, references] : report.brokenInOtherFiles) otherFiles[file] = broken(references);
    return JSONValue::object(
        {{"pages", std::move(pages)}, {"brokenInOtherFiles", std::move(otherFiles)}, {"summary", summary(report)}});
}

}  // namespace mossferry::MigrationReportJSON
