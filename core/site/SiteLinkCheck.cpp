#include "core/site/SiteLinkCheck.h"

#include <optional>
#include <unordered_map>

#include "core/common/Text.h"
#include "core/net/URL.h"
#include "core/net/URLNormalizer.h"
#include "core/site/ContentType.h"
#include "core/site/HostPath.h"
#include "core/site/HostRouting.h"
#include "core/site/PageReferences.h"

namespace mossferry {

namespace {

using Kind = PageReferences::Kind;

/// Stands for the new site's origin, wherever it will be public; the name can never belong
/// to a real host.
constexpr std::string_view siteOrigin = "https://new-site.invalid";

std::string fileOf(const std::map<std::string, std::string>& files, const char* name) {
    const auto found = files.find(name);
    return found == files.end() ? std::string() : found->second;
}

/// Whether `address` names a scheme ("mailto:", "https:", "data:").
bool hasScheme(std::string_view address) {
    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = address[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
    }
    return true;
}

/// The target on the site ("/about?x=1") of `address` as written in a file at `base`; absent
/// for an address that leaves the site or asks for nothing (a fragment, mail, data).
std::optional<std::string> siteTarget(std::string_view written, const URL& base) {
    const auto address = Text::trimmed(written);
    if (address.empty() || address.front() == '#' || address.starts_with("//") || hasScheme(address)) return std::nullopt;
    const auto resolved = base.resolve(address);
    if (!resolved || resolved->host() != base.host()) return std::nullopt;
    std::string target = resolved->path().empty() ? "/" : resolved->path();
    if (resolved->query()) target.append("?").append(*resolved->query());
    return target;
}

/// A page's address, not a file's: no extension, or an HTML one.
bool isPageAddress(std::string_view decodedPath) {
    const auto extension = Text::lowercased(ContentType::extensionOf(decodedPath));
    return extension.empty() || extension == "html" || extension == "htm";
}

URL addressOf(std::string_view path) {
    std::string text(siteOrigin);
    text += path;
    if (auto url = URL::parse(text)) return *url;
    return *URL::parse(std::string(siteOrigin) + "/");
}

class Checker {
public:
    Checker(const std::map<std::string, std::string>& assembled, const std::set<std::string>& otherFiles,
            const std::set<std::string>& capturedPaths)
        : captured_(capturedPaths),
          worker_(assembled.contains("_worker.js")),
          routing_([this](std::string_view path) { return files_.contains(path); }, fileOf(assembled, "_redirects"),
                   fileOf(assembled, "_headers")) {
        for (const auto& [relative, bytes] : assembled)
            if (HostRouting::isDeployed(relative)) files_.insert("/" + relative);
        for (const auto& relative : otherFiles)
            if (HostRouting::isDeployed(relative)) files_.insert("/" + relative);
    }

    /// The findings of one file's references, read at `base`.
    SiteLinkCheck::PageFindings check(const PageReferences& references, const URL& base) {
        SiteLinkCheck::PageFindings findings;
        std::map<std::string, std::size_t> unmigrated;
        std::set<std::string> reported;
        for (const auto& reference : references.references) {
            if (reference.kind == Kind::form) continue;  // sent to the contact worker, not fetched
            const auto target = siteTarget(reference.address, base);
            if (!target || (worker_ && target->starts_with("/api/"))) continue;
            const auto& answer = answerFor(*target);
            if (answer.status == 200 && answer.location.empty()) continue;
            if (const auto page = linkedPage(reference.kind, *target, answer.status)) {
                // A captured page not rebuilt (yet) is counted as such, not as a finding.
                if (!captured_.contains(*page)) ++unmigrated[*page];
                continue;
            }
            if (reported.insert(reference.address).second)
                findings.broken.push_back({reference.address, answer.status, answer.location});
        }
        for (const auto& [path, count] : unmigrated) findings.unmigrated.push_back({path, count});
        return findings;
    }

private:
    const HostRouting::Answer& answerFor(const std::string& target) {
        auto found = answers_.find(target);
        if (found == answers_.end()) found = answers_.emplace(target, routing_.answer({target, "localhost"})).first;
        return found->second;
    }

    /// The clean path of the page a link that was not answered leads to, when it leads to a
    /// page address the site has no file for; absent for a file or anything else.
    static std::optional<std::string> linkedPage(Kind kind, const std::string& target, int status) {
        if (kind != Kind::link || status != 404) return std::nullopt;
        const std::string encoded = HostPath::normalised(target);
        const std::string decoded = HostPath::decoded(encoded).value_or(encoded);
        if (!isPageAddress(decoded)) return std::nullopt;
        return URLNormalizer::sanitizedPath(decoded);
    }

    std::set<std::string, std::less<>> files_;
    const std::set<std::string>& captured_;
    bool worker_;
    HostRouting routing_;
    std::unordered_map<std::string, HostRouting::Answer> answers_;
};

}  // namespace

SiteLinkCheck SiteLinkCheck::of(const std::map<std::string, std::string>& assembled,
                                const std::set<std::string>& otherFiles, const SitePages& pages,
                                const std::set<std::string>& capturedPaths) {
    Checker checker(assembled, otherFiles, capturedPaths);
    SiteLinkCheck result;
    std::set<std::string> pageFiles;
    for (const auto& [path, placement] : pages.all()) {
        pageFiles.insert(placement.file);
        const auto file = assembled.find(placement.file);
        if (file == assembled.end()) continue;
        auto findings = checker.check(PageReferences::ofHTML(file->second), addressOf(placement.address));
        if (!findings.unmigrated.empty() || !findings.broken.empty()) result.pages[path] = std::move(findings);
    }
    for (const auto& [relative, bytes] : assembled) {
        const auto extension = Text::lowercased(ContentType::extensionOf(relative));
        if (pageFiles.contains(relative) || !HostRouting::isDeployed(relative)) continue;
        std::optional<PageReferences> references;
        if (extension == "css") references = PageReferences::ofCSS(bytes);
        else if (extension == "html" || extension == "htm") references = PageReferences::ofHTML(bytes);
        if (!references) continue;
        // The 404 page answers at any address: its own file's address stands for them all. Its
        // links to pages not migrated are the shared header's, counted on the pages already.
        auto findings = checker.check(*references, addressOf("/" + relative));
        if (!findings.broken.empty()) result.files[relative] = std::move(findings.broken);
    }
    return result;
}

std::size_t SiteLinkCheck::unmigratedPages() const {
    std::set<std::string> distinct;
    for (const auto& [page, findings] : pages)
        for (const auto& link : findings.unmigrated) distinct.insert(link.path);
    return distinct.size();
}

std::size_t SiteLinkCheck::unmigratedLinks() const {
    std::size_t total = 0;
    for (const auto& [page, findings] : pages)
        for (const auto& link : findings.unmigrated) total += link.links;
    return total;
}

}  // namespace mossferry
