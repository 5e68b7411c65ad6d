#include "core/site/RedirectMapper.h"

#include <algorithm>
#include <string_view>

#include "core/net/URLNormalizer.h"
#include "core/project/ProjectJSON.h"
#include "core/project/SiteBuilder.h"

namespace mossferry {
namespace {

// "/about//" becomes "/about"; the size test keeps "/" from becoming empty.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The pointers refer into `captures`, which must outlive the result and stay unchanged. Captures
// with equal paths keep their given order.
std::vector<const PageCapture*> sortedByPath(const std::vector<PageCapture>& captures) {
    std::vector<const PageCapture*> sorted;
    for (const auto& capture : captures) sorted.push_back(&capture);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const PageCapture* a, const PageCapture* b) { return a->path < b->path; });
    return sorted;
}

/// The host's limit on static rules, which the optional forms of old addresses stay within.
constexpr std::size_t maxStaticRules = 2000;

/// An old address and the page it now leads to.
struct Move {
    std::string from;  // decoded, without trailing "/"
    std::string to;    // the page's public address
};

std::vector<Move> pageMoves(const std::vector<PageCapture>& captures, const std::set<std::string>& known,
                            std::set<std::string>& used, const SitePages& pages) {
    std::vector<Move> moves;
    for (const PageCapture* capture : sortedByPath(captures)) {
        const std::string from = withoutTrailingSlashes(capture->originalPath);
        // An old path that is now another page's address must keep serving that page.
        if (from == capture->path || known.contains(from)) continue;
        if (!used.insert(from).second) continue;
        moves.push_back({from, pages.publicAddress(capture->path)});
    }
    return moves;
}

bool hasPageExtension(std::string_view path) {
    return path.ends_with(".html") || path.ends_with(".htm") || path == "/";
}

/// The other ways a builder's old address was linked: with a final "/", and as a ".html"
/// file. The host answers neither for an address that moved, so each needs a rule of its own.
std::vector<std::string> variants(const Move& move) {
    if (hasPageExtension(move.from)) return {};
    return {move.from + "/", move.from + ".html"};
}

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// For a page whose path is not ASCII, the other forms the host would send to its public
/// address itself ("/о-нас/" and "/о-нас.html" for "/о-нас"): the host writes that redirect
/// with the decoded path, which no header can carry, and fails instead.
std::vector<Move> hostForms(const SitePages& pages) {
    std::vector<Move> moves;
    for (const auto& [path, placement] : pages.all()) {
        if (path == "/" || isASCII(path)) continue;
        const std::vector<std::string> forms =
            placement.address.ends_with('/') ? std::vector<std::string>{path, path + "/index.html"}
                                             : std::vector<std::string>{path + "/", path + ".html"};
        for (const auto& form : forms) moves.push_back({form, placement.address});
    }
    return moves;
}

/// The longest line the host takes in its redirects file.
constexpr std::size_t maxLineLength = 1000;

/// Appends the rule unless its line would be longer than the host takes (a page whose
/// address in another script is very long): the host would refuse the whole deployment.
bool append(const Move& move, std::vector<RedirectRule>& result) {
    RedirectRule rule{RedirectMapper::percentEncodedPath(move.from), move.to, 301};
    if (rule.from.size() + rule.to.size() + 5 > maxLineLength) return false;
    result.push_back(std::move(rule));
    return true;
}

void appendPageMoves(const std::vector<Move>& moves, const std::vector<Move>& forms, std::set<std::string>& used,
                     std::vector<RedirectRule>& result) {
    // The host matches rules against the path as a browser sends it, percent-encoded.
    for (const auto& move : moves) append(move, result);
    // The other forms, as far as the static rules the host reads reach: first those the host
    // cannot answer itself, then the other ways an old address was written.
    std::vector<Move> more = forms;
    for (const auto& move : moves)
        for (auto& variant : variants(move)) more.push_back({std::move(variant), move.to});
    for (const auto& move : more) {
        if (result.size() >= maxStaticRules) return;
        if (!used.insert(move.from).second) continue;
        append(move, result);
    }
}

std::vector<std::string_view> sectionPatterns(SitePlatform platform, const std::set<FeatureFlag>& flags) {
    const SiteBuilder& builder = SiteBuilders::of(platform);
    std::vector<std::string_view> patterns;
    if (flags.contains(FeatureFlag::store))
        patterns.insert(patterns.end(), builder.storeRedirects.begin(), builder.storeRedirects.end());
    if (flags.contains(FeatureFlag::blog))
        patterns.insert(patterns.end(), builder.blogRedirects.begin(), builder.blogRedirects.end());
    if (flags.contains(FeatureFlag::members)) patterns.push_back("/account/*");
    return patterns;
}

bool hasPageAt(const std::set<std::string>& known, std::string_view pattern) {
    const std::string base(pattern.ends_with("/*") ? pattern.substr(0, pattern.size() - 2) : pattern);
    return std::any_of(known.begin(), known.end(), [&](const std::string& path) {
        return path == base || path.starts_with(base + "/");
    });
}

}  // namespace

JSONValue RedirectRule::encoded() const {
    return JSONValue::object({{"from", from}, {"to", to}, {"status", static_cast<long long>(status)}});
}

RedirectRule RedirectRule::decoded(const JSONValue& value) {
    using namespace JSONReader;
    const Node rule{value, Location{}};
    return {asString(member(rule, "from")), asString(member(rule, "to")), asInteger(member(rule, "status"))};
}

namespace RedirectMapper {

std::vector<RedirectRule> rules(const std::vector<PageCapture>& captures, SitePlatform platform,
                                const std::set<FeatureFlag>& flags) {
    std::vector<std::string> paths;
    for (const auto& capture : captures) paths.push_back(capture.path);
    return rules(captures, platform, flags, SitePages(paths, captures));
}

std::vector<RedirectRule> rules(const std::vector<PageCapture>& captures, SitePlatform platform,
                                const std::set<FeatureFlag>& flags, const SitePages& pages) {
    std::set<std::string> known;
    for (const auto& capture : captures) known.insert(capture.path);
    std::set<std::string> used;
    std::vector<RedirectRule> result;
    appendPageMoves(pageMoves(captures, known, used, pages), hostForms(pages), used, result);
    for (const auto pattern : sectionPatterns(platform, flags)) {
        if (hasPageAt(known, pattern)) continue;
        if (!used.insert(std::string(pattern)).second) continue;
        result.push_back({std::string(pattern), "/", 302});
    }
    return result;
}

std::string render(const std::vector<RedirectRule>& rules) {
    std::string text;
    // Each rule becomes one line, such as "/old /new 301", in list order; no rules give an empty
    // text.
    for (const auto& rule : rules)
        text.append(rule.from).append(" ").append(rule.to).append(" ").append(std::to_string(rule.status)).append("\n");
    return text;
}

std::string percentEncodedPath(std::string_view path) { return URLNormalizer::encodedPath(path); }

}  // namespace RedirectMapper
}  // namespace mossferry
