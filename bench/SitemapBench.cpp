// Peak memory of reading one very large sitemap served on loopback, as the crawl reads it:
// `SitemapParser::fetch`, which parses the body as it streams in. `--whole` reads the same
// sitemap the other way, whole body first (`data`, then `parse`), for scale. Short entries
// reach the limit on locations first; `--entry-bytes 2000` (entries with a long image
// caption) reaches the limit on bytes first.
//
//   sitemap_bench [--whole] [--megabytes N] [--entry-bytes N]   (defaults 200 MB, short entries)

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "core/capture/SitemapParser.h"
#include "fakes/LoopbackServer.h"

namespace {

using namespace mossferry;
using Clock = std::chrono::steady_clock;

/// A field of /proc/self/status in KiB, such as "VmHWM" (peak resident size).
long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

double mebibytes(long kib) { return static_cast<double>(kib) / 1024.0; }

/// Writes a URL set of `size` bytes, one builder-style entry after another, without holding it;
/// each entry carries an image caption that brings it to about `entryBytes`.
bool serveSitemap(std::size_t size, std::size_t entryBytes, httplib::DataSink& sink) {
    const std::string open = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
    const std::string close = "</urlset>\n";
    std::string piece = open;
    std::size_t written = 0;
    for (std::size_t i = 0; written + piece.size() + close.size() < size; ++i) {
        std::string entry = "<url><loc>https://www.example.com/blog/2024/post-number-" + std::to_string(i) +
                            "</loc><lastmod>2024-05-01</lastmod><changefreq>weekly</changefreq><priority>0.5</priority>";
        if (entry.size() + 100 < entryBytes) {
            entry += "<image:image><image:loc>https://images.example.com/" + std::to_string(i) +
                     ".jpg</image:loc><image:caption>" + std::string(entryBytes - entry.size() - 100, 'c') +
                     "</image:caption></image:image>";
        }
        piece += entry + "</url>\n";
        if (piece.size() < 64 * 1024) continue;
        if (!sink.write(piece.data(), piece.size())) return false;
        written += piece.size();
        piece.clear();
    }
    piece += close;
    if (!sink.write(piece.data(), piece.size())) return false;
    sink.done();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool whole = false;
    std::size_t megabytes = 200;
    std::size_t entryBytes = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--whole") == 0) whole = true;
        else if (std::strcmp(argv[i], "--megabytes") == 0 && i + 1 < argc) megabytes = std::stoul(argv[++i]);
        else if (std::strcmp(argv[i], "--entry-bytes") == 0 && i + 1 < argc) entryBytes = std::stoul(argv[++i]);
        else {
            std::fprintf(stderr, "usage: sitemap_bench [--whole] [--megabytes N] [--entry-bytes N]\n");
            return 2;
        }
    }
    const std::size_t size = megabytes * 1000 * 1000;
    LoopbackServer server([=](httplib::Server& s) {
        s.Get("/sitemap.xml", [=](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/xml", [=](std::size_t, httplib::DataSink& sink) {
                return serveSitemap(size, entryBytes, sink);
            });
        });
        s.Get("/small.xml", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<urlset><url><loc>https://www.example.com/</loc></url></urlset>", "application/xml");
        });
    });
    URLSessionTransport transport;
    const HTTPRequest request{.url = server.baseURL() + "/sitemap.xml"};
    // One small read first, so that the transport and the parser are set up in the baseline.
    SitemapParser::fetch(transport, {.url = server.baseURL() + "/small.xml"}, {});
    const long baseline = statusKiB("VmHWM");

    const auto start = Clock::now();
    SitemapResult result;
    if (whole) {
        result = SitemapParser::parse(transport.data(request, {}).body);
    } else {
        result = SitemapParser::fetch(transport, request, {}).value_or(SitemapResult{});
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long peak = statusKiB("VmHWM");

    const double rise = mebibytes(peak - baseline);
    std::printf("%s read of a %zu MB sitemap: %zu pages, %.2f s\n", whole ? "whole-body" : "streamed", megabytes,
                result.pageURLs.size(), seconds);
    if (!result.pageURLs.empty()) std::printf("last page taken: %s\n", result.pageURLs.back().absoluteString().c_str());
    std::printf("peak resident: %.1f MiB before, %.1f MiB after; rise %.1f MiB (budget 100 MiB: %s)\n",
                mebibytes(baseline), mebibytes(peak), rise, rise < 100.0 ? "within" : "over");
    return 0;
}
