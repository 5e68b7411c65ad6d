// One load measured in real headless Chromium, against a loopback site: its costs by kind,
// paint and layout-shift timings, accessibility findings, failures, redirects, and the
// refusal of every address away from the loopback server for a rebuilt page.

#include "app/render/LoadMeasurer.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/capture/Bitmap.h"
#include "core/capture/Vips.h"
#include "fakes/LoopbackServer.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;

/// A plain grey PNG of this size.
std::string greyPNG(int width, int height) {
    // vips_black gives samples of 0, and the linear step turns each into 0 × 1.0 + 128 = 128. The
    // uchar option keeps the samples 8-bit; without it vips_linear1 gives floating-point ones.
    Vips::start();
    VipsImage* black = nullptr;
    EXPECT_EQ(vips_black(&black, width, height, "bands", 3, nullptr), 0);
    Vips::Image blank(black);
    VipsImage* grey = nullptr;
    EXPECT_EQ(vips_linear1(blank.image, &grey, 1.0, 128.0, "uchar", TRUE, nullptr), 0);
    Vips::Image filled(grey);
    Vips::Buffer out;
    EXPECT_EQ(vips_pngsave_buffer(filled.image, &out.data, &out.size, nullptr), 0);
    return std::string(out.bytes());
}

// The skeleton brings its own language, title, main landmark and heading, so that an accessibility
// finding comes from the body a test passes in. Both arguments go into the HTML unescaped.
std::string page(std::string_view title, std::string_view body) {
    return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width\"><title>" +
           std::string(title) + "</title></head><body><main><h1>" + std::string(title) + "</h1>" +
           std::string(body) + "<p>Some words of the page.</p></main></body></html>";
}

class Site {
public:
    // server_ is declared last, so the picture, the counter and the mutex exist before the setup
    // lambda registers handlers that use them.
    Site()
        : picture_(greyPNG(400, 300)), server_([this](httplib::Server& server) {
              LoopbackServer::prepareForBrowser(server);
              routes(server);
          }) {}
    int port() const { return server_.port(); }
    int outsideHits() const { return outsideHits_; }
    // The agent is recorded by the /small.png handler alone, so this is empty until a page with
    // that picture has been loaded. The lock is needed because handlers run on the server's
    // threads.
    std::string lastAgent() {
        std::lock_guard lock(mutex_);
        return agent_;
    }

private:
    void routes(httplib::Server& server) {
        // The handler keeps its own copy of the body, because it answers requests long after
        // routes() has returned.
        const auto html = [&server](const std::string& path, std::string body) {
            server.Get(path, [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/html"); });
        };
        html("/heavy", page("Heavy", "<img src=\"/big.png\" alt=\"A field\" width=\"400\" height=\"300\">"));
        html("/light", page("Light", "<img src=\"/small.png\" alt=\"A field\" width=\"40\" height=\"30\">"));
        const std::string below = "<div style=\"height:600px;background:#ddd\">Below the picture</div>";
        // This page and /steady differ in nothing but the picture's width and height attributes.
        // The block below the picture is what moves when the space was not reserved.
        html("/shift", page("Shift", "<img src=\"/slow.png\" alt=\"A field\">" + below));
        html("/steady", page("Steady", "<img src=\"/slow.png\" alt=\"A field\" width=\"400\" height=\"300\">" + below));
        html("/noalt", page("No alt", "<img src=\"/small.png\" width=\"40\" height=\"30\">"));
        // The resolver rules of the fixture send this outside host to this same server, so a
        // request that is let through lands on /x.js and is counted.
        html("/outside", page("Outside", "<script src=\"http://cdn.outside.example/x.js\"></script>"));
        // No route answers /missing.css, so the server gives a 404.
        html("/broken", page("Broken", "<link rel=\"stylesheet\" href=\"/missing.css\">"));
        server.Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/light", 301); });
        // A large picture: the same pixels with a long comment chunk would still be one
        // request, so it is simply a bigger image.
        const std::string big = greyPNG(2000, 1500) + std::string(300000, '\0');
        // Flat grey compresses to very little, so the 300000 zero bytes appended after the PNG set
        // the weight. They lie behind the image's end, where a decoder no longer reads.
        server.Get("/big.png", [big](const httplib::Request&, httplib::Response& res) { res.set_content(big, "image/png"); });
        server.Get("/small.png", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                agent_ = req.get_header_value("User-Agent");
            }
            res.set_content(greyPNG(40, 30), "image/png");
        });
        // Arrives after the text was painted, so that a picture without a size moves it.
        server.Get("/slow.png", [this](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(400ms);
            res.set_content(picture_, "image/png");
        });
        server.Get("/x.js", [this](const httplib::Request&, httplib::Response& res) {
            ++outsideHits_;
            res.set_content("window.loaded = true;", "text/javascript");
        });
    }

