/*
 * Fetches sitemaps over HTTP from a loopback server and checks how much of a body is read, which
 * answers count and how a stop ends a transfer. A test fills the shared sitemap and calls fetch;
 * the server's handler then writes that text in pieces and counts the bytes the connection
 * accepts. Handlers run beside the test, so the flags and the counter are atomic, but the sitemap
 * is plain data: change it only before a fetch or after awaitServerDone. The other routes answer
 * with fixed bodies, gzip data or a stall.
 */
#include "core/capture/SitemapParser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/common/Error.h"
#include "fakes/LoopbackServer.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string entry(const std::string& path) { return "<url><loc>https://example.com" + path + "</loc></url>\n"; }

/// A sitemap that the server writes as it goes: entries, then a run of spaces, then more
/// entries, so that the body can be far larger than what the server holds.
struct ServedSitemap {
    std::string before;
    std::size_t spaces = 0;
    std::string after;
    // Counts the body alone, without chunk framing, so it can be compared directly with
    // bytesServed.
    std::size_t size() const { return before.size() + spaces + after.size(); }
};

class SitemapFetchTest : public ::testing::Test {
protected:
    ServedSitemap sitemap;
    // Body bytes the sink accepted. This can run ahead of what the client read, because sockets
    // buffer, and it adds up over fetches until a test resets it.
    std::atomic<std::size_t> bytesServed{0};
    std::atomic<bool> finished{false};  ///< the server wrote all it would
    // Lets the stalled handler go early; otherwise it would hold on for its full 30 s.
    std::atomic<bool> release{false};
    // Declared after the state its handlers use, so it is destroyed before that state.
    LoopbackServer server{[this](httplib::Server& s) { routes(s); }};
    URLSessionTransport transport;

    // Runs before the members are destroyed, so a handler that still stalls is let go before the
    // server is torn down.
    void TearDown() override { release = true; }

    HTTPRequest request(const std::string& path) const { return {.url = server.baseURL() + path}; }

    std::optional<SitemapResult> fetch(const std::string& path, std::stop_token stop = {}) {
        return SitemapParser::fetch(transport, request(path), stop);
    }

    /// Waits until the server has stopped writing, because it wrote everything or the client left.
    void awaitServerDone() {
        // A handler learns that the client left only when a write fails, which may come after
        // fetch has returned. The 30 s cap turns a handler that never ends into a failed assertion
        // instead of a hung test.
        for (auto start = Clock::now(); !finished && Clock::now() - start < 30s;) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(finished);
    }

    // Returns false at the first piece the sink refuses. Piecewise writing keeps the count
    // fine-grained: 150,000 bytes go out as 65,536, 65,536 and 18,928, and a refusal of the last
    // leaves 131,072 counted.
    bool write(httplib::DataSink& sink, std::string_view bytes) {
        constexpr std::size_t piece = 64 * 1024;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            const auto part = bytes.substr(at, piece);
            if (!sink.write(part.data(), part.size())) return false;
            bytesServed += part.size();
        }
        return true;
    }

    // Sends the three parts in order and skips the rest once a write fails. Only a whole body is
    // closed with done(); the false returned otherwise tells the server to give up the response.
    bool serve(httplib::DataSink& sink) {
        const std::string spaces(64 * 1024, ' ');
        bool complete = write(sink, sitemap.before);
        // One block is reused for the whole run, so memory use does not grow with it: 100 KiB of
        // spaces goes out as 64 KiB, then 36 KiB.
        for (std::size_t left = sitemap.spaces; complete && left > 0; left -= std::min(left, spaces.size()))
            complete = write(sink, std::string_view(spaces).substr(0, std::min(left, spaces.size())));
        complete = complete && write(sink, sitemap.after);
        if (complete) sink.done();
        // Set on success and failure alike, and after the last use of the sitemap, so a test that
        // has seen it may refill the sitemap.
        finished = true;
        return complete;
    }

    void routes(httplib::Server& s) {
        s.Get("/sitemap.xml", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/xml", [this](std::size_t, httplib::DataSink& sink) {
                return serve(sink);
            });
        });
        s.Get("/missing.xml", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            // The body is a well-formed sitemap with an entry, so only the status can be the
            // reason for rejecting it.
            response.set_content("<urlset>" + entry("/listed-on-an-error-page") + "</urlset>", "application/xml");
        });
        s.Get("/home.html", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<!DOCTYPE html><html><body><a href=\"/about\">About</a><br></body></html>", "text/html");
        });
        // Gzip data, as a ".xml.gz" file and as a body sent gzip-encoded.
        s.Get("/sitemap.xml.gz", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(test::gzip("<urlset>" + entry("/gz1") + entry("/gz2") + "</urlset>"), "application/gzip");
        });
        s.Get("/encoded.xml", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Content-Encoding", "gzip");
            response.set_content(test::gzip("<sitemapindex><sitemap><loc>https://example.com/child.xml</loc></sitemap>"
                                            "</sitemapindex>"),
                                 "application/xml");
        });
        // 60 MiB of spaces between two entries, in a few kilobytes.
        s.Get("/bomb.xml.gz", [](const httplib::Request&, httplib::Response& response) {
            // Static, so the large text is built and compressed once per process.
            static const std::string bomb =
                test::gzip("<urlset>" + entry("/first") + std::string(60 << 20, ' ') + entry("/beyond") + "</urlset>");
            response.set_content(bomb, "application/gzip");
        });
        s.Get("/cut.xml.gz", [](const httplib::Request&, httplib::Response& response) {
            std::string urls = "<urlset>";
            for (int i = 0; i < 3000; ++i) urls += entry("/c" + std::to_string(i));
            const auto gz = test::gzip(urls + "</urlset>");
            // Half of the compressed bytes: the data breaks off midway and the gzip trailer is
            // absent.
            response.set_content(gz.substr(0, gz.size() / 2), "application/gzip");
        });
        s.Get("/stalled.xml", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/xml", [this](std::size_t, httplib::DataSink& sink) {
                // The 8 is the length of the tag. Sending it first puts the stall in the middle of
                // a body, not before the answer.
                sink.write("<urlset>", 8);
                for (auto start = Clock::now(); !release && Clock::now() - start < 30s;) std::this_thread::sleep_for(5ms);
                return false;
            });
        });
    }
};

