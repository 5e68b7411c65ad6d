/*
 * Checks the page renderer first against a scripted web view, then in headless Chromium. In the
 * scripted tests a ScriptedWebView and the test share one Script: the test sets its answers,
 * renders a page, and reads back the order, times and bounds of the calls. A table test between
 * them covers how failures are classified. The browser tests share one renderer and one loopback
 * Site for the whole suite, so each must leave the renderer usable for the next, and counts kept
 * by the site are compared with their value at the start of a test.
 */
#include "app/render/PageRenderer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/render/PageFailure.h"
#include "app/render/TakingTurns.h"
#include "core/capture/Bitmap.h"
#include "core/capture/ReductionScript.h"
#include "core/common/Templates.h"
#include "fakes/LoopbackServer.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Outcome = NavigationResult::Outcome;
using Clock = std::chrono::steady_clock;

using test::url;

// ---------------------------------------------------------------------------------------------
// The renderer's steps against a scripted web view.

/// A 2 × 1 PNG: one red pixel, one blue.
const std::string twoPixelPNG =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08\x02"
    "\x00\x00\x00\x7b\x40\xe8\xdd\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\x00\x04\xff\x01\x07\x00"
    "\x01\xff\xe2\x23\x9e\x59\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82"s;

// Carries the full set of keys the renderer needs, since an object that lacks them is refused as
// unreadable. The title keeps the page from counting as empty, and the height decides the size of
// the capture.
std::string reducedJSON(double docHeight) {
    return JSONValue::object({{"title", "Scripted"},
                              {"description", ""},
                              {"html", "<main></main>"},
                              {"truncated", false},
                              {"links", JSONValue::Array{}},
                              {"assets", JSONValue::Array{}},
                              {"forms", JSONValue::Array{}},
                              {"flags", JSONValue::Array{}},
                              {"nav", JSONValue::Array{}},
                              {"lang", "en"},
                              {"docHeight", docHeight}})
        .encoded();
}

/// What the scripted view answers, and the calls it received (with their times).
struct Script {
    // Left as constructed, it stands for a load that went well, and the render runs through to its
    // snapshot.
    NavigationResult load;
    std::function<void(int width, int height)> viewport = [](int, int) {};
    std::function<void()> scroll = [] {};
    // The default height of 2000 is what gives the second viewport and the snapshot their
    // 1280x2000 in the expected steps.
    std::function<std::optional<std::string>()> reduce = [] { return reducedJSON(2000); };
    std::function<std::string()> snapshot = [] { return twoPixelPNG; };
    /// What the view's network events told; asked before and after each reading of the page.
    std::function<LoadReport()> report = [] { return LoadReport{std::nullopt, 1, 0, 0}; };

    struct Call {
        std::string what;
        Clock::time_point at;
    };
    // Tests address these by position, so a new recorded step in the renderer shifts the indexes
    // used with between() and at().
    std::vector<Call> calls;
    std::chrono::milliseconds loadTimeout{0};
    std::map<std::string, std::chrono::milliseconds> bounds;  ///< by call name

    void record(std::string what) { calls.push_back({std::move(what), Clock::now()}); }
    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (const auto& call : calls) names.push_back(call.what);
        return names;
    }
    // at() throws on a missing call, so a render that ended early fails the test instead of
    // reading past the end.
    Clock::duration between(std::size_t first, std::size_t second) const {
        return calls.at(second).at - calls.at(first).at;
    }
};

// The renderer owns the view, so the test keeps its hold on the answers and the log through the
// shared Script. Each call is recorded before its callback runs; a callback that throws or blocks
// has thus already left its name in the log.
class ScriptedWebView : public WebView {
public:
    explicit ScriptedWebView(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    void setViewportSize(int width, int height, std::stop_token) override {
        script_->record("viewport " + std::to_string(width) + "x" + std::to_string(height));
        script_->viewport(width, height);
    }
    NavigationResult load(const URL& url, std::chrono::milliseconds timeout, std::stop_token) override {
        script_->record("load " + url.absoluteString());
        script_->loadTimeout = timeout;
        return script_->load;
    }
    void callAsyncFunction(std::string_view body, std::chrono::milliseconds timeout, std::stop_token) override {
        // Comparing the text with the real template catches a renderer that runs some other
        // script: the log would then say "other function" and no longer match the expected steps.
        script_->record(body == Templates::scrollForLazyLoadJS ? "scroll" : "other function");
        script_->bounds["scroll"] = timeout;
        script_->scroll();
    }
    std::optional<std::string> evaluateToString(std::string_view expression, std::chrono::milliseconds timeout,
                                                std::stop_token) override {
        script_->record(expression == ReductionScript::expression() ? "reduce" : "other expression");
        // The bound is kept under "reduce" whatever the expression was; the name in the log is
        // what tells the two apart.
        script_->bounds["reduce"] = timeout;
        return script_->reduce();
    }
    // Not recorded, because the renderer asks for it several times during a render and the entries
    // would shift the positions the tests count on. A test that cares counts the calls in its own
    // callback.
    LoadReport report() const override { return script_->report(); }
    void stopLoading() override { script_->record("stop"); }
    void closePage() override { script_->record("close"); }
    void setBoundFactor(int factor) override { script_->record("bounds x" + std::to_string(factor)); }
    std::string snapshotPNG(int x, int y, int width, int height, std::chrono::milliseconds timeout,
                            std::stop_token) override {
        script_->bounds["snapshot"] = timeout;
        script_->record("snapshot " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) +
                        "x" + std::to_string(height));
        return script_->snapshot();
    }

private:
    std::shared_ptr<Script> script_;
};

// Short waits keep the failure cases quick. The load and the snapshot keep generous bounds: a
// load that runs out is followed by a probe that a starved renderer may fail, and a tall page
// at scale 2 takes many seconds on a loaded machine.
constexpr PageRenderer::Timing shortTiming{15000ms, 150ms, 100ms, 11000ms, 5000ms, 180000ms};

