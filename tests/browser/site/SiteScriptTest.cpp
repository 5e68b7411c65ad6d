/*
 * Drives the site's script in a real Chromium view against an in-process HTTP server and compares
 * what the page then shows with exact strings. A test loads a fixture page by path, runs
 * JavaScript snippets in it to click, type and read state back as text, and ends by asking for
 * uncaught errors and new globals. One server and one browser serve the whole suite, so recorded
 * submissions add up across tests. Form tests that reach the server set an answer, click, look at
 * the pending state while the reply is held, then release it and check the outcome.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/Templates.h"
#include "fakes/LoopbackServer.h"
#include "platform/ChromiumWebView.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;

// Pages are served as http://site.test/...; refused.test is a port where nothing listens.
const std::string site = "http://site.test";

// Installed before site.js: collects uncaught errors and rejections, and keeps the body and
// the window's own property names as they were before the deferred script ran.
const std::string watchScript = R"js(
window.pageErrors = [];
window.bodyBefore = "";
window.namesBefore = [];
addEventListener("error", (event) => pageErrors.push(String(event.message)));
addEventListener("unhandledrejection", (event) => pageErrors.push(String(event.reason)));
)js";
// Sits last in the body, so the saved markup already includes this script element, and a later
// reading of the same property is equal when nothing changed. The names are read after
// `pageErrors`, `bodyBefore` and `namesBefore` exist, so these three never count as new globals.
const std::string snapshotScript =
    "<script>bodyBefore = document.body.innerHTML; namesBefore = Object.getOwnPropertyNames(window);</script>";

// The order matters: the error listeners come before the tag for site.js, and the snapshot after
// the markup it records. `defer` holds site.js back until parsing is done, hence after the
// snapshot.
std::string page(const std::string& body) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><script>" + watchScript +
           "</script><script src=\"/site.js\" defer></script></head><body>" + body + snapshotScript +
           "</body></html>";
}

// The length is spelled out because the data contains zero bytes; built from the literal alone,
// the string would stop at the first of them, after 7 of its 43 bytes.
const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
                      ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                      43);

// Built once during static initialisation, from the script constants above, which must therefore
// come first. It is constant from then on, so server threads look pages up without a lock.
const std::map<std::string, std::string> pages = {
    {"/plain", page("<header><h1>Plain</h1></header><main><p>Nothing to wire up.</p>"
                    "<form><input name=\"q\"><button type=\"submit\">Go</button></form></main>")},
    // The named nav is not the header's one, so following aria-controls is visible.
    {"/nav/named", page(R"html(<header><nav id="header-nav"><a href="/">Home</a></nav>
<button class="nav-toggle" aria-expanded="false" aria-controls="site-nav">Menu</button></header>
<nav id="site-nav"><a href="/about">About</a></nav>)html")},
    {"/nav/unknown-id", page(R"html(<nav id="loose"></nav><header><nav id="header-nav"></nav></header>
<button class="nav-toggle" aria-expanded="false" aria-controls="missing">Menu</button>)html")},
    {"/nav/no-controls", page(R"html(<header><div><nav id="header-nav"></nav></div></header>
<button class="nav-toggle">Menu</button>)html")},
    {"/nav/no-nav", page(R"html(<button class="nav-toggle" aria-expanded="true" aria-controls="missing">Menu</button>
<nav id="loose"></nav>)html")},
    // Styled as a design stylesheet would: its own display must not show the overlay early.
    {"/galleries", page(R"html(<style>.lightbox { display: flex; position: fixed; inset: 0 }</style><p>Top</p>
<div data-gallery id="first">
<a href="/img/a1.gif"><img src="/img/a1.gif" alt="A one"></a>
<a href="/img/a2.gif"><img src="/img/a2.gif" alt="A two"></a>
<a href="full/a3.gif"><img src="/img/a3.gif"></a>
</div>
<section data-gallery id="second">
<a href="/img/b1.gif"><span><img src="/img/b1.gif" alt="B one"></span><img alt="second"></a>
<a href="/img/b2.gif">Text only</a>
</section>)html")},
    {"/contact", page(R"html(
<form data-contact-form action="/api/contact" method="post" id="main">
<input type="hidden" name="_form" value="Contact">
<input name="_gotcha" style="display:none">
<input name="name"><input name="email" type="email"><textarea name="message"></textarea>
<p class="form-status"></p>
<button type="submit">Send</button>
</form>
<form data-contact-form method="post" id="quiet"><input name="note"><input type="submit" value="Send"></form>
<form data-contact-form action="http://refused.test/api/contact" method="post" id="offline">
<input name="note"><p class="form-status"></p><button type="submit">Send</button></form>)html")},
};

/// What the loopback endpoint answers to the next submission.
struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

/// One POST as the endpoint received it.
struct Submission {
    std::string path;
    std::string contentType;
    std::string accept;
    std::map<std::string, std::string> fields;
};

/// The fixture site: the pages above, site.js, and a POST endpoint whose answer the test
/// sets and which holds each answer until the test releases it.
class SiteServer {
public:
    // The callback uses `this` before the constructor has finished. That works because `server_`
    // is the last member: the mutex, the answer and the list already exist when a handler can
    // first use them.
    SiteServer() : server_([this](httplib::Server& server) { setUp(server); }) {}
    // Wakes a handler still holding its answer; otherwise stopping the server could have to wait
    // until the hold runs out.
    ~SiteServer() { release(); }
    int port() const { return server_.port(); }

    /// Sets the next answer; it is held back until `release`.
    void answerNextWith(Answer answer) {
        // The answer and the hold change under one lock, so a handler sees the new pair together.
        // The answer is not used up: later posts get it as well, until another call replaces it.
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    std::vector<Submission> submissions() {
        std::lock_guard lock(mutex_);
        return submissions_;
    }

private:
    void setUp(httplib::Server& server) {
        // Chromium keeps idle connections open, and each one holds a server thread.
        server.new_task_queue = [] { return new httplib::ThreadPool(16); };
        server.set_keep_alive_timeout(1);
        // Registered ahead of the catch-all below, because httplib takes the first handler that
        // matches.
        server.Get("/site.js", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(Templates::siteJS), "text/javascript; charset=utf-8");
        });
        // Known pages come first, then the same image for whatever path ends in `.gif`, so
        // `/full/a3.gif` needs no entry of its own. The rest, such as an icon the browser asks for
        // by itself, gets 404.
        server.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
            if (auto found = pages.find(request.path); found != pages.end())
                response.set_content(found->second, "text/html; charset=utf-8");
            else if (request.path.ends_with(".gif"))
                response.set_content(gif, "image/gif");
            else
                response.status = 404;
        });
        server.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            respond(request, response);
        });
    }

    void respond(const httplib::Request& request, httplib::Response& response) {
        // `request.files` is filled from multipart bodies only, so a form sent in another encoding
        // would show up with empty `fields`.
        Submission submission{request.path, request.get_header_value("Content-Type"),
                              request.get_header_value("Accept"), {}};
        for (const auto& [name, part] : request.files) submission.fields[name] = part.content;
        std::unique_lock lock(mutex_);
        submissions_.push_back(submission);
        // `wait_for` gives the mutex up while it waits, which lets the test call `release` or
        // `submissions` in the meantime. After 10 seconds the answer goes out even if nothing
        // released it. The lock is held again when `answer_` is read.
        changed_.wait_for(lock, 10s, [this] { return !held_; });
        response.status = answer_.status;
        response.set_content(answer_.body, answer_.contentType);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Answer answer_{200, R"({"ok":true})"};
    bool held_ = false;
    std::vector<Submission> submissions_;
    LoopbackServer server_;  // last: stops before the state its handlers use
};

class SiteScriptTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<SiteServer>();
        // The temporary server lives only until the end of this statement. It yields a port that
        // was free a moment ago and has no listener afterwards, so connecting there is refused.
        const int refused = LoopbackServer([](httplib::Server&) {}).port();
        WebViewOptions options;
        // The mapping lets pages use host names without a port while the connections go to
        // loopback. The catch-all makes other host names fail to resolve.
        options.hostResolverRules = "MAP site.test 127.0.0.1:" + std::to_string(server_->port()) +
                                    ", MAP refused.test 127.0.0.1:" + std::to_string(refused) +
                                    ", MAP * ^NOTFOUND";
        view_ = std::make_unique<ChromiumWebView>(options, std::stop_token());
    }

    static void TearDownTestSuite() {
        // The browser goes before the server, which ends its open connections, and before the
        // child check, which expects that destroying the view has stopped its processes.
        view_.reset();
        server_.reset();
        EXPECT_EQ(test::browserChildren(), std::vector<int>{}) << "a browser process was left running";
    }

    static void load(const std::string& path) {
        // A load gives a new document, so overlays, form values, collected errors and saved names
        // start afresh. The function returns `void` because gtest's fatal assertions require it.
        const auto result = view_->load(test::url(site + path), 15s, {});
        ASSERT_EQ(result.outcome, NavigationResult::Outcome::finished) << path << ": " << result.error;
    }

    /// Runs `statements` in the page and returns the string it returns ("" for none).
    static std::string run(const std::string& statements) {
        // The function wrapper gives each call its own scope. Without it, a second snippet
        // declaring `const form` in the same page could clash with the first. A snippet must use
        // `return` to hand back a value.
        return view_->evaluateToString("(() => {" + statements + "})()", 10s, {}).value_or("");
    }

    /// Whether `condition` became true in the page within `limit`; checked in the page
    /// itself so that no test waits longer than it must.
    static bool waitFor(const std::string& condition, std::chrono::milliseconds limit = 20s) {
        // The condition is pasted in as source, so it must be a JavaScript expression. It is
        // tested before the clock, then again about every 10 ms, so it is looked at once even with
        // a limit of zero.
        const std::string poll =
            "new Promise((resolve) => { const end = Date.now() + " + std::to_string(limit.count()) +
            "; (function check() { if (" + condition + ") resolve('yes'); else if (Date.now() > end) "
            "resolve('no'); else setTimeout(check, 10); })(); })";
        // The outer timeout exceeds the one in the page by 10 seconds, so the page's own 'no'
        // normally arrives first. A missing result compares unequal to "yes" and counts as false.
        return view_->evaluateToString(poll, limit + 10s, {}) == "yes";
    }

    /// Uncaught errors on the page and globals added after the snapshot, as JSON.
    static std::string problems() {
        return run("return JSON.stringify({errors: pageErrors, "
                   "globals: Object.getOwnPropertyNames(window).filter((n) => !namesBefore.includes(n))});");
    }

    /// A contact form's state as JSON: its status text (null without one), whether its
    /// button is disabled, and the values of its visible fields.
    static std::string formState(const std::string& form) {
        // Fields come in document order and are picked by type: `_gotcha` has no type and is
        // included although styled away. An untouched `main` thus gives four empty values, for
        // `_gotcha`, name, email and message.
        return run("const form = document.getElementById('" + form + "');"
                   "const status = form.querySelector('.form-status');"
                   "return JSON.stringify([status ? status.textContent : null,"
                   " form.querySelector('[type=submit]').disabled,"
                   " [...form.querySelectorAll('input:not([type=hidden]):not([type=submit]), textarea')]"
                   ".map((f) => f.value)]);");
    }
    static std::string buttonDisabled(const std::string& form) {
        // Returns the expression, not its value, for use in `waitFor`; a leading `!` negates the
        // whole of it.
        return "document.querySelector('#" + form + " [type=submit]').disabled";
    }

    static constexpr const char* noProblems = R"({"errors":[],"globals":[]})";
    static inline std::unique_ptr<SiteServer> server_;
    static inline std::unique_ptr<ChromiumWebView> view_;
};

TEST_F(SiteScriptTest, PageWithoutTheMarkupIsLeftAlone) {
    load("/plain");
    // Holds only if site.js left the body's content alone, down to attributes. Attributes of the
    // body element itself are outside `innerHTML`, so its style is looked at separately below.
    EXPECT_EQ(run("return String(document.body.innerHTML === bodyBefore);"), "true");
    EXPECT_EQ(run("return String(document.querySelectorAll('.lightbox').length);"), "0");
    EXPECT_EQ(run("return document.body.getAttribute('style') || '';"), "");
    // The script was really fetched; had it failed to parse, the error would be listed.
    EXPECT_EQ(run("return String(performance.getEntriesByName(location.origin + '/site.js').length);"), "1");
    EXPECT_EQ(problems(), noProblems);
}

TEST_F(SiteScriptTest, NavToggleFlipsAndOpensTheControlledNav) {
    struct Case {
        std::string path;
        std::vector<std::string> afterClicks;  // aria-expanded, then the ids carrying data-open
    };
    // For `/nav/named` the toggle starts at false, so the first click gives "true" and marks
    // `site-nav`; the second gives "false" with nothing marked, which leaves the space before an
    // empty list. An unknown id falls back to the nav in the header, not to `loose`, which comes
    // earlier in the document. A toggle without `aria-expanded` counts as closed.
    const std::vector<Case> cases = {
        {"/nav/named", {"true site-nav", "false ", "true site-nav"}},
        {"/nav/unknown-id", {"true header-nav", "false ", "true header-nav"}},
        {"/nav/no-controls", {"true header-nav", "false ", "true header-nav"}},
        // Nothing to open: only the toggle's own state changes, starting from open.
        {"/nav/no-nav", {"false ", "true ", "false "}},
    };
    const std::string state =
        "return document.querySelector('.nav-toggle').getAttribute('aria-expanded') + ' ' + "
        "[...document.querySelectorAll('[data-open]')].map((e) => e.id).join(',');";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        load(c.path);
        for (const auto& expected : c.afterClicks)
            EXPECT_EQ(run("document.querySelector('.nav-toggle').click();" + state), expected);
        EXPECT_EQ(problems(), noProblems);
    }
}

TEST_F(SiteScriptTest, LightboxOverlayIsBuiltOnceAtTheEndOfTheBody) {
    load("/galleries");
    EXPECT_EQ(run("return String(document.querySelectorAll('.lightbox').length);"), "1");
    // The page's own last element is the snapshot script, so finding the overlay here means it was
    // appended after it. `getAttribute` tells an empty alt ("") on the image from none at all
    // (null) on the buttons.
    EXPECT_EQ(run("const box = document.body.lastElementChild;"
                  "return JSON.stringify([box.tagName, box.className, box.hidden,"
                  " [...box.children].map((e) => [e.tagName, e.className, e.getAttribute('aria-label'),"
                  " e.textContent, e.getAttribute('alt')])]);"),
              R"(["DIV","lightbox",true,[)"
              R"(["BUTTON","lightbox-close","Close","×",null],)"
              R"(["BUTTON","lightbox-prev","Previous","‹",null],)"
              R"(["IMG","",null,"",""],)"
              R"(["BUTTON","lightbox-next","Next","›",null]]])");
    EXPECT_EQ(problems(), noProblems);
}

TEST_F(SiteScriptTest, LightboxBrowsesOnlyTheClickedGallery) {
    load("/galleries");
    const std::string helpers =
        "const box = document.querySelector('.lightbox'), image = box.querySelector('img');"
        "const link = (gallery, i) => document.querySelectorAll('#' + gallery + ' a')[i];"
        "const key = (name) => document.dispatchEvent(new KeyboardEvent('keydown', {key: name, bubbles: true}));"
        "const press = (name) => box.querySelector('.lightbox-' + name).click();";
    // Shown or hidden both by the attribute and by what the page really displays.
    const std::string state =
        "const display = getComputedStyle(box).display;"
        "const seen = box.hidden ? (display === 'none' ? 'hidden' : 'hidden yet displayed')"
        " : (display === 'flex' ? 'shown' : 'shown as ' + display);"
        "return JSON.stringify([seen, image.src.replace(location.origin, ''),"
        " image.alt, document.body.style.overflow, location.pathname]);";
    // The steps share one page, and each starts where the one before ended. The first gallery has
    // three links: from index 0, left wraps to 2, right returns to 0, next gives 1, and two more
    // give 2 and 0. The second has two, so going left twice from `b2` comes back to `b2`. Closing
    // restores scrolling but leaves the last image in place, and keys pressed while closed change
    // nothing.
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"key('ArrowRight'); key('Escape');", R"(["hidden","","","","/galleries"])"},
        {"link('first', 0).click();", R"(["shown","/img/a1.gif","A one","hidden","/galleries"])"},
        {"key('ArrowLeft');", R"(["shown","/full/a3.gif","","hidden","/galleries"])"},
        {"key('ArrowRight');", R"(["shown","/img/a1.gif","A one","hidden","/galleries"])"},
        {"press('next');", R"(["shown","/img/a2.gif","A two","hidden","/galleries"])"},
        {"press('next'); press('next');", R"(["shown","/img/a1.gif","A one","hidden","/galleries"])"},
        {"press('prev');", R"(["shown","/full/a3.gif","","hidden","/galleries"])"},
        {"key('Enter'); image.click();", R"(["shown","/full/a3.gif","","hidden","/galleries"])"},
        {"box.click();", R"(["hidden","/full/a3.gif","","","/galleries"])"},
        {"key('ArrowRight'); key('ArrowLeft'); key('ArrowLeft');", R"(["hidden","/full/a3.gif","","","/galleries"])"},
        {"link('second', 1).click();", R"(["shown","/img/b2.gif","","hidden","/galleries"])"},
        {"key('ArrowRight');", R"(["shown","/img/b1.gif","B one","hidden","/galleries"])"},
        {"key('ArrowRight');", R"(["shown","/img/b2.gif","","hidden","/galleries"])"},
        {"key('ArrowLeft'); key('ArrowLeft');", R"(["shown","/img/b2.gif","","hidden","/galleries"])"},
        {"key('Escape');", R"(["hidden","/img/b2.gif","","","/galleries"])"},
        {"link('first', 1).click();", R"(["shown","/img/a2.gif","A two","hidden","/galleries"])"},
        {"press('close');", R"(["hidden","/img/a2.gif","A two","","/galleries"])"},
    };
    // The path is part of the compared state, so a link that was followed instead of opened in the
    // overlay would show up here.
    for (const auto& [action, expected] : steps)
        EXPECT_EQ(run(helpers + action + state), expected) << action;
    EXPECT_EQ(problems(), noProblems);
}

TEST_F(SiteScriptTest, ContactStatusFollowsTheAnswerAndOnlySuccessClearsTheForm) {
    const std::string sent = "Thanks! Your message has been sent.";
    const std::string failed = "Sorry, your message could not be sent. Please try again later.";
    struct Case {
        std::string name;
        Answer answer;
        bool succeeds;
    };
    // Success needs both a good status and a JSON body whose `ok` is the boolean true: 500 with
    // `ok` true fails, and so does the text "true". `null` is valid JSON without members, so
    // reading `ok` from it must not surface as an uncaught error. The last case shows that earlier
    // failures leave the form usable.
    const std::vector<Case> cases = {
        {"ok", {200, R"({"ok":true})"}, true},
        {"refused", {200, R"({"ok":false,"error":"x"})"}, false},
        {"server error", {500, R"({"ok":false,"error":"Form is not configured"})"}, false},
        {"server error that claims ok", {500, R"({"ok":true})"}, false},
        {"not JSON", {200, "<html><body>Thanks</body></html>", "text/html"}, false},
        {"JSON null", {200, "null"}, false},
        {"ok only as text", {200, R"({"ok":"true"})"}, false},
        {"ok after failures", {200, R"({"ok":true})", "application/json; charset=utf-8"}, true},
    };
    load("/contact");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The shared server never clears its list, so the test compares with the count just before
        // the click.
        const auto before = server_->submissions().size();
        // The hold must be in place when the request arrives, or the pending state could pass
        // unseen.
        server_->answerNextWith(c.answer);
        run("const form = document.getElementById('main');"
            "form.elements.name.value = 'Ada'; form.elements.email.value = 'ada@example.test';"
            "form.elements.message.value = 'Hello ü\\nsecond line';"
            "form.querySelector('[type=submit]').click();");
        ASSERT_TRUE(waitFor(buttonDisabled("main"))) << formState("main");
        // While the answer is held the form stays pending, so this exact comparison does not race.
        // In the raw string `\n` is the two characters that JSON uses for a line break.
        EXPECT_EQ(formState("main"), R"(["Sending…",true,["","Ada","ada@example.test","Hello ü\nsecond line"]])");
        server_->release();
        ASSERT_TRUE(waitFor("!" + buttonDisabled("main"))) << formState("main");
        EXPECT_EQ(formState("main"), c.succeeds ? R"([")" + sent + R"(",false,["","","",""]])"
                                                : R"([")" + failed +
                                                      R"(",false,["","Ada","ada@example.test","Hello ü\nsecond line"]])");

        const auto submissions = server_->submissions();
        ASSERT_EQ(submissions.size(), before + 1);
        const Submission& request = submissions.back();
        EXPECT_EQ(request.path, "/api/contact");
        // `rfind` with position 0 tests for a prefix; the boundary after it is chosen by the
        // browser.
        EXPECT_EQ(request.contentType.rfind("multipart/form-data; boundary=", 0), 0u) << request.contentType;
        EXPECT_EQ(request.accept, "application/json");
        // The form encoding turns the line break into CR LF, so the server sees `\r\n` where the
        // page holds `\n`. The hidden `_form` is sent as well, and `_gotcha` goes along empty.
        EXPECT_EQ(request.fields, (std::map<std::string, std::string>{{"_form", "Contact"},
                                                                      {"_gotcha", ""},
                                                                      {"name", "Ada"},
                                                                      {"email", "ada@example.test"},
                                                                      {"message", "Hello ü\r\nsecond line"}}));
    }
    // Every submission stayed on the page.
    EXPECT_EQ(run("return location.pathname;"), "/contact");
    EXPECT_EQ(problems(), noProblems);
}

TEST_F(SiteScriptTest, ContactFormWithoutStatusOrActionStillSubmits) {
    load("/contact");
    const auto before = server_->submissions().size();
    server_->answerNextWith({200, R"({"ok":true})"});
    run("const form = document.getElementById('quiet'); form.elements.note.value = 'Hi';"
        "form.querySelector('[type=submit]').click();");
    ASSERT_TRUE(waitFor(buttonDisabled("quiet")));
    server_->release();
    ASSERT_TRUE(waitFor("!" + buttonDisabled("quiet")));
    // Null stands for the absent status element, and the cleared note is the only value, as the
    // submit input is filtered out. This form has no action attribute either, yet the path below
    // must be `/api/contact`.
    EXPECT_EQ(formState("quiet"), R"([null,false,[""]])");
    const auto submissions = server_->submissions();
    ASSERT_EQ(submissions.size(), before + 1);
    EXPECT_EQ(submissions.back().path, "/api/contact");
    EXPECT_EQ(submissions.back().fields, (std::map<std::string, std::string>{{"note", "Hi"}}));
    // The other forms on the page were not touched.
    EXPECT_EQ(formState("main"), R"(["",false,["","","",""]])");
    EXPECT_EQ(run("return location.pathname;"), "/contact");
    EXPECT_EQ(problems(), noProblems);
}

TEST_F(SiteScriptTest, ContactNetworkFailureShowsTheFailureAndKeepsTheForm) {
    load("/contact");
    const auto before = server_->submissions().size();
    // There is no answer to hold here, so the pending state may be over before a poll sees it. The
    // test waits for the final text instead.
    run("const form = document.getElementById('offline'); form.elements.note.value = 'Hi';"
        "form.querySelector('[type=submit]').click();");
    ASSERT_TRUE(waitFor("document.querySelector('#offline .form-status').textContent.startsWith('Sorry')"))
        << formState("offline");
    EXPECT_EQ(formState("offline"),
              R"(["Sorry, your message could not be sent. Please try again later.",false,["Hi"]])");
    EXPECT_EQ(server_->submissions().size(), before);
    EXPECT_EQ(problems(), noProblems);
}

}  // namespace
}  // namespace mossferry
