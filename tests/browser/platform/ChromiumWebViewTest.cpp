#include "platform/ChromiumWebView.h"

#include <dirent.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "core/capture/Bitmap.h"
#include "fakes/LoopbackServer.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;
using Outcome = NavigationResult::Outcome;

constexpr const char* testAgent = "MossferryTest/1.0 (WebView)";

using test::url;

/// A fixture site on loopback. The "hung" handlers hold their request until the site goes
/// away (or 60 s pass), like a server that never answers.
class Site {
public:
    Site() : server_([this](httplib::Server& server) { setUp(server); }) {}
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
    int countedHits() {
        std::lock_guard lock(mutex_);
        return countedHits_;
    }
    std::vector<std::string> hosts() {
        std::lock_guard lock(mutex_);
        return hosts_;
    }

private:
    void hang() {
        std::unique_lock lock(mutex_);
        releasedChanged_.wait_for(lock, 60s, [this] { return released_; });
    }
    static void html(httplib::Response& response, const std::string& body) {
        response.set_content(body, "text/html; charset=utf-8");
    }
    void setUp(httplib::Server& server) {
        LoopbackServer::prepareForBrowser(server);
        server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
            std::lock_guard lock(mutex_);
            hosts_.push_back(request.get_header_value("Host") + request.path);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server.Get("/page", [](const auto&, auto& response) {
            html(response, "<!doctype html><title>Fixture</title><body>Hello</body>");
        });
        server.Get("/missing", [](const auto&, auto& response) {
            response.status = 404;
            html(response, "<!doctype html><title>Not found</title><body>Nothing here</body>");
        });
        server.Get("/redirect", [](const auto&, auto& response) { response.set_redirect("/page"); });
        server.Get("/redirect-other", [](const auto&, auto& response) {
            response.set_redirect("http://other.example/page");
        });
        server.Get("/agent", [this](const httplib::Request& request, auto& response) {
            std::lock_guard lock(mutex_);
            userAgents_.push_back(request.get_header_value("User-Agent"));
            html(response, "<!doctype html><body>agent</body>");
        });
        server.Get("/counted", [this](const auto&, auto& response) {
            std::lock_guard lock(mutex_);
            ++countedHits_;
            response.set_header("Cache-Control", "public, max-age=3600");
            html(response, "<!doctype html><body>counted</body>");
        });
        // Promises 100000 bytes, sends a little and drops the connection.
        server.Get("/truncated", [](const auto&, httplib::Response& response) {
            response.set_content_provider(100000, "text/html", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                const std::string start = "<!doctype html><title>Cut</title><body>" + std::string(4000, 'x');
                sink.write(start.data(), start.size());
                return false;
            });
        });
        server.Get("/hung-image", [](const auto&, auto& response) {
            html(response, "<!doctype html><body>Waiting<img src=\"/hung.png\"></body>");
        });
        server.Get("/hung.png", [this](const auto&, auto&) { hang(); });
        server.Get("/hung-headers", [this](const auto&, auto& response) {
            hang();
            html(response, "late");
        });
        server.Get("/loop", [](const auto&, auto& response) {
            html(response, "<!doctype html><title>Busy</title><body><script>while (true) {}</script></body>");
        });
        server.Get("/short", [](const auto&, auto& response) {
            html(response, "<!doctype html><body style=\"margin:0\">"
                           "<div style=\"height:500px;background:#ff0000\"></div></body>");
        });
        // Answers that are no HTML pages.
        server.Get("/file.pdf", [](const auto&, auto& response) {
            response.set_content("%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n", "application/pdf");
        });
        server.Get("/picture", [](const auto&, auto& response) { response.set_content(test::onePixelPNG(), "image/png"); });
        server.Get("/archive", [](const auto&, auto& response) {
            response.set_content(std::string("PK\x03\x04", 4) + "zip", "application/zip");
        });
        server.Get("/strict", [](const auto&, auto& response) {
            response.set_content("<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Strict"
                                 "</title></head><body><p>XHTML</p></body></html>",
                                 "application/xhtml+xml");
        });
        // 12000 px running from red to blue, then 18000 px of green.
        server.Get("/tall", [](const auto&, auto& response) {
            html(response, "<!doctype html><body style=\"margin:0\">"
                           "<div style=\"height:12000px;background:linear-gradient(#ff0000,#0000ff)\"></div>"
                           "<div style=\"height:18000px;background:#00ff00\"></div></body>");
        });
    }

    std::mutex mutex_;
    std::condition_variable releasedChanged_;
    bool released_ = false;
    std::vector<std::string> userAgents_;
    std::vector<std::string> hosts_;
    int countedHits_ = 0;
    LoopbackServer server_;  // last: stops before the state its handlers use
};