// The script must be declared before the renderer, whose initialiser copies the pointer to it.
struct Scripted {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    PageRenderer renderer{std::make_unique<ScriptedWebView>(script), shortTiming};
};

const URL pageURL = url("http://site.example/page");

TEST(PageRendererStepsTest, StepsRunInOrderWithTheirWaits) {
    Scripted scripted;
    int reports = 0;
    // The document's own address, and the traffic counted up to the snapshot.
    scripted.script->report = [&] {
        // Each report adds 1000 bytes and one request, so the totals in the result show which
        // report they were taken from: 3000 and 3 mean the third.
        ++reports;
        return LoadReport{url("http://site.example/final"), 1, reports * 1000, reports};
    };
    const auto result = scripted.renderer.renderPage(pageURL, {});
    // Positions matter below: 2 is the load, 3 the scroll, 5 the viewport at full height and 6 the
    // snapshot.
    const std::vector<std::string> expected = {
        "bounds x1",          "viewport 1280x900",      "load http://site.example/page", "scroll", "reduce",
        "viewport 1280x2000", "snapshot 0,0,1280x2000", "close"};
    EXPECT_EQ(scripted.script->names(), expected);
    EXPECT_EQ(scripted.script->loadTimeout, shortTiming.loadTimeout);
    const std::map<std::string, std::chrono::milliseconds> bounds = {
        {"scroll", shortTiming.scrollLimit}, {"reduce", shortTiming.reduceLimit}, {"snapshot", shortTiming.snapshotLimit}};
    // Comparing the whole map also fails when a step never ran, since its entry would be missing.
    EXPECT_EQ(scripted.script->bounds, bounds);
    EXPECT_GE(scripted.script->between(2, 3), 150ms);  // settle after the load
    EXPECT_GE(scripted.script->between(5, 6), 100ms);  // relayout before the snapshot
    // The document's own address from the report wins over the one that was asked for.
    EXPECT_EQ(result.finalURL, url("http://site.example/final"));
    EXPECT_EQ(result.dom.title, "Scripted");
    EXPECT_EQ(result.screenshotPNG, twoPixelPNG);
    ASSERT_EQ(reports, 3);  // before and after the reading, and after the snapshot
    EXPECT_EQ(result.transferBytes, 3000);
    EXPECT_EQ(result.requestCount, 3);
}

TEST(PageRendererStepsTest, SecondTryDoublesEveryBound) {
    Scripted scripted;
    // The third argument multiplies the time limits: a load bound of 15 s becomes 30 s. The view
    // is told the same factor, first of all, for the bounds it keeps itself.
    scripted.renderer.renderPage(pageURL, {}, 2);
    EXPECT_EQ(scripted.script->names().front(), "bounds x2");  // the view's own bounds
    EXPECT_EQ(scripted.script->loadTimeout, 2 * shortTiming.loadTimeout);
    const std::map<std::string, std::chrono::milliseconds> bounds = {{"scroll", 2 * shortTiming.scrollLimit},
                                                                     {"reduce", 2 * shortTiming.reduceLimit},
                                                                     {"snapshot", 2 * shortTiming.snapshotLimit}};
    EXPECT_EQ(scripted.script->bounds, bounds);
    EXPECT_GE(scripted.script->between(2, 3), shortTiming.settle);  // the waits stay as they were
    EXPECT_LT(scripted.script->between(2, 3), 2 * shortTiming.settle + 2000ms);
}

TEST(PageRendererStepsTest, PageThatMovesOnWhileReadIsReadAgainAndOneThatKeepsMovingFails) {
    // One navigation during the first reading: read again, and taken from the new document.
    Scripted once;
    int documents = 1;
    once.script->reduce = [&] {
        // Counts up during the first reading only. The reports around that reading say 1 and then
        // 2, so it is thrown away; around the second they say 2 and 2, and it is taken.
        if (documents == 1) ++documents;
        return reducedJSON(2000);
    };
    once.script->report = [&] {
        // The address changes together with the count, so a result that mixed the new document
        // with the old address would show.
        return LoadReport{url(documents == 1 ? "http://site.example/page" : "http://site.example/moved-on"), documents, 0, 0};
    };
    const auto result = once.renderer.renderPage(pageURL, {});
    EXPECT_EQ(result.finalURL, url("http://site.example/moved-on"));
    const auto names = once.script->names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "reduce"), 2);

    // A page that navigates on every reading, whether or not its reading threw.
    for (const bool throws : {false, true}) {
        Scripted looping;
        int count = 1;
        looping.script->reduce = [&]() -> std::optional<std::string> {
            // Counted before the throw: a script error in a page that has just moved on must be
            // put down to the navigation, not reported as unreadable content.
            ++count;
            if (throws) throw AppError("TypeError: Cannot read properties of null (reading 'getAttribute')");
            return reducedJSON(2000);
        };
        looping.script->report = [&] { return LoadReport{std::nullopt, count, 0, 0}; };
        try {
            looping.renderer.renderPage(pageURL, {});
            ADD_FAILURE() << "a page that kept navigating was taken";
        } catch (const PageNavigationLoopError& error) {
            EXPECT_EQ(error.description(), "the page kept navigating away");
        }
        // The page is closed on the way out of a failure too, so that it does not go on navigating
        // behind the next one.
        EXPECT_EQ(looping.script->names().back(), "close");
    }

    // A page that keeps navigating, read once between two of its moves (its last reading): it still keeps
    // navigating, whichever reading a machine's speed made calm.
    Scripted restless;
    // Stands for the renderer's own limit on readings and has to follow it; the calm scroll below
    // must be the last one.
    constexpr int maxReadingsInTest = 3;
    int moves = 1, scrolls = 0;
    restless.script->scroll = [&] {
        // The first two scrolls take the count from 1 to 4 and then to 7, and the third leaves it
        // at 7. That last calm reading must not be accepted after so many moves.
        if (++scrolls < maxReadingsInTest) moves += 3;
    };
    restless.script->report = [&] { return LoadReport{std::nullopt, moves, 0, 0}; };
    EXPECT_THROW(restless.renderer.renderPage(pageURL, {}), PageNavigationLoopError);
    EXPECT_EQ(restless.script->names().back(), "close");
}