TEST_F(SitemapFetchTest, StopsReadingAtTheProtocolsLimits) {
    // 60,000 entries and 40 MiB after them: the reading ends at the 50,000th entry.
    sitemap.before = "<urlset>";
    for (int i = 0; i < 60'000; ++i) sitemap.before += entry("/p" + std::to_string(i));
    sitemap.spaces = 40 << 20;
    sitemap.after = "</urlset>";
    auto result = fetch("/sitemap.xml");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->pageURLs.size(), SitemapParser::maxLocations);
    EXPECT_EQ(result->pageURLs.back().absoluteString(), "https://example.com/p49999");
    awaitServerDone();
    // At least 30 MiB of the padding must stay unsent; the remaining 10 MiB allow for data already
    // in buffers when the client leaves.
    EXPECT_LT(bytesServed, sitemap.size() - (30 << 20));

    // 100 MiB of padding between two entries: the second lies beyond the 50 MiB that are read.
    finished = false;
    bytesServed = 0;
    sitemap.before = "<urlset>" + entry("/first");
    sitemap.spaces = 100 << 20;
    sitemap.after = entry("/beyond") + "</urlset>";
    result = fetch("/sitemap.xml");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->pageURLs.size(), 1u);
    EXPECT_EQ(result->pageURLs[0].absoluteString(), "https://example.com/first");
    awaitServerDone();
    // The bound is about 70 MiB: the 50 MiB read, plus 20 MiB for buffers.
    EXPECT_LT(bytesServed, sitemap.size() - (30 << 20));
}

TEST_F(SitemapFetchTest, OnlyASuccessfulAnswerIsRead) {
    sitemap.before = "<urlset>" + entry("/a") + entry("/b");
    sitemap.after = "</urlset>";
    auto listed = fetch("/sitemap.xml");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->pageURLs.size(), 2u);

    // No result at all means the fetch failed, whereas an empty result means a document was read
    // and held no locations.
    EXPECT_EQ(fetch("/missing.xml"), std::nullopt);
    EXPECT_EQ(fetch("/home.html"), SitemapResult{});  // a page served in place of a sitemap lists nothing
}

TEST_F(SitemapFetchTest, GzippedSitemapsAreReadWithinTheSameLimits) {
    struct Case {
        std::string path;
        std::vector<std::string> first;  ///< the first page locations listed
        std::size_t pages;
        std::size_t children;
    };
    const Case cases[] = {
        {"/sitemap.xml.gz", {"https://example.com/gz1", "https://example.com/gz2"}, 2, 0},
        {"/encoded.xml", {}, 0, 1},
        // The inflated text counts against the 50 MiB a document may have.
        {"/bomb.xml.gz", {"https://example.com/first"}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto result = fetch(c.path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->pageURLs.size(), c.pages);
        EXPECT_EQ(result->childSitemaps.size(), c.children);
        // The size check above does not end the test when it fails, so the loop also guards
        // against a list shorter than expected.
        for (std::size_t i = 0; i < c.first.size() && i < result->pageURLs.size(); ++i)
            EXPECT_EQ(result->pageURLs[i].absoluteString(), c.first[i]);
    }
    // Data cut short yields the entries completed before the cut.
    const auto cut = fetch("/cut.xml.gz");
    ASSERT_TRUE(cut);
    // The bounds are loose because half of the compressed bytes does not match a fixed number of
    // entries.
    EXPECT_GT(cut->pageURLs.size(), 100u);
    EXPECT_LT(cut->pageURLs.size(), 3000u);
    EXPECT_EQ(cut->pageURLs.front().absoluteString(), "https://example.com/c0");
}

TEST_F(SitemapFetchTest, AStopEndsAStalledTransferPromptly) {
    std::stop_source stop;
    // Declared after the stop source, so it is joined before the source is destroyed. The 200 ms
    // give the transfer time to reach the stall.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    const auto start = Clock::now();
    EXPECT_THROW(fetch("/stalled.xml", stop.get_token()), CancellationError);
    EXPECT_LT(Clock::now() - start, 10s);  // the server stalls for 30 s
}

}  // namespace
}  // namespace mossferry