/// A port on 127.0.0.1 where nothing listens (a server's, after it stopped).
int closedPort() {
    LoopbackServer server([](httplib::Server&) {});
    return server.port();
}

/// Live (not zombie) processes of the process group `group`: the browser and its helpers.
std::vector<pid_t> groupMembers(pid_t group) {
    std::vector<pid_t> found;
    for (const auto& process : test::processes())
        if (process.group == group && process.state != 'Z') found.push_back(process.pid);
    return found;
}

/// Processor time a process has used so far, in clock ticks; 0 once it has gone.
/// A /proc file of a process; empty once the process has gone (every page's renderer ends
/// with its page).
std::string procFile(pid_t pid, const std::string& name) {
    try {
        std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
        return std::string(std::istreambuf_iterator<char>(file), {});
    } catch (const std::ios_base::failure&) {
        return {};  // it ended while it was read
    }
}

long processorTicks(pid_t pid) {
    const auto stat = procFile(pid, "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long user = 0, system = 0;
    // After the command: state and ten more fields, then user and system time.
    for (int i = 0; i < 11 && fields >> field; ++i) {}
    fields >> user >> system;
    return user + system;
}

/// The renderer of web pages in the browser's group that used the most processor time over a
/// second, and that time as a share of the second. (The browser's own user interface has
/// renderers too, busy while it starts.)
/// The processor time (in seconds) each renderer of the group used over one second.
std::map<pid_t, double> rendererUse(pid_t group) {
    std::map<pid_t, long> before;
    for (const pid_t pid : groupMembers(group)) {
        const auto commandLine = procFile(pid, "cmdline");
        if (commandLine.find("--type=renderer") != std::string::npos &&
            commandLine.find("--top-chrome-webui") == std::string::npos)
            before[pid] = processorTicks(pid);
    }
    std::this_thread::sleep_for(1s);
    std::map<pid_t, double> use;
    for (const auto& [pid, ticks] : before)
        use[pid] = static_cast<double>(processorTicks(pid) - ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return use;
}

/// Checks that a browser that has been closed left nothing behind.
void expectNothingLeft(pid_t browser, const std::filesystem::path& profile) {
    EXPECT_EQ(groupMembers(browser), std::vector<pid_t>{}) << "processes of browser " << browser << " remain";
    EXPECT_FALSE(std::filesystem::exists(profile)) << profile;
    EXPECT_TRUE(test::browserChildren().empty());
}

class ChromiumWebViewTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        site = std::make_unique<Site>();
        const std::string port = std::to_string(site->port());
        WebViewOptions options;
        options.userAgent = testAgent;
        options.hostResolverRules = "MAP site.example 127.0.0.1:" + port + ", MAP other.example 127.0.0.1:" +
                                    port + ", MAP refused.example 127.0.0.1:" +
                                    std::to_string(closedPort()) + ", MAP * ^NOTFOUND";
        view = std::make_unique<ChromiumWebView>(options, std::stop_token{});
    }
    static void TearDownTestSuite() {
        const pid_t browser = view->browserPID();
        const auto profile = view->profileFolder();
        view.reset();
        site.reset();
        expectNothingLeft(browser, profile);
    }

    static NavigationResult load(const std::string& path, std::chrono::milliseconds timeout = 30s) {
        return view->load(url("http://site.example" + path), timeout, {});
    }

    static inline std::unique_ptr<Site> site;
    static inline std::unique_ptr<ChromiumWebView> view;
};

