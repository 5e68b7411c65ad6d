#include "core/site/SiteAssembler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "core/common/FileSystem.h"
#include "core/common/HTMLText.h"
#include "core/common/TaskRunner.h"
#include "core/common/Templates.h"
#include "core/common/Text.h"
#include "core/site/PageHeadHTML.h"
#include "core/site/RedirectMapper.h"
#include "core/site/ResponsiveMarkup.h"
#include "core/site/SiteHeaders.h"

namespace mossferry::SiteAssembler {

namespace fs = std::filesystem;

namespace {

/// Pages are built, and files written, this many at a time. More threads made both slower on
/// an 8-core machine: page faults and file creation contend in the kernel.
constexpr std::size_t workers = 6;

constexpr std::string_view notFoundBody =
    "<section class=\"not-found\"><h1>Page not found</h1><p>Sorry, that page doesn't exist. "
    "<a href=\"/\">Go to the home page</a>.</p></section>";

/// Calls `work(i)` for every i below `count`, on up to `workers` threads at once. The first
/// exception in index order is rethrown here, and no further i starts once it is.
template <class Work>
void inParallel(std::size_t count, Work work) {
    TaskRunner<void> runner(workers);
    for (std::size_t i = 0; i < count; ++i) runner.submit([&work, i](std::stop_token) { work(i); });
    while (runner.next()) {}
}

/// Capture path -> language; the first capture of a path wins.
std::map<std::string, std::string> languages(const std::vector<PageCapture>& captures) {
    std::map<std::string, std::string> result;
    for (const auto& capture : captures) result.emplace(capture.path, capture.lang);
    return result;
}

/// The parts every document shares, with the header and footer rewritten once for all pages.
class Frame {
public:
    Frame(const DesignSystem& design, const LinkRewriter& rewriter, const Input* input = nullptr)
        : measures_(input ? ResponsiveMarkup::measures(input->captures, input->assetMap) : ResponsiveMarkup::Measures{}),
          images_(input ? &input->images : nullptr),
          head_(design.headHTML),
          header_(withImages(rewriter.rewrite(design.headerHTML), ResponsiveMarkup::Loading::eager)),
          footer_(withImages(rewriter.rewrite(design.footerHTML), ResponsiveMarkup::Loading::lazy)),
          rewriter_(rewriter) {}

    /// Images of `html` written responsive, and CSS backgrounds at the size their box needs.
    std::string withImages(std::string html, ResponsiveMarkup::Loading loading) const {
        return images_ ? ResponsiveMarkup::images(html, *images_, measures_, loading) : html;
    }
    std::string withBackgrounds(std::string css) const {
        return images_ ? ResponsiveMarkup::backgrounds(css, *images_, measures_) : css;
    }