    std::string picture_;
    std::atomic<int> outsideHits_{0};
    std::mutex mutex_;
    std::string agent_;
    LoopbackServer server_;  // last: stops before the state its handlers use
};

class LoadMeasurerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The site comes first because its port goes into the resolver rules, which the browser
        // takes at its start.
        site = std::make_unique<Site>();
        WebViewOptions options;
        const auto port = std::to_string(site->port());
        options.hostResolverRules =
            "MAP orig.example 127.0.0.1:" + port + ", MAP cdn.outside.example 127.0.0.1:" + port + ", MAP * ^NOTFOUND, EXCLUDE 127.0.0.1";
        browser = std::make_shared<ChromiumBrowser>(options, std::stop_token{});
        desktop = LoadMeasurer::inBrowser(browser, options, AuditViewport::desktop(), false, {});
        phone = LoadMeasurer::inBrowser(browser, options, AuditViewport::phone(), false, {});
        // The fourth argument is what sets this measurer apart from the desktop one: with true,
        // requests that leave the loopback server are refused and listed.
        rebuilt = LoadMeasurer::inBrowser(browser, options, AuditViewport::desktop(), true, {});
    }
    static void TearDownTestSuite() {
        // The measurers go before the browser they share, and the browser before the site, so that
        // no page is still loading from a server that is gone.
        desktop.reset();
        phone.reset();
        rebuilt.reset();
        browser.reset();
        site.reset();
    }

    // The address has no port, since the resolver rule adds it. Expected texts such as the
    // redirect line therefore stay the same from run to run.
    static URL original(const std::string& path) { return *URL::parse("http://orig.example" + path); }
    static URL loopback(const std::string& path) {
        return *URL::parse("http://127.0.0.1:" + std::to_string(site->port()) + path);
    }
    static bool hasRule(const LoadMeasurement& load, std::string_view rule) {
        return std::any_of(load.findings.begin(), load.findings.end(),
                           [&](const AccessibilityFinding& finding) { return finding.rule == rule; });
    }

    static inline std::unique_ptr<Site> site;
    static inline std::shared_ptr<ChromiumBrowser> browser;
    static inline std::unique_ptr<LoadMeasurer> desktop, phone, rebuilt;
};

TEST_F(LoadMeasurerTest, HeavierPageCostsMoreOfTheKindThatMadeItHeavy) {
    const auto heavy = desktop->measure(original("/heavy"), {}).measurement;
    const auto light = desktop->measure(original("/light"), {}).measurement;
    // The limit is the padding alone, so it holds however small the 2000 × 1500 image compresses.
    EXPECT_GT(heavy.costs.at("image").bytes, 300000);
    EXPECT_LT(light.costs.at("image").bytes, 5000);
    for (const auto* load : {&heavy, &light}) {
        EXPECT_EQ(load->costs.at("document").requests, 1);
        EXPECT_EQ(load->costs.at("image").requests, 1);
        EXPECT_TRUE(load->failedRequests.empty());
        EXPECT_TRUE(load->lcpMilliseconds.has_value());
        EXPECT_TRUE(load->fcpMilliseconds.has_value());
    }
    // The two documents are nearly the same length, so the difference in the totals comes from the
    // pictures.
    EXPECT_GT(heavy.totalBytes(), light.totalBytes() + 300000);
}