TEST_F(ChromiumWebViewTest, LoadOutcomes) {
    struct Case {
        std::string address;
        Outcome outcome;
        std::string error;
        std::optional<int> status;
    };
    const std::vector<Case> cases = {
        {"http://site.example/page", Outcome::finished, "", 200},
        {"http://site.example/missing", Outcome::finished, "", 404},  // an error page with a body loads
        {"http://site.example/redirect", Outcome::finished, "", 200},  // the status after the redirect
        {"http://refused.example/", Outcome::failedBeforeCommit, "net::ERR_CONNECTION_REFUSED", std::nullopt},
        {"http://unmapped.example/", Outcome::failedBeforeCommit, "net::ERR_NAME_NOT_RESOLVED", std::nullopt},
        {"http://site.example/truncated", Outcome::failed, "net::ERR_CONTENT_LENGTH_MISMATCH", std::nullopt},
        {"http://site.example/page", Outcome::finished, "", 200},  // usable again after failures
    };
    for (const auto& c : cases) {
        const auto result = view->load(url(c.address), 10s, {});
        EXPECT_EQ(result.outcome, c.outcome) << c.address << " " << result.error;
        EXPECT_EQ(result.error, c.error) << c.address;
        EXPECT_EQ(result.status, c.status) << c.address;
    }
    EXPECT_EQ(view->evaluateToString("document.title", 10s, {}), "Fixture");
}

TEST_F(ChromiumWebViewTest, LoadsSayWhatKindOfDocumentCame) {
    struct Case {
        std::string path;
        Outcome outcome;
        std::optional<std::string> mimeType;
    };
    const Case cases[] = {
        {"/page", Outcome::finished, "text/html"},
        {"/strict", Outcome::finished, "application/xhtml+xml"},
        {"/file.pdf", Outcome::finished, "application/pdf"},
        {"/picture", Outcome::finished, "image/png"},
        // Refused as a download: nothing is shown, nothing saved.
        {"/archive", Outcome::download, std::nullopt},
        {"/page", Outcome::finished, "text/html"},  // usable again
    };
    for (const auto& c : cases) {
        const auto result = load(c.path, 10s);
        EXPECT_EQ(result.outcome, c.outcome) << c.path << " " << result.error;
        EXPECT_EQ(result.mimeType, c.mimeType) << c.path;
    }
    // The refused download left no file where a browser saves one.
    std::vector<std::filesystem::path> folders = {view->profileFolder()};
    if (const char* home = std::getenv("HOME")) folders.push_back(std::filesystem::path(home) / "Downloads");
    for (const auto& folder : folders) {
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error))
            EXPECT_EQ(entry->path().filename().string().rfind("archive", 0), std::string::npos) << entry->path();
    }
}