    std::string document(std::string_view title, std::string_view description, std::string_view lang,
                         std::string_view body, std::string_view pageCSS, std::string_view headTags = {}) const {
        const auto css = Text::trimmed(pageCSS);
        std::string out;
        out.reserve(body.size() + body.size() / 8 + css.size() + head_.size() + header_.size() + footer_.size() + 512);
        out += "<!doctype html>\n<html lang=\"";
        out += HTMLText::escaped(lang);
        out += "\">\n<head>\n<meta charset=\"utf-8\">\n"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
        out += HTMLText::escaped(title);
        out += "</title>\n<meta name=\"description\" content=\"";
        out += HTMLText::escaped(description);
        out += "\">\n";
        out += headTags;
        out += head_;  // the design's own head links; they point where the design meant
        out += "\n<link rel=\"stylesheet\" href=\"/site.css\">";
        if (!css.empty()) {
            out += "\n<style>\n";
            out += withBackgrounds(rewriter_.rewrite(css));
            out += "\n</style>";
        }
        out += "\n</head>\n<body>\n";
        out += header_;
        out += "\n<main id=\"main\">\n";
        out += withImages(withBackgrounds(rewriter_.rewrite(body)), ResponsiveMarkup::Loading::content);
        out += "\n</main>\n";
        out += footer_;
        out += "\n<script src=\"/site.js\" defer></script>\n</body>\n</html>\n";
        return out;
    }

private:
    ResponsiveMarkup::Measures measures_;
    const std::map<std::string, ResponsiveImage>* images_;
    std::string_view head_;
    std::string header_;
    std::string footer_;
    const LinkRewriter& rewriter_;
};

/// What a page's head is written from besides the page: the captured heads by page path,
/// the rewriter, and where the site's pages are.
struct PageContext {
    const std::map<std::string, const PageHead*>& heads;
    const LinkRewriter& rewriter;
    const SitePages& sitePages;
    const std::set<std::string>& pageAddresses;  ///< every page's public, site-root address
};

/// The head tags of search and sharing for `page`, from its capture's head.
std::string headTags(const Input& input, const BuiltPage& page, std::string_view title, const PageContext& context) {
    const auto found = context.heads.find(page.path);
    const PageHead* head = found == context.heads.end() ? nullptr : found->second;
    std::string share;
    if (head)
        if (auto image = head->metaContent("og:image").value_or(head->metaContent("twitter:image").value_or(""));
            !image.empty())
            if (auto local = input.assetMap.find(image); local != input.assetMap.end())
                if (auto made = input.images.find(local->second); made != input.images.end()) share = made->second.share;
    const PageHeadHTML::Page facts{
        std::string(title), page.metaDescription, input.siteName,
        input.publicBaseURL ? std::optional(PageHeadHTML::publicAddress(*input.publicBaseURL,
                                                                        context.sitePages.publicAddress(page.path)))
                            : std::nullopt,
        input.publicBaseURL, head, share};
    return PageHeadHTML::tags(facts, {context.rewriter, context.pageAddresses});
}

std::string pageDocument(const Input& input, const BuiltPage& page,
                         const std::map<std::string, std::string>& langs, const Frame& frame,
                         const PageContext& context) {
    const auto lang = langs.find(page.path);
    const std::string title = page.title.empty() ? input.siteName : page.title;
    return frame.document(title, page.metaDescription, lang == langs.end() ? "en" : lang->second, page.bodyHTML,
                          page.pageCSS, headTags(input, page, title, context));
}

void addRedirects(const Input& input, const SitePages& pages, std::map<std::string, std::string>& out) {
    std::set<FeatureFlag> flags;
    for (const auto& capture : input.captures) flags.insert(capture.flags.begin(), capture.flags.end());
    const auto rules = RedirectMapper::rules(input.captures, input.platform, flags, pages);
    if (!rules.empty()) out["_redirects"] = RedirectMapper::render(rules);
}

/// The Pages copy is hidden from search engines only while the site is public elsewhere.
std::optional<std::string> hiddenHost(const Input& input) {
    if (!input.pagesHost || input.pagesHost->empty() || !input.publicBaseURL) return std::nullopt;
    const auto& host = input.publicBaseURL->host();
    if (host && Text::lowercased(*host) == Text::lowercased(*input.pagesHost)) return std::nullopt;
    return input.pagesHost;
}

std::string trimmedSlashes(std::string_view text) {
    const auto first = text.find_first_not_of('/');
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of('/') - first + 1));
}

void addSitemapAndRobots(const Input& input, const SitePages& pages, const URL& publicBase,
                         std::map<std::string, std::string>& out) {
    const std::string base = trimmedSlashes(publicBase.absoluteString());
    std::vector<std::string> paths;
    for (const auto& page : input.pages)
        if (!page.path.empty()) paths.push_back(page.path);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    std::string lines;
    for (const auto& path : paths) {
        if (!lines.empty()) lines += '\n';
        // Each page at the address it answers at; a path in another script percent-encoded.
        lines += "  <url><loc>" + HTMLText::escaped(base + pages.publicAddress(path)) + "</loc></url>";
    }
    out["sitemap.xml"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n" +
        lines + "\n</urlset>\n";
    out["robots.txt"] = "User-agent: *\nAllow: /\nSitemap: " + base + "/sitemap.xml\n";
}

// ---- Keeping `write` inside the site folder ----

/// Plain names joined by single "/": nothing that could climb out of the folder or mean
/// something else on another system.
bool isPlainRelativePath(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    while (true) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (end == path.size()) return true;
        start = end + 1;
    }
}