TEST_F(LoadMeasurerTest, PictureWithoutASizeShiftsTheLayoutAndOneWithASizeDoesNot) {
    EXPECT_GT(desktop->measure(original("/shift"), {}).measurement.cumulativeLayoutShift, 0.01);
    // With both attributes the browser reserves 400 × 300 before the picture arrives, so the late
    // picture moves nothing and the score is exactly zero.
    EXPECT_EQ(desktop->measure(original("/steady"), {}).measurement.cumulativeLayoutShift, 0);
}

TEST_F(LoadMeasurerTest, AccessibilityFindingIsSeenOnTheSideThatHasIt) {
    const auto missing = desktop->measure(original("/noalt"), {}).measurement;
    const auto kept = rebuilt->measure(loopback("/light"), {}).measurement;
    EXPECT_TRUE(hasRule(missing, "image-alt"));
    // Exactly one: the missing alt text counts, and the page skeleton adds no critical finding of
    // its own.
    EXPECT_EQ(missing.findingsOfImpact("critical"), 1);
    EXPECT_FALSE(hasRule(kept, "image-alt"));
}

TEST_F(LoadMeasurerTest, RebuiltPageReachesNothingButTheLoopbackServer) {
    // The site is shared by the whole suite, so hits are compared with the count at the start and
    // not with zero.
    const int before = site->outsideHits();
    const auto refused = rebuilt->measure(loopback("/outside"), {}).measurement;
    EXPECT_EQ(refused.outsideRequests, std::vector<std::string>{"http://cdn.outside.example/x.js"});
    EXPECT_EQ(site->outsideHits(), before);
    // The same reference from an original page is fetched: the refusal is the view's.
    const auto fetched = desktop->measure(original("/outside"), {}).measurement;
    EXPECT_TRUE(fetched.outsideRequests.empty());
    EXPECT_EQ(fetched.costs.at("script").requests, 1);
    EXPECT_EQ(site->outsideHits(), before + 1);
}

TEST_F(LoadMeasurerTest, BrokenReferenceAndRedirectAreListed) {
    const auto broken = rebuilt->measure(loopback("/broken"), {}).measurement;
    // The entry holds the full address, port included, followed by the status.
    EXPECT_EQ(broken.failedRequests, std::vector<std::string>{loopback("/missing.css").absoluteString() + " (HTTP 404)"});
    const auto moved = desktop->measure(original("/old"), {}).measurement;
    EXPECT_EQ(moved.redirects, std::vector<std::string>{"http://orig.example/old -> http://orig.example/light"});
    // A 301 that leads to a good page is listed as a redirect and not also as a failure.
    EXPECT_TRUE(moved.failedRequests.empty());
}

TEST_F(LoadMeasurerTest, PhoneLoadIsAPhonesScreenAndAgent) {
    const auto result = phone->measure(original("/light"), {});
    ASSERT_TRUE(result.screenPNG);
    const auto screen = Bitmap::fromPNG(*result.screenPNG);
    ASSERT_TRUE(screen);
    // 412 × 2.625 = 1081.5 and 915 × 2.625 = 2401.875, so the tolerance of 1 accepts rounding
    // either way.
    EXPECT_NEAR(screen->width, 412 * 2.625, 1);
    EXPECT_NEAR(screen->height, 915 * 2.625, 1);
    // This relies on /light holding /small.png, whose handler stores the agent.
    EXPECT_NE(site->lastAgent().find("Mobile"), std::string::npos);
}

}  // namespace
}  // namespace mossferry
