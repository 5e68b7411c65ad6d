// Assembling a 200-page site (`SiteAssembler::files`, then `write` into a fresh folder) against
// writing the same bytes with plain ofstream writes: building and safely writing the site
// should cost within a small factor of merely putting its bytes on disk.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "core/site/SiteAssembler.h"

namespace {

using namespace mossferry;
namespace fs = std::filesystem;

constexpr int pageCount = 200;
constexpr std::size_t bodyLength = 60'000;
constexpr int linksPerPage = 50;

URL url(const std::string& text) {
    auto parsed = URL::parse(text);
    if (!parsed) throw std::runtime_error("bad URL " + text);
    return *parsed;
}

// The address carries no size query; callers append their own. The same picture can thus appear as
// `?format=original` in the asset map, `?format=750w` in page bodies and `?format=2500w` in the
// stylesheet.
std::string image(int n) {
    return "https://images.squarespace-cdn.com/content/v1/5f2a9c1e8b/IMG_" + std::to_string(n) + ".jpg";
}

/// One address of the kinds a rebuilt page carries, by turn: a downloaded image at another
/// size, an absolute page link, a relative link, a link elsewhere, mail.
std::string link(int page, int k) {
    const std::string id = std::to_string(page) + "-" + std::to_string(k);
    switch (k % 5) {
        // The remainder keeps the number within the 600 pictures of the asset map in `input`, and
        // the factor 7 shifts the choice from page to page: page 100 with `k` = 5 gives 705 % 600
        // = 105.
        case 0: return "<img src=\"" + image((page * 7 + k) % 600) + "?format=750w\" alt=\"Piece " + id + "\">";
        case 1: return "<a href=\"https://www.fern-moss.example/Collections/Item-" + id + "/\">Item " + id + "</a>";
        case 2: return "<a href=\"/journal/post-" + std::to_string(k) + "\">Journal</a>";
        case 3: return "<a href=\"https://other.example/ref?a=1&amp;b=" + id + "\">Elsewhere</a>";
        default: return "<a href=\"mailto:hi@fern-moss.example\">Write to us</a>";
    }
}

/// `bodyLength` bytes of prose and markup with `linksPerPage` addresses spread evenly.
std::string body(int page) {
    const std::string prose =
        "<p>Every piece is cut and sewn in our Zürich studio from European linen — washed twice, "
        "so it's soft from the first day. <strong>Made to order</strong> in 3–5 days; we ship "
        "worldwide &amp; take back what doesn't fit. “Slow clothes” for a long summer.</p>\n";
    std::string html;
    for (int k = 0; k < linksPerPage; ++k) {
        html += "<section class=\"block\">" + link(page, k) + "\n";
        // The size the text must have before this block's closing tag, whose 11 bytes are held
        // back. For `k` = 0 that is 60,000 * 1 / 50 - 11 = 1,189, so the first block ends at 1,200
        // and the last at 60,000. Multiplying before dividing keeps rounding from adding up when
        // the length does not divide evenly.
        const std::size_t end = bodyLength * static_cast<std::size_t>(k + 1) / linksPerPage - 11;
        while (html.size() + prose.size() < end) html += prose;
        // Spaces fill the gap once another whole paragraph no longer fits. The subtraction is
        // unsigned, so the opening tag and the link must already have fit below `end`; a much
        // smaller `bodyLength` or many more links would break that.
        html.append(end - html.size(), ' ');
        html += "</section>\n";
    }
    return html;
}

SiteAssembler::Input input() {
    std::string header = "<header class=\"site-header\"><a href=\"https://fern-moss.example/\">Fern &amp; Moss</a><nav>";
    for (int n = 0; n < 10; ++n)
        header += "<a href=\"https://www.fern-moss.example/Section-" + std::to_string(n) + "/\">Section</a>";
    header += "</nav></header>";
    std::string css;
    for (int n = 0; n < 10; ++n)
        css += ".hero-" + std::to_string(n) + "{background:url('" + image(n) + "?format=2500w') center/cover}\n" +
               std::string(1900, ' ') + "\n";
    std::map<std::string, std::string> assets;
    // Keyed by the original size, while the pages and the CSS ask for other sizes: an exact lookup
    // of their addresses in this map finds nothing, so resolving them takes more than that.
    for (int n = 0; n < 600; ++n) assets[image(n) + "?format=original"] = "/assets/" + std::to_string(n) + "-img.jpg";
    SiteAssembler::Input in{.siteName = "Fern & Moss",
                            .sourceURL = url("https://fern-moss.example/"),
                            .design = {.css = css,
                                       .headerHTML = header,
                                       .footerHTML = "<footer><a href=\"mailto:hi@fern-moss.example\">Mail</a></footer>",
                                       .headHTML = "<link rel=\"icon\" href=\"/favicon.ico\">",
                                       .notes = ""},
                            .pages = {},
                            .captures = {},
                            .assetMap = std::move(assets),
                            .platform = SitePlatform::squarespace,
                            .publicBaseURL = url("https://fern-moss.pages.dev/"),
                            .includeContactWorker = true};
    for (int page = 0; page < pageCount; ++page) {
        BuiltPage built;
        built.path = page == 0 ? "/" : "/collections/page-" + std::to_string(page);
        built.title = "Page " + std::to_string(page) + " — Fern & Moss";
        // The double quotes are raw text here; inside a double-quoted HTML attribute they would
        // end the value unless escaped.
        built.metaDescription = "Hand-made linen from Zürich, \"made to last\".";
        built.bodyHTML = body(page);
        built.pageCSS = ".page-" + std::to_string(page) + "{color:#333}";
        in.pages.push_back(std::move(built));
    }
    return in;
}

struct Fixture {
    // `files` is initialised from `in`, and members are initialised in the order they are
    // declared, so `in` has to stay first.
    SiteAssembler::Input in = input();
    std::map<std::string, std::string> files = SiteAssembler::files(in);
    std::size_t bytes = 0;
    fs::path root;

