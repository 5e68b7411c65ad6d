#pragma once
#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WebView.h"

namespace mossferry {

/// One rule axe-core found broken on a page, with the elements that break it.
struct AxeViolation {
    std::string rule;                  ///< axe's rule id, "image-alt"
    std::string impact;                ///< "minor", "moderate", "serious" or "critical"; empty when axe gives none
    std::vector<std::string> targets;  ///< a CSS selector per element
    bool operator==(const AxeViolation&) const = default;
};

/// Runs axe-core (embedded at build time, never fetched) over the page a web view holds.
namespace AccessibilityAudit {

/// The violations of the page now loaded in `view`, in axe's order. Injects axe-core first;
/// throws `AppError` with the script's error text when the page's scripts break it, and the
/// view's errors otherwise.
std::vector<AxeViolation> run(WebView& view, std::chrono::milliseconds timeout, std::stop_token stop);

/// The violations of the JSON text the in-page call returns; throws `JSONError` for another shape.
std::vector<AxeViolation> decode(std::string_view json);

/// Whether an impact is serious or critical, the ones that block people.
bool isSevere(const AxeViolation& violation);

}  // namespace AccessibilityAudit

}  // namespace mossferry