TEST_F(ChromiumWebViewTest, ARendererThatCrashesEndsItsPageAtOnce) {
    ASSERT_EQ(load("/page").outcome, Outcome::finished);
    std::vector<pid_t> renderers;
    for (const pid_t pid : groupMembers(view->browserPID()))
        if (procFile(pid, "cmdline").find("--type=renderer") != std::string::npos) renderers.push_back(pid);
    ASSERT_FALSE(renderers.empty());
    // A script that waits a minute is running when the renderer goes.
    auto waiting = std::async(std::launch::async, [] {
        return view->evaluateToString("new Promise((done) => setTimeout(() => done('late'), 60000))", 90s, {});
    });
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    for (const pid_t pid : renderers) ::kill(pid, SIGKILL);
    EXPECT_THROW(waiting.get(), PageCrashedError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // the script's own wait is a minute
    // The next load opens a fresh page.
    EXPECT_EQ(load("/page").outcome, Outcome::finished);
    EXPECT_EQ(view->evaluateToString("document.title", 10s, {}), "Fixture");
}

TEST_F(ChromiumWebViewTest, HungSubresourceEndsWithinTimeout) {
    const auto started = std::chrono::steady_clock::now();
    const auto result = load("/hung-image", 1500ms);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(result.outcome == Outcome::finished || result.outcome == Outcome::timedOut) << result.error;
    EXPECT_LT(took, 40s);  // the image would come after 60 s
    // The document itself is there, as far as it got.
    EXPECT_EQ(view->evaluateToString("document.body.textContent", 10s, {}), "Waiting");
}

TEST_F(ChromiumWebViewTest, DocumentThatNeverArrivesFailsAtTimeout) {
    load("/page");
    // A load that waited for the document (it comes after 60 s) would end finished.
    const auto result = load("/hung-headers", 1000ms);
    EXPECT_EQ(result, (NavigationResult{Outcome::failedBeforeCommit, "net::ERR_TIMED_OUT", std::nullopt}));
    EXPECT_EQ(load("/page").outcome, Outcome::finished);
}

TEST_F(ChromiumWebViewTest, RedirectsEndAtTheirTarget) {
    ASSERT_EQ(load("/redirect").outcome, Outcome::finished);
    EXPECT_EQ(view->report().documentURL, url("http://site.example/page"));
    ASSERT_EQ(load("/redirect-other").outcome, Outcome::finished);
    EXPECT_EQ(view->report().documentURL, url("http://other.example/page"));
    const auto hosts = site->hosts();
    EXPECT_NE(std::find(hosts.begin(), hosts.end(), "other.example/page"), hosts.end());
}

TEST_F(ChromiumWebViewTest, UserAgentReachesServerAndPage) {
    ASSERT_EQ(load("/agent").outcome, Outcome::finished);
    const auto agents = site->userAgents();
    ASSERT_FALSE(agents.empty());
    EXPECT_EQ(agents.back(), testAgent);
    EXPECT_EQ(view->evaluateToString("navigator.userAgent", 10s, {}), testAgent);
}

TEST_F(ChromiumWebViewTest, LoadsBypassTheCache) {
    const int before = site->countedHits();
    ASSERT_EQ(load("/counted").outcome, Outcome::finished);
    ASSERT_EQ(load("/counted").outcome, Outcome::finished);
    EXPECT_EQ(site->countedHits(), before + 2);
}

TEST_F(ChromiumWebViewTest, EvaluateToStringKeepsOnlyStrings) {
    ASSERT_EQ(load("/page").outcome, Outcome::finished);
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"'text'", "text"},
        {"''", ""},
        {"JSON.stringify({a: 'ü 日本'})", "{\"a\":\"ü 日本\"}"},
        {"new Promise(resolve => setTimeout(() => resolve('later'), 50))", "later"},
        {"42", std::nullopt},
        {"null", std::nullopt},
        {"undefined", std::nullopt},
        {"({text: 'x'})", std::nullopt},
        {"document.body", std::nullopt},
    };
    for (const auto& [expression, expected] : cases)
        EXPECT_EQ(view->evaluateToString(expression, 10s, {}), expected) << expression;
}

TEST_F(ChromiumWebViewTest, ScriptErrorsAreReported) {
    ASSERT_EQ(load("/page").outcome, Outcome::finished);
    const std::vector<std::pair<std::string, std::string>> expressions = {
        {"(() => { throw new Error('boom'); })()", "Error: boom"},
        {"Promise.reject(new TypeError('rejected'))", "TypeError: rejected"},
        {"(() => { throw 'plain'; })()", "plain"},
        {"(", "SyntaxError"},
    };
    for (const auto& [expression, text] : expressions) {
        try {
            view->evaluateToString(expression, 10s, {});
            ADD_FAILURE() << expression << " did not fail";
        } catch (const AppError& error) {
            EXPECT_NE(error.message.find(text), std::string::npos) << error.message;
        }
    }
    try {
        view->callAsyncFunction("await new Promise(r => setTimeout(r, 20)); throw new Error('late');", 10s, {});
        ADD_FAILURE() << "the async function did not fail";
    } catch (const AppError& error) {
        EXPECT_NE(error.message.find("Error: late"), std::string::npos) << error.message;
    }
}

TEST_F(ChromiumWebViewTest, AsyncFunctionIsAwaited) {
    ASSERT_EQ(load("/page").outcome, Outcome::finished);
    view->callAsyncFunction(
        "await new Promise(r => setTimeout(r, 200));\nwindow.finished = 'yes';\n"
        "return document.body  // a value that cannot be serialised is not an error",
        10s, {});
    EXPECT_EQ(view->evaluateToString("window.finished", 10s, {}), "yes");
}