// Both renderers get the same TakingTurns. It must keep their snapshots apart without holding back
// the steps before them, so the test checks both: the second page reaches full height during the
// first snapshot, yet is not photographed.
TEST(PageRendererStepsTest, RenderersThatShareTurnsTakeOneSnapshotAtATime) {
    auto turns = std::make_shared<TakingTurns>();
    std::shared_ptr<Script> scripts[] = {std::make_shared<Script>(), std::make_shared<Script>()};
    PageRenderer first(std::make_unique<ScriptedWebView>(scripts[0]), shortTiming, turns);
    PageRenderer second(std::make_unique<ScriptedWebView>(scripts[1]), shortTiming, turns);
    std::mutex mutex;
    std::condition_variable changed;
    bool firstSnapshot = false, secondAtFullHeight = false, secondSnapshot = false;
    bool laidOutMeanwhile = false, overlapped = false;
    // The first page's snapshot lasts until the second page has been laid out at full height
    // and, had it not waited for its turn, photographed too.
    scripts[0]->snapshot = [&] {
        // The waits below release this lock while they sleep, which is what lets the second page's
        // callbacks set their flags.
        std::unique_lock lock(mutex);
        firstSnapshot = true;
        changed.notify_all();
        laidOutMeanwhile = changed.wait_for(lock, 60s, [&] { return secondAtFullHeight; });
        // When turns are kept this runs its full 3 s and gives false, because the second snapshot
        // cannot start until this callback has returned.
        overlapped = changed.wait_for(lock, 3s, [&] { return secondSnapshot; });
        return twoPixelPNG;
    };
    scripts[1]->reduce = [&] { return reducedJSON(2000); };
    scripts[1]->viewport = [&](int, int height) {
        // The first viewport of a render is 900 high and says nothing yet; the one of 2000 comes
        // after the reading, just before the snapshot.
        if (height != 2000) return;
        std::lock_guard lock(mutex);
        secondAtFullHeight = true;
        changed.notify_all();
    };
    scripts[1]->snapshot = [&] {
        std::lock_guard lock(mutex);
        secondSnapshot = true;
        changed.notify_all();
        return twoPixelPNG;
    };
    auto firstPage = std::async(std::launch::async, [&] { return first.renderPage(pageURL, {}); });
    {
        std::unique_lock lock(mutex);  // the first page holds the turn before the second starts
        // Without this wait the second page could reach its snapshot first, and the first page's
        // callback would then never run beside it.
        changed.wait_for(lock, 60s, [&] { return firstSnapshot; });
    }
    auto secondPage = std::async(std::launch::async, [&] { return second.renderPage(pageURL, {}); });
    // Both results are fetched before the flags are checked: after get() the threads are done, so
    // the flags can be read without the lock.
    EXPECT_TRUE(firstPage.get().screenshotPNG);
    EXPECT_TRUE(secondPage.get().screenshotPNG);
    EXPECT_TRUE(laidOutMeanwhile) << "the second page waited for the first page's snapshot to go to full height";
    EXPECT_FALSE(overlapped) << "the second page was photographed during the first page's snapshot";
}

TEST(PageRendererStepsTest, CaptureHeightIsClamped) {
    // Heights below the 900 of the first viewport are raised to it, fractions are rounded up so
    // that the last row is not lost (4321.5 gives 4322), and anything above 12000 is cut there.
    const std::vector<std::pair<double, int>> cases = {
        {0, 900}, {500, 900}, {900, 900}, {4321.5, 4322}, {12000, 12000}, {30000, 12000}};
    for (const auto& [docHeight, height] : cases) {
        Scripted scripted;
        scripted.script->reduce = [docHeight] { return reducedJSON(docHeight); };
        scripted.renderer.renderPage(pageURL, {});
        const auto names = scripted.script->names();
        const auto size = "1280x" + std::to_string(height);
        // The viewport and the snapshot must agree, or the image would hold rows that were never
        // laid out.
        EXPECT_EQ(names.at(5), "viewport " + size) << docHeight;
        EXPECT_EQ(names.at(6), "snapshot 0,0," + size) << docHeight;
    }
}

TEST(PageRendererStepsTest, LoadOutcomes) {
    const std::vector<std::pair<NavigationResult, std::string>> failures = {
        {{Outcome::failed, "net::ERR_CONTENT_LENGTH_MISMATCH", std::nullopt}, "net::ERR_CONTENT_LENGTH_MISMATCH"},
        {{Outcome::failedBeforeCommit, "net::ERR_NAME_NOT_RESOLVED", std::nullopt}, "net::ERR_NAME_NOT_RESOLVED"},
    };
    // Both kinds of failure carry the browser's own error text into the exception unchanged.
    for (const auto& [load, text] : failures) {
        Scripted scripted;
        scripted.script->load = load;
        try {
            scripted.renderer.renderPage(pageURL, {});
            ADD_FAILURE() << text << " did not fail";
        } catch (const NavigationError& error) {
            EXPECT_EQ(error.description(), text);
        }
        EXPECT_EQ(scripted.script->names(), (std::vector<std::string>{"bounds x1", "viewport 1280x900",
                                                                       "load http://site.example/page", "close"}))
            << "nothing but closing the page runs after a failed load";
    }
    Scripted documentLate;
    // A time-out before any document arrived has nothing to capture. It gets an error type of its
    // own because, unlike other navigation errors, it is worth a second try.
    documentLate.script->load = {Outcome::failedBeforeCommit, "net::ERR_TIMED_OUT", std::nullopt};
    EXPECT_THROW(documentLate.renderer.renderPage(pageURL, {}), LoadTimeoutError);
    Scripted timedOut;
    // Here the document came with a 200 and only the rest was late, so the page is captured as it
    // stands and marked as still loading.
    timedOut.script->load = {Outcome::timedOut, "", 200};
    const auto result = timedOut.renderer.renderPage(pageURL, {});
    EXPECT_EQ(result.dom.title, "Scripted");
    EXPECT_TRUE(result.stillLoading);
}

