#pragma once
#include <string>
#include <string_view>
#include <vector>

/// The hand-done steps for moving the user's own domain to the deployed Pages project, shown
/// as numbered steps after a deployment.
namespace mossferry::DNSChecklist {

/// The seven steps, in order, for the Pages project `projectName` (inserted unchanged) and the
/// source site's host `sourceHost` (empty when the address has none). The steps name the
/// domain lower-cased and without one leading "www.", and its "www." form where that is meant.
std::vector<std::string> steps(std::string_view projectName, std::string_view sourceHost);

/// `sourceHost` lower-cased, without one leading "www.".
std::string bareDomain(std::string_view sourceHost);

}  // namespace mossferry::DNSChecklist