TEST_F(ChromiumWebViewTest, SnapshotsAreAtDeviceScale) {
    ASSERT_EQ(load("/short").outcome, Outcome::finished);
    view->setViewportSize(1280, 900, {});
    auto small = Bitmap::fromPNG(view->snapshotPNG(0, 0, 1280, 900, 60s, {}));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 2560);
    EXPECT_EQ(small->height, 1800);

    ASSERT_EQ(load("/tall").outcome, Outcome::finished);
    view->setViewportSize(1280, 12000, {});
    EXPECT_EQ(view->evaluateToString("String(innerHeight)", 10s, {}), "12000");
    auto tall = Bitmap::fromPNG(view->snapshotPNG(0, 0, 1280, 12000, 60s, {}));
    view->setViewportSize(1280, 900, {});
    ASSERT_TRUE(tall);
    ASSERT_EQ(tall->width, 2560);
    ASSERT_EQ(tall->height, 24000);
    const auto pixel = [&](int x, int y) {
        const auto* p = &tall->pixels[(static_cast<std::size_t>(y) * tall->width + x) * 3];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // Painted all the way down: red at the top, blue at the bottom, never blank.
    const auto top = pixel(100, 2), bottom = pixel(2000, 23997);
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[2], 60);
    EXPECT_LT(bottom[0], 60);
    EXPECT_GT(bottom[2], 200);
    EXPECT_LT(bottom[1], 60);
}

TEST_F(ChromiumWebViewTest, NewerLoadSupersedesPendingOne) {
    ASSERT_EQ(load("/page").outcome, Outcome::finished);
    const auto hungRequests = [] {
        const auto hosts = site->hosts();
        return std::count(hosts.begin(), hosts.end(), "site.example/hung-headers");
    };
    const auto before = hungRequests();
    auto older = std::async(std::launch::async, [] { return load("/hung-headers", 20s); });
    // The older load is pending once its request has reached the server.
    for (const auto until = std::chrono::steady_clock::now() + 20s;
         hungRequests() == before && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    const auto newer = load("/redirect");
    // Left to its time-out, the older load would return timedOut instead of failing.
    try {
        older.get();
        ADD_FAILURE() << "the older load was not superseded";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message, "Superseded");
    }
    EXPECT_EQ(newer.outcome, Outcome::finished);
    EXPECT_EQ(view->report().documentURL, url("http://site.example/page"));
}

TEST_F(ChromiumWebViewTest, StopEndsWaitsPromptly) {
    const auto expectCancelledSoon = [](auto wait) {
        std::stop_source stop;
        std::jthread stopper([&] {
            std::this_thread::sleep_for(300ms);
            stop.request_stop();
        });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_THROW(wait(stop.get_token()), CancellationError);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);  // each would wait 120 s
    };
    expectCancelledSoon([](std::stop_token stop) {
        view->load(url("http://site.example/hung-headers"), 120s, stop);
    });
    ASSERT_EQ(load("/page").outcome, Outcome::finished);
    expectCancelledSoon([](std::stop_token stop) {
        view->callAsyncFunction("await new Promise(r => setTimeout(r, 120000));", 150s, stop);
    });
    expectCancelledSoon([](std::stop_token stop) {
        view->evaluateToString("new Promise(r => setTimeout(() => r('x'), 120000))", 150s, stop);
    });
    EXPECT_EQ(load("/page").outcome, Outcome::finished);
}

