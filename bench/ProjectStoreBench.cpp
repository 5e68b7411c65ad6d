// Saving and loading a large project document, against simdjson's bare DOM parse of the
// same bytes: loading (read + JSONValue::parse + ProjectJSON::decode) should stay within a
// small factor of the parse alone.

#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "core/common/JSONValue.h"
#include "core/project/ProjectJSON.h"
#include "core/project/ProjectStore.h"

namespace {

using namespace mossferry;
namespace fs = std::filesystem;

// Together these give 200 × 60,000 = 12,000,000 characters of page HTML, which takes more than 12
// MB as UTF-8 because some characters need two or three bytes.
constexpr int captureCount = 200;
constexpr std::size_t htmlLength = 60000;

// Throws on text that doesn't parse, so a mistyped literal ends the run instead of putting an
// empty address into the measured document.
URL url(const std::string& text) {
    auto parsed = URL::parse(text);
    if (!parsed) throw std::runtime_error("bad URL " + text);
    return *parsed;
}

/// One block of reduced page HTML: nested tags, attributes full of "/", quotes, entities and
/// some non-ASCII text, as the in-page reduction produces for builder sites.
std::string htmlBlock(int page, int block) {
    // Makes each block's text distinct: page 3, block 7 gives "3-7", which recurs in the class,
    // heading and addresses.
    const std::string n = std::to_string(page) + "-" + std::to_string(block);
    return "<section class=\"sqs-block image-block sqs-block-" + n + "\" data-block-type=\"5\">"
           "<h2>Atelier Brücke — “Sommer” Kollektion " + n + "</h2>"
           "<p>We're a small studio in Zürich &amp; Köln. Our \"hand-made\" pieces ship in 3–5 days; "
           "café au lait, naïve façade, 日本語のテキスト, emoji-free.</p>"
           "<a href=\"https://www.atelier-bruecke.example/shop/p/sommer-" + n +
           "?utm_source=newsletter&amp;ref=/home/\">Shop now</a>"
           "<img src=\"https://images.squarespace-cdn.com/content/v1/5f2a9c1e8b/16" + n +
           "/IMG_" + n + ".jpg?format=1500w\" alt=\"Linen dress, 'Sommer' line\" "
           "srcset=\"https://images.squarespace-cdn.com/content/v1/5f2a9c1e8b/16" + n + "/IMG_" + n +
           ".jpg?format=750w 750w, https://images.squarespace-cdn.com/content/v1/5f2a9c1e8b/16" + n +
           "/IMG_" + n + ".jpg?format=1500w 1500w\">"
           "<ul><li><a href=\"/about/team/\">Team</a></li><li><a href=\"/journal/2024/05/\">Journal</a>"
           "</li></ul></section>\n";
}

/// Exactly `htmlLength` characters (all in the BMP, so UTF-16 units too): a page cut at the
/// reduction script's limit.
std::string reducedHTML(int page) {
    std::string html = "<main id=\"page\" data-path=\"/collections/page-" + std::to_string(page) + "/\">";
    // The loop counts bytes while the limit is in characters. The text is mostly ASCII and so
    // averages well under two bytes a character, which means twice the limit in bytes is sure to
    // hold enough characters for the cut below.
    for (int block = 0; html.size() < htmlLength * 2; ++block) html += htmlBlock(page, block);
    std::size_t characters = 0, end = 0;
    for (; end < html.size(); ++end) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so any other byte begins a character.
        // In "é" (C3 A9), C3 counts and A9 doesn't.
        const bool startsCharacter = (static_cast<unsigned char>(html[end]) & 0xC0) != 0x80;
        // Stops on the first byte of the character after the limit, so the cut never splits a
        // sequence. With a limit of 2, "aéb" stops at "b", offset 3, and keeps the three bytes of
        // "aé".
        if (startsCharacter && characters++ == htmlLength) break;
    }
    html.resize(end);
    return html;
}

PageCapture capture(int page) {
    const std::string base = "https://www.atelier-bruecke.example/collections/page-" + std::to_string(page);
    // Designated initialisers must follow the declaration order of PageCapture's fields, so
    // reordering them on either side stops this compiling.
    return {
        .url = url(base),
        .path = "/collections/page-" + std::to_string(page),
        .originalPath = "/collections/page-" + std::to_string(page),
        .title = "Page " + std::to_string(page) + " — Atelier Brücke",
        .metaDescription = "Hand-made linen clothing from Zürich, \"made to last\".",
        .reducedHTML = reducedHTML(page),
        .truncated = true,
        .assetURLs = {url("https://images.squarespace-cdn.com/content/v1/5f2a/a" + std::to_string(page) + ".jpg"),
                      url("https://images.squarespace-cdn.com/content/v1/5f2a/b" + std::to_string(page) + ".jpg"),
                      url("https://images.squarespace-cdn.com/content/v1/5f2a/c" + std::to_string(page) + ".png")},
        .links = {url(base + "/next"), url("https://www.atelier-bruecke.example/about"),
                  url("https://www.atelier-bruecke.example/contact"),
                  url("https://www.instagram.com/atelier.bruecke/")},
        .forms = {{.fields = {{"email", "email", "Email", true}, {"message", "textarea", "Message", false}}}},
        .flags = {FeatureFlag::gallery, FeatureFlag::form},
        .nav = {{"Home", "/"}, {"Shop", "/shop"}, {"About", "/about"}, {"Contact", "/contact"}},
        .lang = "de",
        .screenshotFiles = {"page-" + std::to_string(page) + "-0.jpg", "page-" + std::to_string(page) + "-1.jpg"},
    };
}