bool isSymbolicLink(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

/// The first folder between `to` and `relative`'s file that is a symbolic link, if any.
std::optional<fs::path> linkOnTheWay(const fs::path& to, const fs::path& relative) {
    fs::path at = to;
    for (const auto& segment : relative.parent_path()) {
        at /= segment;
        if (isSymbolicLink(at)) return at;
    }
    return std::nullopt;
}

/// `to`/`relative` when `relative` stays inside the folder without passing a link; else absent.
std::optional<fs::path> safeTarget(const fs::path& to, std::string_view relative) {
    if (!isPlainRelativePath(relative) || linkOnTheWay(to, relative)) return std::nullopt;
    return to / relative;
}

void removeQuietly(const fs::path& to, std::string_view relative) {
    if (const auto target = safeTarget(to, relative)) ::unlink(target->c_str());
}

void removeOldPages(const fs::path& to, const std::vector<std::string>& removedPaths) {
    for (const auto& path : removedPaths) {
        // Only page paths ("/about"); the home page's file always stays.
        if (path.size() < 2 || path.front() != '/') continue;
        for (const auto& file : SitePages::possibleFiles(path)) removeQuietly(to, file);
    }
}

/// The page file of the other layout that `file` ("about.html", "about/index.html") takes
/// the place of; none for the home page and for files that are no page of either layout.
std::optional<std::string> otherLayout(std::string_view file) {
    static constexpr std::string_view index = "/index.html", html = ".html";
    if (file.ends_with(index)) return std::string(file.substr(0, file.size() - index.size())) + std::string(html);
    if (file.ends_with(html) && file != "index.html" && file != "404.html")
        return std::string(file.substr(0, file.size() - html.size())) + std::string(index);
    return std::nullopt;
}

/// A folder written in one layout and assembled in the other must not keep serving both.
void removeReplacedLayout(const std::map<std::string, std::string>& files, const fs::path& to) {
    for (const auto& [relative, bytes] : files) {
        const auto other = otherLayout(relative);
        if (other && !files.contains(*other)) removeQuietly(to, *other);
    }
}

/// `path` with control characters shown as "?", so that a message never carries a NUL.
std::string printable(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

void checkKeys(const std::map<std::string, std::string>& files, const fs::path& to) {
    for (const auto& [relative, bytes] : files) {
        if (!isPlainRelativePath(relative))
            throw FileError("Couldn't write \"" + printable(relative) + "\" into " + to.string() +
                            ": the path leads outside the site folder");
    }
}

bool holdsExactly(const fs::path& target, std::string_view bytes) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (static_cast<std::size_t>(info.st_size) != bytes.size()) return false;
    return FileSystem::readFile(target) == bytes;
}

/// Checks the way to `relative` and creates its folders; false when the file already holds
/// `bytes` (a revision changes a page or two, and rewriting the rest would only cost syncs).
bool prepare(const fs::path& to, const std::string& relative, std::string_view bytes) {
    const fs::path target = to / relative;
    if (const auto link = linkOnTheWay(to, relative))
        throw FileError("Couldn't write " + target.string() + ": " + link->string() +
                        " is a symbolic link, and the site folder is written only through real folders");
    FileSystem::createFolders(target.parent_path());
    return !holdsExactly(target, bytes);
}

using Entry = std::pair<const std::string, std::string>;

/// Writes `entries` atomically, several at once. After the first failure no further file is
/// started; that failure is thrown.
void writeAll(const std::vector<const Entry*>& entries, const fs::path& to) {
    inParallel(entries.size(), [&](std::size_t i) {
        // Never torn, but not synced: the folder is rebuilt from the saved project on every run.
        FileSystem::writeAtomically(to / entries[i]->first, entries[i]->second, FileSystem::Durability::atomicOnly);
    });
}

}  // namespace