TEST_F(ChromiumWebViewTest, EndlessScriptCostsOnlyItsOwnPage) {
    ASSERT_EQ(load("/page").outcome, Outcome::finished);
    const auto started = std::chrono::steady_clock::now();
    auto looping = std::async(std::launch::async, [] { return load("/loop", 3s); });
    // The page opens in a fresh renderer, which a loaded machine may take a while to start,
    // and a spare renderer may start beside it: the stuck one is the one that used the most
    // processor time while the load ran.
    std::map<pid_t, double> used;
    for (int i = 0; i < 5 && looping.wait_for(0s) != std::future_status::ready; ++i)
        for (const auto& [pid, seconds] : rendererUse(view->browserPID())) used[pid] += seconds;
    const auto busiest = std::max_element(used.begin(), used.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    ASSERT_NE(busiest, used.end()) << "no renderer ran";
    const auto [stuck, share] = *busiest;
    // An idle renderer uses next to nothing; a spinning one gets what a loaded machine spares,
    // which was a tenth of a processor with every core busy.
    EXPECT_GT(share, 0.03) << "the endless script is not running";
    EXPECT_THROW(looping.get(), PageUnresponsiveError);
    // The 3 s load, the 3 s probe and a fresh page; a wait on the loop itself would never end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 120s);
    // The stuck renderer is ended, not left spinning, and a fresh page works at once.
    // Its process ends a moment after its context is disposed of.
    const auto ended = [&, stuck = stuck] {
        const auto members = groupMembers(view->browserPID());
        return std::find(members.begin(), members.end(), stuck) == members.end();
    };
    for (const auto until = std::chrono::steady_clock::now() + 20s; !ended() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(ended()) << "renderer " << stuck << " still runs";
    EXPECT_EQ(load("/page").outcome, Outcome::finished);
    EXPECT_EQ(view->evaluateToString("document.title", 10s, {}), "Fixture");
}

TEST_F(ChromiumWebViewTest, BrowserThatStopsAnsweringIsStartedAgain) {
    ASSERT_EQ(load("/page").outcome, Outcome::finished);
    const pid_t stuck = view->browserPID();
    const auto profile = view->profileFolder();
    ASSERT_EQ(kill(stuck, SIGSTOP), 0);
    EXPECT_THROW(view->evaluateToString("document.title", 1s, {}), PageUnresponsiveError);
    EXPECT_NE(view->browserPID(), stuck);
    EXPECT_EQ(groupMembers(stuck), std::vector<pid_t>{}) << "processes of the stuck browser remain";
    EXPECT_FALSE(std::filesystem::exists(profile)) << profile;
    EXPECT_EQ(load("/page").outcome, Outcome::finished);
    EXPECT_EQ(view->evaluateToString("document.title", 10s, {}), "Fixture");
}

TEST_F(ChromiumWebViewTest, EveryLoadStartsInAnEmptyContext) {
    ASSERT_EQ(load("/page").outcome, Outcome::finished);
    view->evaluateToString("localStorage.setItem('visited', 'yes'); document.cookie = 'seen=1'; ''", 10s, {});
    ASSERT_EQ(view->evaluateToString("localStorage.getItem('visited') + ' ' + document.cookie", 10s, {}), "yes seen=1");
    ASSERT_EQ(load("/page").outcome, Outcome::finished);
    EXPECT_EQ(view->evaluateToString("String(localStorage.getItem('visited')) + ' [' + document.cookie + ']'", 10s, {}),
              "null []");
}

/// Two views that are pages of one browser.
struct SharedBrowser {
    explicit SharedBrowser(const WebViewOptions& options)
        : browser(std::make_shared<ChromiumBrowser>(options, std::stop_token{})), first(browser, options),
          second(browser, options) {}
    std::shared_ptr<ChromiumBrowser> browser;
    ChromiumWebView first, second;
};

WebViewOptions sharedOptions(int port) {
    WebViewOptions options;
    options.userAgent = testAgent;
    options.hostResolverRules = "MAP site.example 127.0.0.1:" + std::to_string(port) + ", MAP * ^NOTFOUND";
    return options;
}

TEST_F(ChromiumWebViewTest, StuckPageOfASharedBrowserCostsOnlyItself) {
    SharedBrowser shared(sharedOptions(site->port()));
    const pid_t browser = shared.browser->pid();
    auto looping = std::async(std::launch::async, [&] {
        return shared.first.load(url("http://site.example/loop"), 3s, {});
    });
    // The other page loads and answers while the first one spins.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(shared.second.load(url("http://site.example/page"), 10s, {}).outcome, Outcome::finished);
        EXPECT_EQ(shared.second.evaluateToString("document.title", 10s, {}), "Fixture");
    }
    EXPECT_THROW(looping.get(), PageUnresponsiveError);
    EXPECT_EQ(shared.browser->pid(), browser) << "the whole browser was replaced for one stuck page";
    EXPECT_EQ(shared.second.evaluateToString("document.title", 10s, {}), "Fixture");
    EXPECT_EQ(shared.first.load(url("http://site.example/page"), 10s, {}).outcome, Outcome::finished);
}

TEST_F(ChromiumWebViewTest, SharedBrowserThatStopsAnsweringIsReplacedForEveryPage) {
    SharedBrowser shared(sharedOptions(site->port()));
    ASSERT_EQ(shared.first.load(url("http://site.example/page"), 10s, {}).outcome, Outcome::finished);
    ASSERT_EQ(shared.second.load(url("http://site.example/page"), 10s, {}).outcome, Outcome::finished);
    const pid_t stuck = shared.browser->pid();
    ASSERT_EQ(kill(stuck, SIGSTOP), 0);
    EXPECT_THROW(shared.first.evaluateToString("document.title", 1s, {}), PageUnresponsiveError);
    EXPECT_NE(shared.browser->pid(), stuck);
    EXPECT_EQ(groupMembers(stuck), std::vector<pid_t>{}) << "processes of the stuck browser remain";
    // The other page went with the old browser; it says so, and its next load works.
    EXPECT_THROW(shared.second.evaluateToString("document.title", 10s, {}), BrowserLostError);
    ASSERT_EQ(shared.second.load(url("http://site.example/page"), 10s, {}).outcome, Outcome::finished);
    EXPECT_EQ(shared.second.evaluateToString("document.title", 10s, {}), "Fixture");
    ASSERT_EQ(shared.first.load(url("http://site.example/page"), 10s, {}).outcome, Outcome::finished);
}

TEST(ChromiumWebViewStartTest, MissingBrowserIsAnError) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no-such-browser-mossferry", "Couldn't start the browser: no-such-browser-mossferry was not found on PATH."},
        {"/nonexistent/chromium", "Couldn't start the browser: /nonexistent/chromium was not found."},
    };
    for (const auto& [executable, message] : cases) {
        WebViewOptions options;
        options.executable = executable;
        try {
            ChromiumWebView view(options, {});
            ADD_FAILURE() << executable << " started";
        } catch (const AppError& error) {
            EXPECT_EQ(error.message, message);
        }
    }
}

