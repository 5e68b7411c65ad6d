/*
 * Runs axe-core inside a loaded page and turns its answer into `AxeViolation` values. `run` makes
 * two calls into the page, the library first and then the query that uses it, and hands the JSON
 * text to `decode`. `decode` needs no web view, so it works on any text of that shape.
 */
#include "app/render/AccessibilityAudit.h"

#include "core/common/Error.h"
#include "core/common/JSONValue.h"
#include "core/common/Templates.h"

namespace mossferry::AccessibilityAudit {

namespace {

/// After axe is injected: its violations as a JSON text (rule, impact, target selectors).
constexpr std::string_view runAxe = R"js(
  axe.run(document, { resultTypes: ["violations"] }).then((results) => JSON.stringify(
      results.violations.map((v) => ({ rule: v.id, impact: v.impact || "",
                                       targets: v.nodes.map((n) => n.target.join(" ")) }))))
)js";

// `string()` gives null for a value that is not a string, which is an error here; an empty string
// passes, as the query sends "" for a missing impact.
std::string text(const JSONValue& value, std::string_view key) {
    const std::string* found = value[key].string();
    if (!found) throw JSONError("axe-core result: \"" + std::string(key) + "\" is not a string");
    return *found;
}

}  // namespace

std::vector<AxeViolation> run(WebView& view, std::chrono::milliseconds timeout, std::stop_token stop) {
    // Defines the `axe` global the second call relies on. Each call gets the whole `timeout`, so a
    // limit of 15 s allows about 30 s in all.
    view.evaluateToString(Templates::axeJS, timeout, stop);
    const auto json = view.evaluateToString(runAxe, timeout, stop);
    if (!json) throw AppError("The accessibility check (axe-core) gave no result for the page.");
    return decode(*json);
}

std::vector<AxeViolation> decode(std::string_view json) {
    const JSONValue value = JSONValue::parse(json);
    const auto* list = value.array();
    if (!list) throw JSONError("axe-core result: not a list of violations");
    std::vector<AxeViolation> violations;
    for (const auto& item : *list) {
        AxeViolation violation{text(item, "rule"), text(item, "impact"), {}};
        // Looser than the rule and impact: without a list of targets the violation is kept with
        // none, and a target that is not a string is skipped.
        if (const auto* targets = item["targets"].array())
            for (const auto& target : *targets)
                if (const std::string* selector = target.string()) violation.targets.push_back(*selector);
        violations.push_back(std::move(violation));
    }
    return violations;
}

bool isSevere(const AxeViolation& violation) {
    return violation.impact == "serious" || violation.impact == "critical";
}

}  // namespace mossferry::AccessibilityAudit