    Fixture() {
        for (const auto& [path, content] : files) bytes += content.size();
        // `mkdtemp` overwrites the six X's in place and creates the folder, which is why the name
        // is a writable string and reaches `root` only afterwards.
        std::string name = (fs::temp_directory_path() / "mossferry-assembler-bench-XXXXXX").string();
        if (!::mkdtemp(name.data())) throw std::runtime_error("no temporary folder");
        root = name;
    }
    ~Fixture() { fs::remove_all(root); }

    /// A folder that does not exist yet, so that every run writes a whole new site.
    fs::path freshFolder() {
        // Counts on across the benchmarks, so a name is not used twice in a run even after its
        // folder has been removed. The folder itself is left for the writer to create.
        static int counter = 0;
        return root / ("site-" + std::to_string(counter++));
    }
};

Fixture& fixture() {
    // Built on the first call and kept until the program exits, when its destructor removes the
    // temporary folder. The library may call a benchmark function several times while it settles
    // on an iteration count; those calls share this one site, and it is fetched before the timed
    // loop starts.
    static Fixture f;
    return f;
}

void plainWrite(const std::map<std::string, std::string>& files, const fs::path& to) {
    for (const auto& [relative, bytes] : files) {
        // The keys have to be relative: joining a path that starts with a slash would drop `to`.
        const fs::path target = to / relative;
        fs::create_directories(target.parent_path());
        // The stream is a temporary, so it is closed, and its buffer handed to the system, before
        // the next file starts. Nothing is synced here.
        std::ofstream(target, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_Files(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(SiteAssembler::files(f.in));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes));
}

void BM_FilesAndWrite(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const fs::path to = f.freshFolder();
        // Only the span from here to `SetIterationTime` is reported, because the benchmark is
        // registered with `UseManualTime`; choosing the folder and deleting the site stay out of
        // it.
        const auto start = Clock::now();
        SiteAssembler::write(SiteAssembler::files(f.in), to, {});
        state.SetIterationTime(seconds(Clock::now() - start));
        fs::remove_all(to);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes));
}

void BM_PlainWrite(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const fs::path to = f.freshFolder();
        const auto start = Clock::now();
        plainWrite(f.files, to);
        state.SetIterationTime(seconds(Clock::now() - start));
        fs::remove_all(to);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes));
}

/// The same plain writes, each file then synced as an atomic write syncs it (file, then its
/// folder), one after another: what durability alone costs on this disk.
void BM_PlainWriteSynced(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const fs::path to = f.freshFolder();
        const auto start = Clock::now();
        plainWrite(f.files, to);
        for (const auto& [relative, bytes] : f.files) {
            // A folder is synced again for each file in it: ten files in one folder mean ten syncs
            // of that folder.
            for (const fs::path& path : {to / relative, (to / relative).parent_path()}) {
                // Read-only is enough for `fsync` and is the mode in which a folder can be opened
                // at all.
                const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) ::fsync(fd), ::close(fd);
            }
        }
        state.SetIterationTime(seconds(Clock::now() - start));
        fs::remove_all(to);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes));
}

/// A revision: `files` and `write` into a folder that already holds the same site, so every
/// file is compared and none is rewritten.
void BM_FilesAndWriteAgain(benchmark::State& state) {
    Fixture& f = fixture();
    const fs::path to = f.freshFolder();
    SiteAssembler::write(f.files, to, {});
    for (auto _ : state) SiteAssembler::write(SiteAssembler::files(f.in), to, {});
    fs::remove_all(to);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes));
}

/// Both alternately; `ratio` = (files + write) / plain writes of the same bytes.
void BM_AssembleOverPlainWrite(benchmark::State& state) {
    Fixture& f = fixture();
    Clock::duration building{}, writing{}, plain{};
    for (auto _ : state) {
        // Both ways run within one iteration, so a slow spell of the disk tends to fall on both.
        const fs::path ours = f.freshFolder(), theirs = f.freshFolder();
        const auto start = Clock::now();
        // Held in a variable until the iteration ends, so freeing the map falls outside the three
        // spans, unlike in `BM_FilesAndWrite`.
        const auto files = SiteAssembler::files(f.in);
        const auto built = Clock::now();
        SiteAssembler::write(files, ours, {});
        const auto written = Clock::now();
        plainWrite(f.files, theirs);
        const auto done = Clock::now();
        building += built - start;
        writing += written - built;
        plain += done - written;
        state.SetIterationTime(seconds(done - start));
        fs::remove_all(ours);
        fs::remove_all(theirs);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["files_ms"] = seconds(building) * 1e3 / iterations;
    state.counters["write_ms"] = seconds(writing) * 1e3 / iterations;
    state.counters["plain_ms"] = seconds(plain) * 1e3 / iterations;
    // A ratio of totals, so the iteration count cancels out and longer iterations weigh more.
    // Building for 0.3 s and writing for 0.5 s against 0.4 s of plain writes gives 2.0.
    state.counters["ratio"] = seconds(building + writing) / seconds(plain);
    state.counters["site_MB"] = static_cast<double>(f.bytes) / 1e6;
    state.counters["file_count"] = static_cast<double>(f.files.size());
}

BENCHMARK(BM_Files)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilesAndWrite)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PlainWriteSynced)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
// Wall-clock time, so waiting for the disk counts; this loop has no clean-up that manual timing
// would have to leave out.
BENCHMARK(BM_FilesAndWriteAgain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AssembleOverPlainWrite)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