/// A stand-in browser: a script that writes its arguments to `arguments` and its process id
/// to `pid`, then runs `body`.
std::filesystem::path fakeBrowser(const test::TempDir& dir, const std::string& body) {
    const auto script = dir.path() / "fake-browser";
    test::writeFile(script, "#!/bin/sh\necho $$ > '" + (dir.path() / "pid").string() + "'\necho \"$@\" > '" +
                                (dir.path() / "arguments").string() + "'\n" + body + "\n");
    chmod(script.c_str(), 0755);
    return script;
}

/// The profile folder a fake browser was given.
std::filesystem::path profileOf(const test::TempDir& dir) {
    const auto arguments = test::readFile(dir.path() / "arguments");
    const std::string flag = "--user-data-dir=";
    const auto start = arguments.find(flag);
    if (start == std::string::npos) return {};
    const auto end = arguments.find(' ', start);
    return arguments.substr(start + flag.size(), end == std::string::npos ? end : end - start - flag.size());
}

TEST(ChromiumWebViewStartTest, BrowserThatQuitsAtOnceIsAnErrorAndLeavesNothing) {
    test::TempDir dir;
    WebViewOptions options;
    options.executable = fakeBrowser(dir, "exit 3").string();
    try {
        ChromiumWebView view(options, {});
        ADD_FAILURE() << "the browser started";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message.rfind("Couldn't start the browser: ", 0), 0u) << error.message;
    }
    const auto profile = profileOf(dir);
    ASSERT_FALSE(profile.empty());
    expectNothingLeft(std::stoi(test::readFile(dir.path() / "pid")), profile);
}

