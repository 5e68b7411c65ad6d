// Rewriting link-dense generated HTML, against a bare PCRE2 JIT scan of the same text with the
// same two patterns: the rewriter's own work (address lookups, URL parsing, building the
// output) should stay within a small factor of finding the addresses at all.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/site/LinkRewriter.h"

namespace {

using namespace mossferry;

constexpr std::size_t textLength = 1'000'000;
constexpr int imageCount = 400;  // blocks reuse images, as pages reuse a gallery's pictures

URL url(const std::string& text) {
    auto parsed = URL::parse(text);
    if (!parsed) throw std::runtime_error("bad URL " + text);
    return *parsed;
}

std::string image(int n) { return "https://images.squarespace-cdn.com/content/v1/5f2a9c1e8b/IMG_" + std::to_string(n) + ".jpg"; }

/// One block of generated page HTML with ten addresses of every kind the rewriter meets:
/// a downloaded image at another size, a srcset, an absolute page link written with "www."
/// and capitals, a relative link, a link elsewhere with "&amp;", mail, a fragment, a CSS
/// background, and an address that is in the asset map as written.
std::string block(int n) {
    const std::string id = std::to_string(n);
    const std::string img = image(n % imageCount);
    return "<section class=\"gallery-block\" data-block=\"" + id + "\">\n"
           "<a href=\"https://www.fern-moss.example/Collections/Item-" + id + "/\">Item " + id + "</a>\n"
           "<img src=\"" + img + "?format=750w\" srcset=\"" + img + "?format=500w 500w, " + img +
           "?format=1500w 1500w\" alt=\"Linen, 'Sommer' line\">\n"
           "<a href=\"/journal/post-" + id + "\">Journal</a> <a href=\"https://other.example/ref?a=1&amp;b=" + id +
           "\">Elsewhere</a> <a href=\"mailto:hi@fern-moss.example\">Mail</a> <a href=\"#top\">Top</a>\n"
           "<div style=\"background-image:url('https://fern-moss.example/s/tex-" + std::to_string(n % 50) +
           ".png')\"></div> <video poster=\"https://fern-moss.example/s/tex-1.png\"></video>\n"
           "<p>Hand-made in Zürich — café, “quotes” &amp; more.</p>\n</section>\n";
}

struct Fixture {
    std::string text;
    LinkRewriter rewriter{url("https://fern-moss.example/"), assets()};
    std::size_t addresses = 0;

    Fixture() {
        for (int n = 0; text.size() < textLength; ++n) text += block(n);
    }

    static std::map<std::string, std::string> assets() {
        std::map<std::string, std::string> map;
        for (int n = 0; n < imageCount; ++n)
            map[image(n) + "?format=original"] = "/assets/" + std::to_string(1000000000 + n) + "-img.jpg";
        for (int n = 0; n < 50; ++n)
            map["https://fern-moss.example/s/tex-" + std::to_string(n) + ".png"] = "/assets/tex-" + std::to_string(n) + ".png";
        return map;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

/// One of the rewriter's patterns, compiled as the rewriter compiles it.
struct BarePattern {
    std::unique_ptr<pcre2_code, CodeDeleter> code;
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data;

    BarePattern(std::string_view text, std::uint32_t options) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), options, &error, &offset,
                                 nullptr));
        if (!code || pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE) != 0)
            throw std::runtime_error("pattern does not compile with JIT");
        data.reset(pcre2_match_data_create_from_pattern(code.get(), nullptr));
    }

    /// Non-overlapping matches, left to right, as the rewriter walks them.
    std::size_t count(std::string_view text) const {
        std::size_t matches = 0;
        const auto bytes = reinterpret_cast<PCRE2_SPTR>(text.data());
        for (PCRE2_SIZE at = 0; at <= text.size();) {
            if (pcre2_jit_match(code.get(), bytes, text.size(), at, 0, data.get(), nullptr) <= 0) break;
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
            ++matches;
            at = ovector[1] == ovector[0] ? ovector[1] + 1 : ovector[1];
        }
        return matches;
    }
};

struct BareScan {
    BarePattern attributes{LinkRewriter::attributePatternText, PCRE2_CASELESS | PCRE2_DOTALL};
    BarePattern cssAddresses{LinkRewriter::cssURLPatternText, 0};
    std::size_t operator()(std::string_view text) const { return attributes.count(text) + cssAddresses.count(text); }
};

void BM_Rewrite(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.rewriter.rewrite(f.text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.text.size()));
}

void BM_BareScan(benchmark::State& state) {
    Fixture& f = fixture();
    const BareScan scan;
    std::size_t matches = 0;
    for (auto _ : state) benchmark::DoNotOptimize(matches = scan(f.text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.text.size()));
    state.counters["matches"] = static_cast<double>(matches);
    state.counters["bytes_per_match"] = static_cast<double>(f.text.size()) / static_cast<double>(matches);
}

void BM_RewriteOverBareScan(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Fixture& f = fixture();
    const BareScan scan;
    Clock::duration rewriting{}, scanning{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(f.rewriter.rewrite(f.text));
        const auto rewritten = Clock::now();
        benchmark::DoNotOptimize(scan(f.text));
        const auto scanned = Clock::now();
        rewriting += rewritten - start;
        scanning += scanned - rewritten;
        state.SetIterationTime(std::chrono::duration<double>(scanned - start).count());
    }
    const double megabytes = static_cast<double>(f.text.size()) / 1e6 * static_cast<double>(state.iterations());
    state.counters["rewrite_MBps"] = megabytes / std::chrono::duration<double>(rewriting).count();
    state.counters["scan_MBps"] = megabytes / std::chrono::duration<double>(scanning).count();
    state.counters["ratio"] = std::chrono::duration<double>(rewriting) / std::chrono::duration<double>(scanning);
}

BENCHMARK(BM_Rewrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewriteOverBareScan)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
