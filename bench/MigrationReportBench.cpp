// The content check of a 200-page site, each page 5,000 words, against its rebuilt pages in
// another layout with a few paragraphs dropped: `MigrationReport::make` on one thread, with the
// assembled site already in memory (as after a rebuild). Target: under 1 s.

#include <benchmark/benchmark.h>

#include <random>
#include <stdexcept>
#include <string>

#include "core/site/MigrationReport.h"
#include "core/site/ProjectSite.h"
#include "core/site/SiteAssembler.h"

namespace {

using namespace mossferry;

// The counts are tied to literals further down: 5000 / 50 gives 100 paragraphs a page, which the
// skipped indices in `rebuilt`, the bound of the image loop in `Fixture` and the limits in the
// benchmark's check all assume. Change them together.
constexpr int pageCount = 200;
constexpr int wordsPerPage = 5000;
constexpr int wordsPerParagraph = 50;
const std::string site = "https://www.fern-moss.example";

URL url(const std::string& text) {
    auto parsed = URL::parse(text);
    if (!parsed) throw std::runtime_error("bad URL " + text);
    return *parsed;
}

/// A vocabulary of 4,000 made-up words, one in ten with a letter outside ASCII, so that the
/// text is neither repetitive nor all on the fast path.
std::vector<std::string> vocabulary() {
    // A fixed seed, with plain `%` rather than a library distribution, gives the same words on
    // every run, so timings compare the same input.
    std::mt19937 random(7);
    const std::vector<std::string> accents = {"\u00E9", "\u00FC", "\u00DF", "\u00F8", "\u0161"};
    std::vector<std::string> words;
    for (int i = 0; i < 4000; ++i) {
        std::string word;
        // 2 to 10 letters, as the remainder is 0 to 8.
        const int length = 2 + static_cast<int>(random() % 9);
        for (int k = 0; k < length; ++k) word += static_cast<char>('a' + random() % 26);
        // The accent goes at the end, so `word[0]` is still a plain a-z letter when the next step
        // shifts it to upper case.
        if (i % 10 == 0) word += accents[random() % accents.size()];
        if (i % 7 == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        words.push_back(word);
    }
    return words;
}

// Seeded by page number, so each page has its own text yet gets the same one on every run.
std::vector<std::string> paragraphs(int page, const std::vector<std::string>& words) {
    std::mt19937 random(static_cast<unsigned>(page) + 1);
    std::vector<std::string> result;
    for (int p = 0; p < wordsPerPage / wordsPerParagraph; ++p) {
        std::string text;
        for (int w = 0; w < wordsPerParagraph; ++w) text += (w ? " " : "") + words[random() % words.size()];
        result.push_back(text + ".");
    }
    return result;
}

std::string path(int page) { return "/collections/item-" + std::to_string(page); }

// Numbers stay unique across pages while `p` is below 100: page 3, paragraph 7 gives IMG_307.
std::string image(int page, int p) {
    return "https://images.squarespace-cdn.com/content/v1/5f2a/IMG_" + std::to_string(page * 100 + p) + ".jpg";
}

/// The page as the crawl reduces it: sections of paragraphs, a link and an image now and then.
std::string original(int page, const std::vector<std::string>& text) {
    std::string html = "<header><nav><a href=\"" + site + "/\">Home</a> <a href=\"" + site + "/About\">About</a></nav></header>";
    for (std::size_t p = 0; p < text.size(); ++p) {
        // A section opens at index 0, 10, 20 and closes at 9, 19, 29, so the tags balance only
        // when the paragraph count is a multiple of ten.
        if (p % 10 == 0) html += "<section><h2>Part " + std::to_string(p / 10) + "</h2>";
        html += "<p>" + text[p] + "</p>";
        // Absolute and capitalised here, relative and in lower case in `rebuilt`. The benchmark
        // expects one missing link a page, so the report has to match the other nine across that
        // difference.
        if (p % 10 == 5) html += "<p><a href=\"" + site + "/Journal/Post-" + std::to_string(p) + "\">Read more</a></p>";
        if (p % 10 == 7) html += "<figure><img src=\"" + image(page, static_cast<int>(p)) + "?format=750w\" alt=\"\"></figure>";
        if (p % 10 == 9) html += "</section>";
    }
    return "<h1>Item " + std::to_string(page) + "</h1>" + html + "<footer><p>Fern & Moss</p></footer>";
}

/// The same content in another layout, with three paragraphs and one link dropped.
std::string rebuilt(int page, const std::vector<std::string>& text) {
    std::string html = "<h1 class=\"title\">Item " + std::to_string(page) + "</h1><div class=\"grid\">";
    for (std::size_t p = 0; p < text.size(); ++p) {
        // None of these indices ends in 0, 5, 7 or 9, so skipping them loses text alone and no
        // article tag, link or image.
        if (p == 12 || p == 48 || p == 83) continue;
        if (p % 10 == 0) html += "<article class=\"part\"><h2>Part " + std::to_string(p / 10) + "</h2>";
        html += "<div class=\"text\">" + text[p] + "</div>";
        // Paragraph 35 keeps its text and loses only its link, leaving 9 of the 10.
        if (p % 10 == 5 && p != 35) html += "<a class=\"more\" href=\"/journal/post-" + std::to_string(p) + "\">Read more</a>";
        // The same picture at another width; this 1500w form is neither of the two that `Fixture`
        // enters in `assetMap`.
        if (p % 10 == 7) html += "<img src=\"" + image(page, static_cast<int>(p)) + "?format=1500w\" alt=\"\">";
        if (p % 10 == 9) html += "</article>";
    }
    return html + "</div>";
}

struct Fixture {
    Project project = Project::fromSourceURL(url(site + "/"));
    std::map<std::string, std::string> files;
    std::map<std::string, std::int64_t> assetSizes;

    Fixture() {
        const auto words = vocabulary();
        project.design = DesignSystem{"body{margin:0}", "<header><a href=\"/\">Home</a> <a href=\"/about\">About</a></header>",
                                      "<footer><p>Fern &amp; Moss</p></footer>", "", ""};
        // One `text` feeds both versions of a page, so they differ only by what `rebuilt` leaves
        // out or marks up differently.
        for (int page = 0; page < pageCount; ++page) {
            const auto text = paragraphs(page, words);
            PageCapture capture{url(site + path(page)), path(page), path(page), "Item " + std::to_string(page),
                                "A piece.", original(page, text), false, {}, {}, {}, {}, {}, "en", {},
                                2'000'000, 80};
            project.captures.push_back(capture);
            project.builtPages[capture.path] = BuiltPage{capture.path, capture.title, "A piece.", rebuilt(page, text), "", "", ""};
            // Visits 7, 17 ... 97, the same paragraphs that get an image in both layouts.
            for (int p = 7; p < 100; p += 10) {
                const std::string local = "/assets/" + std::to_string(page * 100 + p) + ".jpg";
                // As the downloader keys them: the address captured and its full-resolution form.
                project.assetMap[image(page, p) + "?format=750w"] = local;
                project.assetMap[image(page, p) + "?format=original"] = local;
                // Sizes are keyed without the leading slash: "/assets/307.jpg" becomes
                // "assets/307.jpg".
                assetSizes[local.substr(1)] = 180'000;
            }
        }
        // Has to follow the loop, because the assembler's input is taken from the filled project.
        files = SiteAssembler::files(*ProjectSite::assemblerInput(project, std::nullopt));
    }
};

// Built on the first call and then kept, so the repeated calls the library makes to settle its
// iteration count share one site.
const Fixture& fixture() {
    static const Fixture instance;
    return instance;
}

void BM_MigrationReport(benchmark::State& state) {
    const auto& f = fixture();
    std::size_t bytes = 0;
    for (const auto& capture : f.project.captures) bytes += capture.reducedHTML.size();
    for (const auto& [name, content] : f.files) bytes += content.size();
    for (auto _ : state) {
        // With 97 of 100 paragraphs left, about 0.97 of the text survives. The check brackets
        // that: under 0.96 means kept text went unmatched, over 0.975 on the last page means the
        // dropped paragraphs went unnoticed.
        auto report = MigrationReport::make(f.project, f.files, f.assetSizes);
        // Each page lost 3 of its 100 paragraphs and one of its links, and nothing else.
        if (report.pages.size() != pageCount || report.summary.linksMissing != pageCount ||
            report.summary.imagesMissing != 0 || *report.summary.lowestTextKept < 0.96 ||
            report.pages.back().textKept > 0.975)
            throw std::runtime_error("unexpected report: " + report.logLine() + " links " +
                                     std::to_string(report.summary.linksMissing) + " images " +
                                     std::to_string(report.summary.imagesMissing) + " highest " +
                                     std::to_string(*report.pages.back().textKept));
        benchmark::DoNotOptimize(report);
    }
    // The library wants the total over all iterations; `bytes` covers both sides of one
    // comparison, the captures and the assembled files.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    // One more run outside the timed loop, whose own reports are gone by now.
    state.counters["lowest"] = *MigrationReport::make(f.project, f.files, f.assetSizes).summary.lowestTextKept;
}
BENCHMARK(BM_MigrationReport)->Unit(benchmark::kMillisecond)->MinTime(5);

}  // namespace

BENCHMARK_MAIN();
