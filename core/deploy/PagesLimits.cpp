/*
 * Turns a site folder that exceeds the host's limits into a CloudflareError whose text names the
 * file or rule, the actual number and the limit. Two independent entry points feed it: one
 * compares a file count, the other reads up to three control files and hands each text to its own
 * checker. Every violation ends in the same throwing helper, so the first one found stops the
 * check and later ones go unreported. Nothing is kept between calls.
 */
#include "core/deploy/PagesLimits.h"

#include "core/common/FileSystem.h"
#include "core/common/Error.h"
#include "core/common/JSONValue.h"
#include "core/deploy/CloudflareError.h"
#include "core/site/HostHeaders.h"
#include "core/site/HostRedirects.h"

namespace mossferry::PagesLimits {

namespace {

// Status 0 marks a refusal made here rather than an HTTP answer. Because this never returns,
// callers need no return or else after it.
[[noreturn]] void refuse(std::string message) { throw CloudflareError(0, std::move(message)); }

/// The start of a long line, enough to find it by.
std::string opening(const std::string& line) {
    constexpr std::size_t shown = 60;
    return line.size() <= shown ? line : line.substr(0, shown) + "\u2026";
}

// A template because redirects and headers have their own line types; each must offer length,
// number and text. The limit is inclusive, and the comparison uses the parser's length, not the
// size of text.
template <class Line>
void checkLines(const std::vector<Line>& lines, std::size_t limit, const char* file) {
    for (const auto& line : lines) {
        if (line.length <= limit) continue;
        refuse(std::string(file) + " line " + std::to_string(line.number) + " (" + opening(line.text) + ") is " +
               grouped(static_cast<std::int64_t>(line.length)) + " characters long; Cloudflare Pages takes lines of at most " +
               grouped(static_cast<std::int64_t>(limit)) + ".");
    }
}

void checkRedirects(const std::string& text) {
    const HostRedirects redirects(text);
    checkLines(redirects.lines(), HostRedirects::maxLineLength, "_redirects");
    if (redirects.staticCount() > HostRedirects::maxStaticRules)
        refuse("_redirects has " + grouped(static_cast<std::int64_t>(redirects.staticCount())) +
               " static redirects; Cloudflare Pages applies at most " +
               grouped(static_cast<std::int64_t>(HostRedirects::maxStaticRules)) + ".");
    // Runs only once line lengths and the static count have passed, so a file breaking several
    // limits reports them in that order.
    if (redirects.dynamicCount() > HostRedirects::maxDynamicRules)
        refuse("_redirects has " + grouped(static_cast<std::int64_t>(redirects.dynamicCount())) +
               " dynamic redirects (with \"*\" or a placeholder, or after one); Cloudflare Pages applies at most " +
               grouped(static_cast<std::int64_t>(HostRedirects::maxDynamicRules)) + ".");
}

void checkHeaders(const std::string& text) {
    const HostHeaders headers(text);
    checkLines(headers.lines(), HostHeaders::maxLineLength, "_headers");
    if (headers.ruleCount() > HostHeaders::maxRules)
        refuse("_headers has " + grouped(static_cast<std::int64_t>(headers.ruleCount())) +
               " rules; Cloudflare Pages applies at most " + grouped(static_cast<std::int64_t>(HostHeaders::maxRules)) + ".");
}

void checkRoutes(const std::string& text) {
    JSONValue routes;
    try {
        routes = JSONValue::parse(text);
    } catch (const JSONError& error) {
        refuse("_routes.json is not valid JSON (" + error.description() + ").");
    }
    // Both lists share this one total: 60 includes and 41 excludes make 101 and are refused.
    std::size_t rules = 0;
    for (const char* list : {"include", "exclude"}) {
        const JSONValue::Array* entries = routes[list].array();
        // A list that is not an array adds no rules.
        if (!entries) continue;
        for (const JSONValue& entry : *entries) {
            // Counted before the type check, so an entry that is not a string still uses up a
            // place but has no length to test.
            ++rules;
            const std::string* rule = entry.string();
            if (rule && rule->size() > maxRoutesRuleLength)
                refuse("_routes.json rule " + opening(*rule) + " is " + grouped(static_cast<std::int64_t>(rule->size())) +
                       " characters long; Cloudflare Pages takes rules of at most " +
                       grouped(static_cast<std::int64_t>(maxRoutesRuleLength)) + ".");
        }
    }
    if (rules > maxRoutesRules)
        refuse("_routes.json has " + grouped(static_cast<std::int64_t>(rules)) + " rules; Cloudflare Pages applies at most " +
               grouped(static_cast<std::int64_t>(maxRoutesRules)) + ".");
}

}  // namespace

std::string grouped(std::int64_t count) {
    std::string digits = std::to_string(count < 0 ? -count : count);
    // Works from the right so that an inserted comma never shifts the positions still to come:
    // 1234567 gets commas at 4, then 1, giving 1,234,567. The index is signed because it must fall
    // to zero or below to end the loop; three digits start at 0 and get none.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return count < 0 ? "-" + digits : digits;
}

void checkFileCount(const std::vector<PagesFile>& files, std::int64_t maxFiles) {
    const auto count = static_cast<std::int64_t>(files.size());
    if (count <= maxFiles) return;
    refuse("The site folder holds " + grouped(count) + " files; Cloudflare Pages takes at most " + grouped(maxFiles) +
           " in one deployment. Lower the page limit, or remove files the site does not use.");
}

void checkControlFiles(const std::filesystem::path& folder) {
    if (auto text = FileSystem::readFile(folder / "_redirects")) checkRedirects(*text);
    if (auto text = FileSystem::readFile(folder / "_headers")) checkHeaders(*text);
    if (auto text = FileSystem::readFile(folder / "_routes.json")) checkRoutes(*text);
}

}  // namespace mossferry::PagesLimits