TEST(PageRendererStepsTest, OnlyHTMLDocumentsArePages) {
    struct Case {
        NavigationResult load;
        std::optional<std::string> notAPage;  ///< the error's description when it is none
    };
    // A type that is not HTML or XHTML is refused even when its load timed out, as for a long
    // video. An unknown type gets the benefit of the doubt, and a download has no type to name in
    // its message.
    const Case cases[] = {
        {{Outcome::finished, "", 200, "text/html"}, std::nullopt},
        {{Outcome::finished, "", 200, "application/xhtml+xml"}, std::nullopt},
        {{Outcome::finished, "", 200, std::nullopt}, std::nullopt},  // the engine did not say
        {{Outcome::timedOut, "", 200, "text/html"}, std::nullopt},
        {{Outcome::finished, "", 200, "application/pdf"}, "it is a file (application/pdf), not a web page"},
        {{Outcome::finished, "", 200, "image/png"}, "it is a file (image/png), not a web page"},
        {{Outcome::timedOut, "", 200, "video/mp4"}, "it is a file (video/mp4), not a web page"},
        {{Outcome::finished, "", 200, "text/plain"}, "it is a file (text/plain), not a web page"},
        {{Outcome::download, "", std::nullopt}, "it is a file to download, not a web page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.load.mimeType.value_or("download or none"));
        Scripted scripted;
        scripted.script->load = c.load;
        if (!c.notAPage) {
            EXPECT_NO_THROW(scripted.renderer.renderPage(pageURL, {}));
            continue;
        }
        try {
            scripted.renderer.renderPage(pageURL, {});
            ADD_FAILURE() << "captured as a page";
        } catch (const NotAPageError& error) {
            EXPECT_EQ(error.description(), *c.notAPage);
        }
        // The four are the bounds, the viewport, the load and the close.
        EXPECT_EQ(scripted.script->names().size(), 4u) << "nothing but closing the page runs after a file";
    }
}

TEST(PageRendererStepsTest, APageWithNothingOnItIsEmpty) {
    // Replaces two fields of the complete reduction and keeps the others, so that a failure can
    // only come from the emptiness and not from a missing key.
    const auto reduced = [](std::string title, std::string html, double docHeight) {
        auto json = JSONValue::parse(reducedJSON(docHeight));
        auto fields = *json.object();
        fields["title"] = JSONValue(std::move(title));
        fields["html"] = JSONValue(std::move(html));
        return JSONValue(std::move(fields)).encoded();
    };
    struct Case {
        std::string json;
        bool empty;
    };
    // Emptiness takes three things together: no title, no HTML and a height that does not go past
    // the first viewport. Any one of them is enough to keep the page.
    const Case cases[] = {
        {reduced("", "", 900), true},
        {reduced("", "", 0), true},
        {reduced("Title", "", 900), false},
        {reduced("", "<p>Text</p>", 900), false},
        {reduced("", "", 2400), false},  // drawn, if not in words: the tiles show it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Scripted scripted;
        scripted.script->reduce = [&] { return c.json; };
        if (c.empty) EXPECT_THROW(scripted.renderer.renderPage(pageURL, {}), EmptyPageError);
        else EXPECT_NO_THROW(scripted.renderer.renderPage(pageURL, {}));
    }
}

TEST(PageRendererStepsTest, ErrorStatusesFailThePageAtOnce) {
    // The limit lies between 399 and 400. A load with no known status passes, since nothing says
    // that it failed.
    const std::vector<std::pair<std::optional<int>, bool>> cases = {
        {200, false}, {203, false}, {std::nullopt, false}, {399, false},
        {400, true},  {403, true},  {404, true},           {410, true}, {500, true}, {503, true}};
    // The status counts for a load that timed out as well: an error page that is slow to finish is
    // still an error page.
    for (const auto outcome : {Outcome::finished, Outcome::timedOut})
        for (const auto& [status, fails] : cases) {
            Scripted scripted;
            scripted.script->load = {outcome, "", status};
            const std::string label = status ? std::to_string(*status) : "none";
            if (!fails) {
                EXPECT_NO_THROW(scripted.renderer.renderPage(pageURL, {})) << label;
                continue;
            }
            try {
                scripted.renderer.renderPage(pageURL, {});
                ADD_FAILURE() << label << " was captured";
            } catch (const PageStatusError& error) {
                EXPECT_EQ(error.description(), "the server answered " + label);
            }
            EXPECT_EQ(scripted.script->names().size(), 4u) << "nothing but closing the page runs after an error status";
        }
}

TEST(PageRendererStepsTest, ScrollErrorsAreIgnoredButNotAPageThatStoppedResponding) {
    Scripted scripted;
    // An ordinary script error in the scroll costs at most some lazy images, so the render goes on
    // and still takes its snapshot.
    scripted.script->scroll = [] { throw AppError("TypeError: scrollTo is not a function"); };
    const auto result = scripted.renderer.renderPage(pageURL, {});
    EXPECT_EQ(result.dom.title, "Scripted");
    EXPECT_TRUE(result.screenshotPNG);

    // The view has replaced a stuck page by now: reducing it would read a blank one.
    const std::vector<std::function<void(Script&)>> stuck = {
        [](Script& script) { script.scroll = [] { throw PageUnresponsiveError(); }; },
        [](Script& script) { script.snapshot = []() -> std::string { throw PageUnresponsiveError(); }; },
    };
    for (const auto& make : stuck) {
        // These errors pass through from the snapshot too, although an ordinary error there only
        // leaves the page without an image.
        Scripted hung;
        make(*hung.script);
        EXPECT_THROW(hung.renderer.renderPage(pageURL, {}), PageUnresponsiveError);
        EXPECT_EQ(hung.script->names().back(), "close");
    }
    // Nor a renderer that crashed: there is no page left to read.
    const std::vector<std::function<void(Script&)>> crashed = {
        [](Script& script) { script.scroll = [] { throw PageCrashedError(); }; },
        [](Script& script) { script.snapshot = []() -> std::string { throw PageCrashedError(); }; },
    };
    for (const auto& make : crashed) {
        Scripted gone;
        make(*gone.script);
        EXPECT_THROW(gone.renderer.renderPage(pageURL, {}), PageCrashedError);
    }
}

TEST(PageRendererStepsTest, UnreadableReductionFailsThePage) {
    // No value at all, text that is not JSON, an object without the needed keys, and JSON that is
    // not an object: the four end in the same message, which names the page.
    const std::vector<std::function<std::optional<std::string>()>> reductions = {
        [] { return std::nullopt; },
        [] { return "not json"; },
        [] { return "{\"title\": \"no other keys\"}"; },
        [] { return "[1, 2]"; },
    };
    for (const auto& reduce : reductions) {
        Scripted scripted;
        scripted.script->reduce = reduce;
        try {
            scripted.renderer.renderPage(pageURL, {});
            ADD_FAILURE() << "an unreadable reduction was accepted";
        } catch (const AppError& error) {
            EXPECT_EQ(error.message, "Couldn't read the page content of http://site.example/page.");
        }
    }
    Scripted throwing;
    // An error thrown by the reduction script gives that message as well. Its own text is
    // replaced, as it would tell the user nothing about which page failed.
    throwing.script->reduce = []() -> std::optional<std::string> { throw AppError("ReferenceError: x"); };
    try {
        throwing.renderer.renderPage(pageURL, {});
        ADD_FAILURE() << "a reduction script error was ignored";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message, "Couldn't read the page content of http://site.example/page.");
    }
}

