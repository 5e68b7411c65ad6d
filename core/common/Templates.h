#pragma once
#include <string_view>

/// Texts kept as real files under core/site/templates/ and core/capture/scripts/ and embedded at build time.
namespace mossferry::Templates {

/// Body of an async function run in the page: scrolls through it so lazy content loads,
/// returns the final document height.
extern const std::string_view scrollForLazyLoadJS;
/// One expression evaluated in the page: reduces it to small semantic HTML and facts, and
/// returns them as one JSON text.
extern const std::string_view reduceDOMJS;
/// One expression evaluated in the page: its Largest and First Contentful Paint and its
/// Cumulative Layout Shift so far, as one JSON text {"lcp", "fcp", "cls"}.
extern const std::string_view loadMetricsJS;

/// axe-core, the accessibility checker (a script that defines `axe` in the page); see
/// `AccessibilityAudit`.
extern const std::string_view axeJS;

/// The generated site's only client script ("site.js"): navigation toggle, gallery
/// lightbox, contact-form submission.
extern const std::string_view siteJS;
/// The edge worker ("_worker.js") that sends contact-form submissions as e-mail and passes
/// every other request to the static files.
extern const std::string_view contactWorkerJS;
/// The routing file ("_routes.json") that runs the worker only under "/api/".
extern const std::string_view routesJSON;

}  // namespace mossferry::Templates