TEST(ChromiumWebViewStartTest, StopDuringStartEndsEvenAStubbornBrowser) {
    test::TempDir dir;
    WebViewOptions options;
    // Ignores SIGTERM and never answers; its helper shares its process group.
    options.executable = fakeBrowser(dir, "trap '' TERM\nsleep 60 &\nwait").string();
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(ChromiumWebView(options, stop.get_token()), CancellationError);
    // About 3 s: the stop, then 0.5 s and 2 s of grace before the kill. A start that missed
    // the stop would wait its 30 s and fail with a start error instead.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 25s);
    const auto profile = profileOf(dir);
    ASSERT_FALSE(profile.empty());
    expectNothingLeft(std::stoi(test::readFile(dir.path() / "pid")), profile);
}

TEST(ChromiumWebViewStartTest, ClosingLeavesNothingBehind) {
    pid_t browser;
    std::filesystem::path profile;
    {
        ChromiumWebView view(WebViewOptions{}, std::stop_token{});
        browser = view.browserPID();
        profile = view.profileFolder();
        EXPECT_TRUE(std::filesystem::is_directory(profile));
        EXPECT_EQ(test::browserChildren(), std::vector<pid_t>{browser});
        EXPECT_EQ(view.evaluateToString("location.href", 10s, {}), "about:blank");
    }
    expectNothingLeft(browser, profile);
}

TEST(ChromiumWebViewStartTest, AKilledBrowserLeavesNoTemporaryFolderBehind) {
    pid_t browser;
    std::filesystem::path profile, singleton;
    {
        ChromiumWebView view(WebViewOptions{}, std::stop_token{});
        browser = view.browserPID();
        profile = view.profileFolder();
        EXPECT_EQ(view.evaluateToString("location.href", 10s, {}), "about:blank");
        // What the browser keeps in its temporary folder ("org.chromium.Chromium.*") is inside
        // the profile, so it goes with it.
        std::error_code error;
        singleton = std::filesystem::read_symlink(profile / "SingletonSocket", error).parent_path();
        ASSERT_FALSE(error) << error.message();
        EXPECT_EQ(singleton.parent_path(), profile / "tmp");
        EXPECT_TRUE(singleton.filename().string().starts_with("org.chromium.Chromium.")) << singleton;
        ASSERT_EQ(kill(browser, SIGKILL), 0);
    }
    expectNothingLeft(browser, profile);
    EXPECT_FALSE(std::filesystem::exists(singleton)) << singleton;
}

/// A process id that no process has any more: a child's, once reaped.
pid_t endedProcessID() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

TEST(ChromiumWebViewStartTest, StartingRemovesProfileFoldersOnlyOfEndedRuns) {
    const auto temp = std::filesystem::temp_directory_path();
    const std::string prefix = "mossferry-chromium-";
    const std::string ended = std::to_string(endedProcessID());
    const std::vector<std::pair<std::string, bool>> folders = {
        {prefix + ended + "-T3stAa", true},                       // its owner is gone
        {prefix + std::to_string(getppid()) + "-T3stAb", false},  // its owner still runs
        {prefix + std::to_string(getpid()) + "-T3stAc", false},   // so does this one's
        {prefix + ended + "-T3st", false},                        // not a name this program gives
        {prefix + "T3stAd", false},
    };
    for (const auto& [name, removed] : folders) {
        std::filesystem::create_directories(temp / name / "Default");
        test::writeFile(temp / name / "Default" / "Preferences", "{}");
    }
    test::TempDir dir;
    WebViewOptions options;
    options.executable = fakeBrowser(dir, "exit 3").string();
    EXPECT_THROW(ChromiumWebView(options, {}), AppError);
    for (const auto& [name, removed] : folders) {
        EXPECT_EQ(std::filesystem::exists(temp / name), !removed) << name;
        std::filesystem::remove_all(temp / name);
    }
    // This run's own folder carries its process id, for the next run to judge.
    EXPECT_EQ(profileOf(dir).filename().string().rfind(prefix + std::to_string(getpid()) + "-", 0), 0u)
        << profileOf(dir);
}

}  // namespace
}  // namespace mossferry