TEST(PageRendererStepsTest, EachPageSaysHowFarItGotAlsoWhenItFails) {
    struct Case {
        const char* name;
        std::function<void(Script&)> setUp;
        PageProgress reached;
    };
    // The value names the last stage that was completed or entered: a refused load stays at
    // loading, and content that could not be read stays at loaded. An empty page has been read
    // before it is refused, so it counts as reduced.
    const std::vector<Case> cases = {
        {"the load failed", [](Script& s) { s.load = {Outcome::failed, "net::ERR_CONNECTION_RESET", std::nullopt}; },
         PageProgress::loading},
        {"a file, not a page", [](Script& s) { s.load = {Outcome::download, "", std::nullopt}; }, PageProgress::loading},
        {"the reduction was unreadable", [](Script& s) { s.reduce = [] { return std::optional<std::string>("[1]"); }; },
         PageProgress::loaded},
        {"nothing on the page", [](Script& s) { s.reduce = [] {
             auto fields = *JSONValue::parse(reducedJSON(10)).object();
             fields["title"] = JSONValue("");
             fields["html"] = JSONValue("");
             return std::optional<std::string>(JSONValue(std::move(fields)).encoded());
         }; },
         PageProgress::reduced},
        {"rendered", [](Script&) {}, PageProgress::reduced},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted scripted;
        // Set before the case's own changes, so that cases which leave the load alone get past it.
        scripted.script->load = {Outcome::finished, "", 200};
        c.setUp(*scripted.script);
        EXPECT_EQ(scripted.renderer.reached(), PageProgress::queued);
        try {
            // What was thrown does not matter here. The progress has to stay readable after the
            // exception, since that is when a caller wants to know how far the page got.
            scripted.renderer.renderPage(pageURL, {});
        } catch (const Error&) {
        }
        EXPECT_EQ(scripted.renderer.reached(), c.reached);
    }
}

TEST(PageFailureTest, ClassifiesWhatAFailureSaysAboutThePage) {
    struct Case {
        std::exception_ptr failure;
        PageFailureKind kind;
        bool endsThePage;
        bool worthASecondTry;
    };
    // The two questions are independent. A lost page ends its attempt and deserves another; a
    // cancellation ends it for good; a late load can be tried again though the page is still
    // there; the remaining failures would come out the same a second time.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(CancellationError()), PageFailureKind::cancelled, true, false},
        {std::make_exception_ptr(PageUnresponsiveError()), PageFailureKind::pageGone, true, true},
        {std::make_exception_ptr(BrowserLostError()), PageFailureKind::pageGone, true, true},
        {std::make_exception_ptr(PageCrashedError()), PageFailureKind::pageGone, true, true},
        {std::make_exception_ptr(LoadTimeoutError()), PageFailureKind::outOfTime, false, true},
        {std::make_exception_ptr(NavigationError("net::ERR_NAME_NOT_RESOLVED")), PageFailureKind::other, false, false},
        {std::make_exception_ptr(NotAPageError(std::nullopt)), PageFailureKind::other, false, false},
        {std::make_exception_ptr(std::runtime_error("anything else")), PageFailureKind::other, false, false},
        {std::exception_ptr(), PageFailureKind::other, false, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // The last case is a null pointer. Rethrowing one is undefined in C++, so it has to be
        // recognised before any rethrow.
        EXPECT_EQ(PageFailure::kindOf(cases[i].failure), cases[i].kind);
        EXPECT_EQ(PageFailure::endsThePage(cases[i].failure), cases[i].endsThePage);
        EXPECT_EQ(PageFailure::worthASecondTry(cases[i].failure), cases[i].worthASecondTry);
    }
}

