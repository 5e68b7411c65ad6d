#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/deploy/PagesFile.h"

/// What Cloudflare Pages takes in one deployment, checked before anything is uploaded so
/// that a site that breaks a limit fails at once, with a message that names the file or rule
/// and the limit, instead of failing on the service or being cut short there in silence.
namespace mossferry::PagesLimits {

/// Files in one deployment when the upload token names no other number.
inline constexpr std::int64_t defaultMaxFiles = 20000;
/// Include and exclude rules of `_routes.json`, and the length of each.
inline constexpr std::size_t maxRoutesRules = 100;
inline constexpr std::size_t maxRoutesRuleLength = 100;

/// Throws `CloudflareError` (status 0) for `files` (the deployment's files, as collected)
/// when there are more than `maxFiles` of them.
void checkFileCount(const std::vector<PagesFile>& files, std::int64_t maxFiles);

/// Throws `CloudflareError` (status 0) for the first limit that the control files of `folder`
/// break: `_redirects` (static and dynamic rules, line length), `_headers` (rules, line
/// length) and `_routes.json` (rules, rule length). Absent files break none.
void checkControlFiles(const std::filesystem::path& folder);

/// `count` with thousands separated by ",": "20,345".
std::string grouped(std::int64_t count);

}  // namespace mossferry::PagesLimits