Project largeProject() {
    Project project = Project::fromSourceURL(url("https://www.atelier-bruecke.example/"));
    for (int page = 0; page < captureCount; ++page) project.captures.push_back(capture(page));
    return project;
}

// Binary mode keeps the bytes exactly as stored, so their count is the file's size. A file that
// can't be opened yields an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

/// The project, a store in a fresh temporary folder with the project saved, and the bytes.
struct Fixture {
    Fixture() : project(largeProject()), root(makeTemporaryFolder()), store(root) {
        // The save has to come first: the document read back below exists only once the store has
        // written it.
        store.save(project);
        document = store.directory(project.id) / "project.json";
        bytes = readFile(document);
    }
    ~Fixture() { fs::remove_all(root); }

    static fs::path makeTemporaryFolder() {
        // mkdtemp overwrites the trailing XXXXXX in place, so the pattern must be a writable
        // string; afterwards it holds the name of the created folder.
        std::string pattern = (fs::temp_directory_path() / "mossferry-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        return pattern;
    }

    // Members are initialised in declaration order, whatever the constructor's list says. `root`
    // must stay above `store`, which is constructed from it.
    Project project;
    fs::path root;
    ProjectStore store;
    fs::path document;
    // The document as saved: input for the parse benchmarks and the size behind the throughput
    // figures. All benchmarks share it, so none may change it.
    std::string bytes;
};

Fixture& fixture() {
    // Built on the first call and reused, since the library may call a benchmark function several
    // times while settling on an iteration count. Callers fetch it before their loop, which keeps
    // the set-up out of the timing. Its destructor removes the folder at program exit.
    static Fixture shared;
    return shared;
}

/// What start-up does: list the root, read each document, parse and decode it. The fixture's
/// root holds exactly the one large project.
std::vector<Project> load(const ProjectStore& store) { return store.loadAll(); }

void BM_Save(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) f.store.save(f.project);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes.size()));
}

void BM_Load(benchmark::State& state) {
    Fixture& f = fixture();
    // The returned projects are temporaries destroyed at the end of this statement, so freeing
    // them is part of the measured time.
    for (auto _ : state) benchmark::DoNotOptimize(load(f.store));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes.size()));
}

void BM_BareSimdjsonParse(benchmark::State& state) {
    Fixture& f = fixture();
    // Lives outside the loop so its buffers are reused; constructing it per iteration would add
    // allocation to each parse. An element points into the parser and is valid only until the next
    // parse.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(f.bytes).get(root)) state.SkipWithError("simdjson rejected the document");
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes.size()));
}

/// Times both in alternation, so that the ratio is taken under the same conditions.
void BM_LoadOverBareParse(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Fixture& f = fixture();
    simdjson::dom::parser parser;
    // The braces zero the totals; without them both durations would start with indeterminate
    // values.
    Clock::duration loading{}, parsing{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(load(f.store));
        // One timestamp ends the load and starts the parse, so the two spans meet without a gap.
        const auto loaded = Clock::now();
        simdjson::dom::element root;
        if (parser.parse(f.bytes).get(root)) state.SkipWithError("simdjson rejected the document");
        benchmark::DoNotOptimize(root);
        const auto parsed = Clock::now();
        loading += loaded - start;
        parsing += parsed - loaded;
        // Manual timing needs this in each iteration. The reported time is load plus parse; the
        // counters below separate them.
        state.SetIterationTime(std::chrono::duration<double>(parsed - start).count());
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["load_ms"] = std::chrono::duration<double, std::milli>(loading).count() / iterations;
    state.counters["parse_ms"] = std::chrono::duration<double, std::milli>(parsing).count() / iterations;
    // Divides total by total, so longer iterations weigh more: loads of 6 and 10 ms over parses of
    // 2 and 2 ms give 16 / 4 = 4. Converting to floating-point seconds first avoids integer
    // division of clock ticks, which would turn 7 / 2 into 3.
    state.counters["ratio"] = std::chrono::duration<double>(loading) / std::chrono::duration<double>(parsing);
    state.counters["document_MB"] = static_cast<double>(f.bytes.size()) / 1e6;
}

// The two halves of a load, to see where its time goes.
void BM_LoadStepParse(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(JSONValue::parse(f.bytes));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes.size()));
}

void BM_LoadStepDecode(benchmark::State& state) {
    Fixture& f = fixture();
    // Parsed once, ahead of the loop, so that only decoding is timed. Reading the file falls in
    // neither half.
    const JSONValue document = JSONValue::parse(f.bytes);
    for (auto _ : state) benchmark::DoNotOptimize(ProjectJSON::decode(document));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes.size()));
}

BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseRealTime();  // fsync waits count
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareSimdjsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStepParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStepDecode)->Unit(benchmark::kMillisecond);
// Must stay paired with the SetIterationTime call in the benchmark's loop.
BENCHMARK(BM_LoadOverBareParse)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace to be the program's entry point.
BENCHMARK_MAIN();