TEST(PageRendererStepsTest, MissingSnapshotOrAddressIsNotAFailure) {
    // What the browser sent comes back as it was: the crawl decodes it, and takes a page whose
    // image it cannot read without tiles.
    const std::vector<std::pair<std::function<std::string()>, std::optional<std::string>>> snapshots = {
        {[]() -> std::string { throw AppError("Unable to capture screenshot"); }, std::nullopt},
        {[] { return std::string("not a png"); }, "not a png"},
    };
    // An error from the snapshot gives a result without an image, while bytes that came back are
    // handed on unchecked.
    for (const auto& [snapshot, expected] : snapshots) {
        Scripted scripted;
        scripted.script->snapshot = snapshot;
        const auto result = scripted.renderer.renderPage(pageURL, {});
        EXPECT_EQ(result.screenshotPNG, expected);
        // The requested address stands in, because the default report holds none.
        EXPECT_EQ(result.finalURL, pageURL);  // the view reports no document address
    }
}

TEST(PageRendererStepsTest, StopDuringAWaitEndsPromptly) {
    // Only the load limit and the two waits are given. With 300 s for each wait, a stop that was
    // not heeded could not pass for a quick finish.
    const PageRenderer::Timing slow{3000ms, 300000ms, 300000ms};
    auto script = std::make_shared<Script>();
    PageRenderer renderer(std::make_unique<ScriptedWebView>(script), slow);
    std::stop_source stop;
    std::jthread stopper([&] {
        // Long enough for the scripted steps, which return at once, to have brought the render
        // into its settle wait.
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    const auto started = Clock::now();
    EXPECT_THROW(renderer.renderPage(pageURL, stop.get_token()), CancellationError);
    EXPECT_LT(Clock::now() - started, 120s);  // the settle wait is 300 s
    // The bounds, the viewport, the load and the close; a scroll would make it five.
    EXPECT_EQ(script->names().size(), 4u);  // stopped in the settle wait; the page closed
}

// ---------------------------------------------------------------------------------------------
// The renderer in headless Chromium.

/// A valid PNG of `size` bytes: a one-pixel image with padding after its end.
std::string paddedPNG(std::size_t size) {
    std::string bytes = test::onePixelPNG();
    // A size smaller than the image itself is raised to the image's length, since cutting it would
    // leave a broken PNG. The padding lies after the image's end and does not disturb decoding.
    bytes.resize(std::max(size, bytes.size()), '\0');
    return bytes;
}

// Each size is also the number in the image's address, so the handler serves exactly what the test
// adds up: 90000 bytes together.
constexpr std::size_t weighedImages[] = {20000, 30000, 40000};

// Must give the same text on each call: the site serves it, and the test takes its length as the
// weight of the document.
std::string weighedPage() {
    std::string page = "<!doctype html><title>Weighed</title><body style=\"margin:0\">";
    page += "<img src=\"/bytes/" + std::to_string(weighedImages[0]) + ".png\" width=\"10\" height=\"10\">";
    page += "<img src=\"/bytes/" + std::to_string(weighedImages[1]) + ".png\" width=\"10\" height=\"10\">";
    // The 6000 px block keeps the lazy image far outside the first viewport of 900, so the browser
    // does not ask for it until the page is scrolled.
    page += "<div style=\"height:6000px\"></div><img loading=\"lazy\" src=\"/bytes/" +
            std::to_string(weighedImages[2]) + ".png\" width=\"10\" height=\"10\"></body>";
    return page;
}

/// Fixture pages on loopback. "/hung-*" hold their request until the site goes away (or 120 s pass).
class Site {
public:
    Site() : server_([this](httplib::Server& server) { setUp(server); }) {}
    // Runs before the members are destroyed, so requests that are being held return before server_
    // stops. Otherwise stopping the server could wait for them for up to 120 s.
    ~Site() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        releasedChanged_.notify_all();
    }
    int port() const { return server_.port(); }
    std::vector<std::string> userAgents() {
        std::lock_guard lock(mutex_);
        return userAgents_;
    }
    /// Waits until more than `count` requests have reached a "/hung-*" handler.
    bool waitForHungRequests(int count) {
        std::unique_lock lock(mutex_);
        // False after 20 s without a new request. The count is passed in because earlier tests of
        // the suite may have left theirs.
        return releasedChanged_.wait_for(lock, 20s, [&] { return hungRequests_ > count; });
    }
    int hungRequests() {
        std::lock_guard lock(mutex_);
        return hungRequests_;
    }

private:
    void hang() {
        std::unique_lock lock(mutex_);
        ++hungRequests_;
        // The same condition variable tells the test that a request arrived and the handlers that
        // they may go. Both kinds of waiter can sleep on it, so each change notifies all of them.
        releasedChanged_.notify_all();
        releasedChanged_.wait_for(lock, 120s, [this] { return released_; });
    }
    static void html(httplib::Response& response, const std::string& body) {
        response.set_content(body, "text/html; charset=utf-8");
    }
    void setUp(httplib::Server& server) {
        LoopbackServer::prepareForBrowser(server);
        // Records the agent of each request, which lets a test check what the browser really sent.
        server.Get("/page", [this](const httplib::Request& request, auto& response) {
            {
                std::lock_guard lock(mutex_);
                userAgents_.push_back(request.get_header_value("User-Agent"));
            }
            html(response, "<!doctype html><html lang=\"en\"><title>Fixture page</title>"
                           "<body style=\"margin:0\"><main><h1>Hello</h1>"
                           "<p><a href=\"/about\">About us</a></p></main>"
                           "<div style=\"height:500px\"></div></body></html>");
        });
        server.Get("/moved", [](const auto&, auto& response) { response.set_redirect("/page"); });
        // 30000 px high; scrolling throws, as on pages that replace window.scrollTo.
        server.Get("/tall", [](const auto&, auto& response) {
            // The gradient fills exactly the part that is kept, from red at the top to blue at
            // 12000. Green begins below it, so a capture that was cut at the wrong place shows in
            // its last rows.
            html(response, "<!doctype html><title>Tall</title><body style=\"margin:0\">"
                           "<script>window.scrollTo = () => { throw new Error('no scrolling'); };</script>"
                           "<div style=\"height:12000px;background:linear-gradient(#ff0000,#0000ff)\"></div>"
                           "<div style=\"height:18000px;background:#00ff00\"></div></body>");
        });
        // A document, two images at once and one lazy image far down: the scroll loads it.
        server.Get("/weighed", [](const auto&, auto& response) {
            html(response, weighedPage());
        });
        // The digits in the address are the size of the answer, so one route serves all the
        // weighed images.
        server.Get(R"(/bytes/(\d+)\.png)", [](const httplib::Request& request, auto& response) {
            response.set_content(paddedPNG(std::stoul(request.matches[1].str())), "image/png");
        });
        server.Get("/pushed", [](const auto&, auto& response) {
            // pushState changes the address bar without loading anything; no route answers
            // /invented.
            html(response, "<!doctype html><title>Pushed</title><body>Here"
                           "<script>history.pushState({}, '', '/invented');</script></body>");
        });
        server.Get("/js-moved", [](const auto&, auto& response) {
            // Replaces the document while the page is being loaded or read, the real counterpart
            // of the scripted page that moves on once.
            html(response, "<!doctype html><title>Moving</title><body><script>location.replace('/page');</script></body>");
        });
        server.Get("/broken-json", [](const auto&, auto& response) {
            // The page overrides the function in its own world, and the reduction, which runs in
            // the page, then returns text that is not JSON.
            html(response, "<!doctype html><title>Broken</title>"
                           "<script>JSON.stringify = () => 'not json';</script><body>Text</body>");
        });
        // The document is complete at once but its image stays away, so the load runs out of time
        // with a page to show.
        server.Get("/hung-image", [](const auto&, auto& response) {
            html(response, "<!doctype html><title>Waiting</title><body>Waiting<img src=\"/hung.png\"></body>");
        });
        server.Get("/hung.png", [this](const auto&, auto&) { hang(); });
        // Nothing is sent before hang() returns, so the browser waits for an answer with no
        // document yet.
        server.Get("/hung-headers", [this](const auto&, auto& response) {
            hang();
            html(response, "late");
        });
    }

    std::mutex mutex_;
    std::condition_variable releasedChanged_;
    // Guarded by mutex_. Once it is true it stays so, and a request that arrives late is not held.
    bool released_ = false;
    int hungRequests_ = 0;
    std::vector<std::string> userAgents_;
    LoopbackServer server_;  // last: stops before the state its handlers use
};

class PageRendererTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        site = std::make_unique<Site>();
        WebViewOptions options;
        // Every name but site.example fails to resolve, so a page cannot reach the network, and an
        // unmapped name gives a dependable failure.
        options.hostResolverRules = "MAP site.example 127.0.0.1:" + std::to_string(site->port()) +
                                    ", MAP * ^NOTFOUND";
        options.userAgent = "not this one";  // the renderer always sends its own
        renderer = PageRenderer::launch(options, shortTiming, {});
        // Taken after the launch, so that the teardown can tell that exactly one browser was
        // started and that it has ended.
        browsers = test::browserChildren();
    }
    static void TearDownTestSuite() {
        // The browser ends before the site does, and so do the requests it still has open there.
        renderer.reset();
        site.reset();
        // The web view's own tests check its profile folder; here: the renderer's browser ends.
        ASSERT_EQ(browsers.size(), 1u);
        EXPECT_TRUE(test::browserChildren().empty());
    }

    static URL at(const std::string& path) { return url("http://site.example" + path); }

    static inline std::unique_ptr<Site> site;
    static inline std::unique_ptr<PageRenderer> renderer;
    static inline std::vector<int> browsers;
};