std::string document(std::string_view title, std::string_view description, std::string_view lang,
                     const DesignSystem& design, std::string_view body, std::string_view pageCSS,
                     const LinkRewriter& rewriter) {
    return Frame(design, rewriter).document(title, description, lang, body, pageCSS);
}

SitePages pages(const Input& input) {
    std::vector<std::string> paths;
    for (const auto& page : input.pages) paths.push_back(page.path);
    return SitePages(paths, input.captures);
}

std::map<std::string, std::string> files(const Input& input) {
    const SitePages sitePages = pages(input);
    const LinkRewriter rewriter(input.sourceURL, input.assetMap, sitePages);
    const Frame frame(input.design, rewriter, &input);
    const auto langs = languages(input.captures);
    std::map<std::string, const PageHead*> heads;
    for (const auto& capture : input.captures)
        if (capture.head) heads.emplace(capture.path, &*capture.head);
    std::set<std::string> pageAddresses;
    for (const auto& page : input.pages) pageAddresses.insert(sitePages.publicAddress(page.path));
    const PageContext context{heads, rewriter, sitePages, pageAddresses};
    // The rewriter and the frame are only read, so pages can be built side by side, and what
    // each loads from elsewhere read as it is made.
    std::vector<std::string> documents(input.pages.size());
    std::vector<SiteHeaders::Sources> sources(input.pages.size());
    inParallel(input.pages.size(), [&](std::size_t i) {
        if (input.pages[i].path.empty()) return;
        documents[i] = pageDocument(input, input.pages[i], langs, frame, context);
        sources[i] = SiteHeaders::Sources::ofHTML(documents[i]);
    });
    std::map<std::string, std::string> out;
    for (std::size_t i = 0; i < input.pages.size(); ++i) {
        const auto& path = input.pages[i].path;
        if (!path.empty()) out[sitePages.file(path)] = std::move(documents[i]);  // "" names no file
    }
    out["404.html"] = frame.document("Page not found \u2014 " + input.siteName, "", "en", notFoundBody, "");
    out["site.css"] = frame.withBackgrounds(rewriter.rewrite(input.design.css));
    out["site.js"] = std::string(Templates::siteJS);
    addRedirects(input, sitePages, out);
    if (input.includeContactWorker) {
        out["_worker.js"] = std::string(Templates::contactWorkerJS);
        out["_routes.json"] = std::string(Templates::routesJSON);
    }
    if (input.publicBaseURL) addSitemapAndRobots(input, sitePages, *input.publicBaseURL, out);
    // Last: its policy is what every page and stylesheet above loads.
    SiteHeaders::Sources all = SiteHeaders::Sources::ofHTML(out["404.html"]);
    all.merge(SiteHeaders::Sources::ofCSS(out["site.css"]));
    for (const auto& page : sources) all.merge(page);
    out["_headers"] = SiteHeaders::render(all, hiddenHost(input));
    return out;
}

void write(const std::map<std::string, std::string>& files, const fs::path& to,
           const std::vector<std::string>& removedPaths) {
    checkKeys(files, to);
    FileSystem::createFolders(to);
    removeOldPages(to, removedPaths);
    removeReplacedLayout(files, to);
    // A site whose contact form went away must not keep deploying the worker.
    if (!files.contains("_worker.js")) {
        removeQuietly(to, "_worker.js");
        removeQuietly(to, "_routes.json");
    }
    // Every path is checked and its folders made before any file is written.
    std::vector<const Entry*> changed;
    for (const auto& entry : files)
        if (prepare(to, entry.first, entry.second)) changed.push_back(&entry);
    writeAll(changed, to);
}

}  // namespace mossferry::SiteAssembler