TEST_F(PageRendererTest, RendersAPageAfterItsRedirect) {
    const auto result = renderer->renderPage(at("/moved"), {});
    EXPECT_EQ(result.finalURL, at("/page"));
    EXPECT_EQ(result.dom.title, "Fixture page");
    EXPECT_EQ(result.dom.lang, "en");
    EXPECT_NE(result.dom.html.find("Hello"), std::string::npos);
    // The page links to "/about"; the reduction gives links as absolute addresses, resolved
    // against the document reached by the redirect.
    EXPECT_NE(std::find(result.dom.links.begin(), result.dom.links.end(), "http://site.example/about"),
              result.dom.links.end());
    const auto screenshot = result.screenshotPNG ? Bitmap::fromPNG(*result.screenshotPNG) : std::nullopt;
    ASSERT_TRUE(screenshot);
    // The image has two pixels to a point: 1280 × 2 = 2560 across and 900 × 2 = 1800 down.
    EXPECT_EQ(screenshot->width, 2560);  // a short page is taken at 1280 × 900
    EXPECT_EQ(screenshot->height, 1800);
    const auto agents = site->userAgents();
    ASSERT_FALSE(agents.empty());
    // Also shows that the agent set in the options of the suite was overridden.
    EXPECT_EQ(agents.back(), PageRenderer::userAgent);
}

TEST_F(PageRendererTest, AddressIsTheDocumentsOwnWhateverScriptsDidToTheAddressBar) {
    const auto pushed = renderer->renderPage(at("/pushed"), {});
    // The report gives the address the document was loaded from, so the invented one, which would
    // lead nowhere, is not taken for the page's.
    EXPECT_EQ(pushed.finalURL, at("/pushed"));
    EXPECT_EQ(pushed.dom.title, "Pushed");
    // A script that sends the page to another document: that document is read, at its address.
    const auto moved = renderer->renderPage(at("/js-moved"), {});
    EXPECT_EQ(moved.finalURL, at("/page"));
    EXPECT_EQ(moved.dom.title, "Fixture page");
}

TEST_F(PageRendererTest, WeighsThePageWithWhatItsScrollLoaded) {
    const auto result = renderer->renderPage(at("/weighed"), {});
    const auto document = static_cast<std::int64_t>(weighedPage().size());
    std::int64_t images = 0;
    for (const auto size : weighedImages) images += static_cast<std::int64_t>(size);
    // The document and its three images (the lazy one loaded by the scroll), perhaps a favicon.
    EXPECT_GE(result.requestCount, 4);
    EXPECT_LE(result.requestCount, 5);
    // The lower limit needs the lazy image too: without its 40000 bytes the total falls well
    // short.
    EXPECT_GE(result.transferBytes, document + images);
    // The allowance equals the smallest image, so a picture counted twice would go over it.
    EXPECT_LT(result.transferBytes, document + images + 20000);  // headers, not another body
}

TEST_F(PageRendererTest, TallPageIsCutAtTwelveThousandPointsEvenWhenScrollingThrows) {
    const auto result = renderer->renderPage(at("/tall"), {});
    // The full height is reported although the image stops at 12000 points, so a reader of the
    // result can tell that the page went on.
    EXPECT_EQ(result.dom.docHeight, 30000);
    const auto screenshot = result.screenshotPNG ? Bitmap::fromPNG(*result.screenshotPNG) : std::nullopt;
    ASSERT_TRUE(screenshot);
    ASSERT_EQ(screenshot->width, 2560);
    ASSERT_EQ(screenshot->height, 24000);
    const auto& pixels = screenshot->pixels;
    // Row 23990 of 24000, the middle column, three bytes to a pixel: (23990 × 2560 + 1280) × 3 =
    // 184247040, the red byte. Blue is two bytes further on.
    const std::size_t bottom = (std::size_t{23990} * 2560 + 1280) * 3;
    EXPECT_GT(pixels[0], 200);  // red at the top
    // That row is point 11995 of the 12000 in the gradient, so hardly any red is left.
    EXPECT_LT(pixels[bottom], 60);  // blue at the bottom: the whole height was painted
    EXPECT_GT(pixels[bottom + 2], 200);
}

TEST_F(PageRendererTest, FailuresOfThePage) {
    // The inner catch checks the text and throws on, so that the outer macro can check the type as
    // well.
    EXPECT_THROW(
        {
            try {
                renderer->renderPage(url("http://unmapped.example/"), {});
            } catch (const NavigationError& error) {
                EXPECT_EQ(error.description(), "net::ERR_NAME_NOT_RESOLVED");
                throw;
            }
        },
        NavigationError);
    try {
        renderer->renderPage(at("/broken-json"), {});
        ADD_FAILURE() << "broken page content was accepted";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message, "Couldn't read the page content of http://site.example/broken-json.");
    }
}

TEST_F(PageRendererTest, PageStillLoadingAtTheTimeoutIsCaptured) {
    // Takes the whole load limit of 15 s, since the held image keeps the load from finishing.
    const auto result = renderer->renderPage(at("/hung-image"), {});
    // Had it waited for the image (it comes after 120 s), the load would have finished.
    EXPECT_TRUE(result.stillLoading);
    EXPECT_EQ(result.dom.title, "Waiting");
    EXPECT_TRUE(result.screenshotPNG);
}

TEST_F(PageRendererTest, NewerLoadSupersedesPendingOne) {
    const int before = site->hungRequests();
    // load() blocks until its navigation ends, so the older one needs a thread of its own.
    auto older = std::async(std::launch::async, [] { renderer->load(at("/hung-headers"), {}); });
    // Without this wait the newer load might be the first to start, and would then be the one
    // superseded.
    site->waitForHungRequests(before);  // the older load is pending
    renderer->load(at("/page"), {});
    try {
        older.get();
        ADD_FAILURE() << "the older load was not superseded";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message, "Superseded");
    }
    // The superseded load must leave nothing behind that a later render could trip over.
    const auto result = renderer->renderPage(at("/page"), {});
    EXPECT_EQ(result.dom.title, "Fixture page");
}

TEST_F(PageRendererTest, StopEndsALoadPromptly) {
    std::stop_source stop;
    std::jthread stopper([&] {
        // Gives the request time to reach the site, so that the stop meets a load under way.
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    // A renderer that did not pass the stop on would end at the load's 15 s time-out with a
    // NavigationError.
    EXPECT_THROW(renderer->renderPage(at("/hung-headers"), stop.get_token()), CancellationError);
    renderer->stopLoading();
    // A stopped load must not spoil the renderer, which the rest of the suite goes on using.
    EXPECT_EQ(renderer->renderPage(at("/page"), {}).dom.title, "Fixture page");
}

TEST(PageRendererLaunchTest, MissingBrowserIsAnAppError) {
    WebViewOptions options;
    // A bare name is looked up on PATH, and the message repeats it so that the user can see which
    // program was wanted.
    options.executable = "no-such-browser-mossferry";
    try {
        PageRenderer::launch(options, shortTiming, {});
        ADD_FAILURE() << "the renderer launched";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message, "Couldn't start the browser: no-such-browser-mossferry was not found on PATH.");
    }
}

}  // namespace
}  // namespace mossferry
