#include "platform/ChromiumWebView.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "core/common/Settings.h"

namespace mossferry {

namespace {

using namespace std::chrono_literals;

/// Starting the browser and opening its first page.
constexpr auto startLimit = 30s;
/// Calls that normally answer at once (the viewport, the address, opening a fresh page).
constexpr auto quickLimit = 10s;
/// A trivial script in a page that should be idle: longer means its renderer is stuck.
constexpr auto probeLimit = 3s;
/// Closing a stuck page's target and context; longer means the browser itself is stuck.
constexpr auto closeLimit = 5s;

const std::vector<std::string> quietFlags = {
    "--headless=new", "--remote-debugging-pipe", "--no-first-run", "--no-default-browser-check",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-default-apps", "--disable-extensions", "--disable-domain-reliability",
    "--disable-client-side-phishing-detection", "--disable-breakpad", "--disable-quic",
    // Without it the crash handler starts in a session of its own, outside the browser's group.
    "--disable-crash-reporter", "--metrics-recording-only", "--mute-audio", "--autoplay-policy=user-gesture-required",
    "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication,"
    "CertificateTransparencyComponentUpdater",
    // Overlay scrollbars take no width, as on the platform the pages were designed for.
    "--hide-scrollbars",
    // The throw-away profile needs no keyring; asking the desktop's one would prompt the user.
    "--password-store=basic"};

std::vector<std::string> browserArguments(const WebViewOptions& options) {
    auto arguments = quietFlags;
    // The sandbox cannot start as root; any other user keeps it.
    if (geteuid() == 0) arguments.push_back("--no-sandbox");
    if (!options.hostResolverRules.empty())
        arguments.push_back("--host-resolver-rules=" + options.hostResolverRules);
    arguments.push_back("about:blank");
    return arguments;
}

std::filesystem::path locateBrowser(const std::string& configured) {
    const std::string name = configured.empty() ? Settings::chromium : configured;
    if (auto found = ChromiumProcess::findExecutable(name)) return *found;
    if (name.find('/') != std::string::npos)
        throw AppError("Couldn't start the browser: " + name + " was not found.");
    throw AppError("Couldn't start the browser: " + name + " was not found on PATH.");
}

std::string stringOr(const JSONValue& value, std::string_view fallback) {
    const std::string* text = value.string();
    return text ? *text : std::string(fallback);
}

/// The first line of the thrown value's description ("Error: boom"), else the summary text.
std::string exceptionText(const JSONValue& details) {
    std::string text = stringOr(details["exception"]["description"], "");
    if (text.empty()) {
        const JSONValue& value = details["exception"]["value"];
        if (const std::string* thrown = value.string()) text = *thrown;
        else text = value.isNull() ? stringOr(details["text"], "") : value.encoded();
    }
    if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
    return text.empty() ? "The page's script failed." : text;
}

std::string decodeBase64(const std::string& text) {
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0 || text.size() % 4 != 0) throw AppError("The browser's snapshot is not valid base64.");
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it) ++padding;
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

}  // namespace

ChromiumWebView::ChromiumWebView(const WebViewOptions& options, std::stop_token stop)
    : options_(options), executable_(locateBrowser(options.executable)) {
    launch(stop);
}

ChromiumWebView::~ChromiumWebView() { close(true); }

pid_t ChromiumWebView::browserPID() const { return process_ ? process_->pid() : -1; }

std::filesystem::path ChromiumWebView::profileFolder() const {
    return process_ ? process_->profileFolder() : std::filesystem::path();
}

void ChromiumWebView::launch(std::stop_token stop) {
    process_ = std::make_unique<ChromiumProcess>(executable_, browserArguments(options_));
    std::uint64_t browser;
    {
        std::lock_guard lock(mutex_);
        browser = ++browserGeneration_;
    }
    resetEvents();
    auto pipe = std::make_shared<DevToolsPipe>(
        process_->takeCommandWriter(), process_->takeMessageReader(),
        [this, browser](const JSONValue& message, DevToolsPipe& from) { handleEvent(message, from, browser); },
        [this, browser] {
            std::lock_guard lock(mutex_);
            if (browserGeneration_ != browser) return;
            events_.browserGone = true;
            changed_.notify_all();
        });
    {
        std::lock_guard lock(mutex_);
        pipe_ = std::move(pipe);
    }
    try {
        openPage(startLimit, stop);
    } catch (const CancellationError&) {
        close(false);
        throw;
    } catch (const Error& error) {
        close(true);
        throw AppError("Couldn't start the browser: " + error.description());
    }
}

void ChromiumWebView::openPage(std::chrono::milliseconds limit, std::stop_token stop) {
    std::shared_ptr<DevToolsPipe> pipe;
    {
        std::lock_guard lock(mutex_);
        pipe = pipe_;
    }
    if (!pipe) throw AppError("The browser has quit.");
    const auto browserCall = [&](std::string_view method, JSONValue params) {
        return pipe->call(method, std::move(params), "", stop, limit);
    };
    const auto context = browserCall("Target.createBrowserContext", JSONValue::Object{});
    const auto target = browserCall(
        "Target.createTarget", JSONValue::object({{"url", "about:blank"},
                                                  {"browserContextId", context["browserContextId"]}}));
    const auto attached = browserCall(
        "Target.attachToTarget", JSONValue::object({{"targetId", target["targetId"]}, {"flatten", true}}));
    const std::string session = stringOr(attached["sessionId"], "");
    {
        std::lock_guard lock(mutex_);
        contextID_ = stringOr(context["browserContextId"], "");
        targetID_ = stringOr(target["targetId"], "");
        sessionID_ = session;
    }
    if (session.empty()) throw AppError("it opened no page.");
    const auto pageCall = [&](std::string_view method, JSONValue params) {
        pipe->call(method, std::move(params), session, stop, limit);
    };
    pageCall("Page.enable", JSONValue::Object{});
    pageCall("Page.setLifecycleEventsEnabled", JSONValue::object({{"enabled", true}}));
    pageCall("Runtime.enable", JSONValue::Object{});
    pageCall("Network.enable", JSONValue::Object{});
    pageCall("Network.setCacheDisabled", JSONValue::object({{"cacheDisabled", true}}));
    pageCall("Emulation.setUserAgentOverride", JSONValue::object({{"userAgent", options_.userAgent}}));
    pageCall("Emulation.setDeviceMetricsOverride",
             JSONValue::object({{"width", options_.width},
                                {"height", options_.height},
                                {"deviceScaleFactor", options_.deviceScaleFactor},
                                {"mobile", false}}));
}

void ChromiumWebView::close(bool politely) noexcept {
    std::shared_ptr<DevToolsPipe> pipe;
    {
        std::lock_guard lock(mutex_);
        pipe = std::move(pipe_);
        ++browserGeneration_;  // the closing pipe's last events are not this browser's news
    }
    bool answered = false;
    if (politely && pipe && pipe->isOpen()) {
        try {
            pipe->call("Browser.close", JSONValue::Object{}, "", {}, 3s);
            answered = true;
        } catch (...) {
            // A browser that does not answer is ended by its process id below.
        }
    }
    pipe.reset();
    if (process_) process_->terminate(answered ? 5s : 500ms);
}

ChromiumWebView::Page ChromiumWebView::page(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (pipe_ && pipe_->isOpen()) return {pipe_, sessionID_};
    }
    // The browser quit (it crashed, or a restart failed): the next page gets a new one.
    close(false);
    launch(stop);
    std::lock_guard lock(mutex_);
    return {pipe_, sessionID_};
}

void ChromiumWebView::resetEvents() {
    std::lock_guard lock(mutex_);
    PageEvents fresh;
    fresh.generation = events_.generation + 1;
    events_ = std::move(fresh);
    changed_.notify_all();
}

bool ChromiumWebView::closePage() noexcept {
    std::shared_ptr<DevToolsPipe> pipe;
    std::string target, context;
    {
        std::lock_guard lock(mutex_);
        pipe = pipe_;
        target = targetID_;
        context = contextID_;
    }
    if (!pipe) return false;
    const auto browserCall = [&](std::string_view method, JSONValue params) {
        try {
            pipe->call(method, std::move(params), "", {}, closeLimit);
            return true;
        } catch (const DevToolsError&) {
            return true;  // answered: the target or context is gone already
        } catch (...) {
            return false;
        }
    };
    // Disposing of the context ends its renderer processes, the stuck one among them.
    return browserCall("Target.closeTarget", JSONValue::object({{"targetId", target}})) &&
           browserCall("Target.disposeBrowserContext", JSONValue::object({{"browserContextId", context}}));
}

void ChromiumWebView::replacePage(std::stop_token stop) {
    resetEvents();
    if (closePage()) {
        try {
            openPage(quickLimit, stop);
            return;
        } catch (const CancellationError&) {
            throw;
        } catch (const Error&) {
            // A browser that answers but opens no page is started again below.
        }
    }
    close(false);
    launch(stop);
}

void ChromiumWebView::abandonPage(std::stop_token stop) {
    replacePage(stop);
    throw PageUnresponsiveError();
}

bool ChromiumWebView::answers(bool page, std::stop_token stop) {
    const Page current = this->page(stop);
    try {
        if (page)
            current.pipe->call("Runtime.evaluate", JSONValue::object({{"expression", "0"}}), current.session,
                               stop, probeLimit);
        else
            current.pipe->call("Browser.getVersion", JSONValue::Object{}, "", stop, probeLimit);
        return true;
    } catch (const DevToolsTimeout&) {
        return false;
    } catch (const DevToolsError&) {
        return true;  // an error answer is still an answer
    }
}

JSONValue ChromiumWebView::call(std::string_view method, JSONValue params, std::chrono::milliseconds timeout,
                                std::stop_token stop) {
    const Page current = page(stop);
    try {
        return current.pipe->call(method, std::move(params), current.session, stop, timeout);
    } catch (const DevToolsTimeout&) {
        abandonPage(stop);
    }
}

void ChromiumWebView::sendDeviceMetrics(int width, int height, std::stop_token stop) {
    call("Emulation.setDeviceMetricsOverride",
         JSONValue::object({{"width", width},
                            {"height", height},
                            {"deviceScaleFactor", options_.deviceScaleFactor},
                            {"mobile", false}}),
         quickLimit, stop);
}

void ChromiumWebView::setViewportSize(int width, int height, std::stop_token stop) {
    sendDeviceMetrics(width, height, stop);
}

void ChromiumWebView::handleEvent(const JSONValue& message, DevToolsPipe& pipe, std::uint64_t browser) {
    const std::string method = stringOr(message["method"], "");
    if (method == "Page.javascriptDialogOpening") {
        // As a web view without a dialog handler does: alert is closed, confirm and prompt are
        // declined, and beforeunload lets the page go.
        const bool leave = stringOr(message["params"]["type"], "") == "beforeunload";
        try {
            pipe.send("Page.handleJavaScriptDialog", JSONValue::object({{"accept", leave}}),
                      stringOr(message["sessionId"], ""), [](std::optional<JSONValue>) {});
        } catch (const Error&) {
            // The browser has gone, and the dialog with it.
        }
        return;
    }
    std::lock_guard lock(mutex_);
    if (browser != browserGeneration_) return;
    if (stringOr(message["sessionId"], "") != sessionID_ || sessionID_.empty()) return;
    recordPageEvent(method, message["params"]);
}

void ChromiumWebView::recordPageEvent(const std::string& method, const JSONValue& params) {
    if (method == "Page.frameNavigated") {
        const JSONValue& frame = params["frame"];
        if (stringOr(frame["id"], "") != targetID_ || frame.find("parentId")) return;
        events_.committedLoader = stringOr(frame["loaderId"], "");
    } else if (method == "Page.lifecycleEvent") {
        if (stringOr(params["frameId"], "") != targetID_ || stringOr(params["name"], "") != "load") return;
        events_.loaded.insert(stringOr(params["loaderId"], ""));
    } else if (method == "Page.loadEventFired") {
        events_.loaded.insert(events_.committedLoader);
    } else if (method == "Page.frameStoppedLoading") {
        if (stringOr(params["frameId"], "") != targetID_) return;
        events_.stopped.insert(events_.committedLoader);
    } else if (method == "Network.loadingFailed") {
        if (stringOr(params["type"], "") != "Document") return;
        events_.failed[stringOr(params["requestId"], "")] = stringOr(params["errorText"], "net::ERR_FAILED");
    } else if (method == "Network.responseReceived") {
        // The main frame's document after its redirects (a redirect is no response of its own).
        if (stringOr(params["type"], "") != "Document" || stringOr(params["frameId"], "") != targetID_) return;
        if (const auto status = params["response"]["status"].number())
            events_.statuses[stringOr(params["loaderId"], "")] = static_cast<int>(*status);
    } else {
        return;
    }
    changed_.notify_all();
}

/// One load's view of the page's events: decides, under the view's lock, whether the load
/// has ended and how.
class ChromiumWebView::LoadWait {
public:
    enum class State { waiting, ended, superseded, browserGone };

    LoadWait(const PageEvents& events, std::uint64_t generation) : events_(events), generation_(generation) {}

    State check() {
        if (events_.generation != generation_) return State::superseded;
        if (events_.browserGone) return State::browserGone;
        if (!events_.navigateReply) return State::waiting;
        if (!*events_.navigateReply) return State::browserGone;
        const JSONValue& reply = **events_.navigateReply;
        if (const auto* error = reply.find("error")) return end(failedBeforeCommit(stringOr((*error)["message"], "")));
        const JSONValue& result = reply["result"];
        if (const auto* text = result["errorText"].string(); text && !text->empty())
            return end(failedBeforeCommit(*text));
        const auto* loader = result["loaderId"].string();
        if (!loader) return end({});  // a same-document navigation has nothing to load
        if (auto failed = events_.failed.find(*loader); failed != events_.failed.end())
            return end({NavigationResult::Outcome::failed, failed->second, std::nullopt});
        if (events_.loaded.count(*loader) || events_.stopped.count(*loader))
            return end({NavigationResult::Outcome::finished, "", status()});
        return State::waiting;
    }
    /// Set once `check` returned `ended`.
    NavigationResult result;
    /// Whether the browser answered the navigation, i.e. the document arrived.
    bool committed() const { return events_.navigateReply.has_value(); }
    /// The main document's HTTP status, once its response came.
    std::optional<int> status() const {
        if (!events_.navigateReply || !*events_.navigateReply) return std::nullopt;
        const auto* loader = (**events_.navigateReply)["result"]["loaderId"].string();
        if (!loader) return std::nullopt;
        const auto found = events_.statuses.find(*loader);
        if (found == events_.statuses.end()) return std::nullopt;
        return found->second;
    }

private:
    static NavigationResult failedBeforeCommit(std::string error) {
        if (error.empty()) error = "net::ERR_FAILED";
        return {NavigationResult::Outcome::failedBeforeCommit, std::move(error), std::nullopt};
    }
    State end(NavigationResult ended) {
        result = std::move(ended);
        return State::ended;
    }
    const PageEvents& events_;
    std::uint64_t generation_;
};

NavigationResult ChromiumWebView::load(const URL& url, std::chrono::milliseconds timeout,
                                       std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const Page current = page(stop);
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = ++events_.generation;
        events_.navigateReply.reset();
        events_.loaded.clear();
        events_.stopped.clear();
        events_.failed.clear();
        events_.statuses.clear();
        changed_.notify_all();  // an older load waiting now ends as superseded
    }
    current.pipe->send("Page.navigate", JSONValue::object({{"url", url.absoluteString()}}), current.session,
                       [this, generation](std::optional<JSONValue> reply) {
                           std::lock_guard lock(mutex_);
                           if (events_.generation != generation) return;
                           events_.navigateReply = std::move(reply);
                           changed_.notify_all();
                       });
    std::unique_lock lock(mutex_);
    LoadWait wait(events_, generation);
    auto state = LoadWait::State::waiting;
    changed_.wait_until(lock, stop, deadline, [&] { return (state = wait.check()) != LoadWait::State::waiting; });
    switch (state) {
        case LoadWait::State::ended: return wait.result;
        case LoadWait::State::superseded: throw AppError("Superseded");
        case LoadWait::State::browserGone: throw AppError("The browser has quit.");
        case LoadWait::State::waiting: break;
    }
    const bool committed = wait.committed();
    const auto status = wait.status();
    lock.unlock();
    // Neither a cancelled load nor one whose document never came may keep loading.
    if (stop.stop_requested()) {
        stopLoading();
        throw CancellationError();
    }
    // A load that never ends may be a renderer stuck in a script, or a browser that stopped
    // answering: then the page goes, whatever it loaded. While the document has not come, the
    // page's commands wait for it, so only the browser can be asked.
    if (!answers(committed, stop)) abandonPage(stop);
    if (committed) return {NavigationResult::Outcome::timedOut, "", status};
    stopLoading();
    return {NavigationResult::Outcome::failedBeforeCommit, "net::ERR_TIMED_OUT", std::nullopt};
}

JSONValue ChromiumWebView::evaluate(std::string_view expression, std::chrono::milliseconds timeout,
                                    std::stop_token stop) {
    const auto result = call("Runtime.evaluate",
                             JSONValue::object({{"expression", expression},
                                                {"awaitPromise", true},
                                                {"returnByValue", true}}),
                             timeout, stop);
    if (const auto* details = result.find("exceptionDetails")) throw AppError(exceptionText(*details));
    return result["result"];
}

void ChromiumWebView::callAsyncFunction(std::string_view functionBody, std::chrono::milliseconds timeout,
                                        std::stop_token stop) {
    // The function's value is not wanted; dropping it spares the browser serialising it.
    evaluate("(async () => {\n" + std::string(functionBody) + "\n})().then(() => undefined)", timeout, stop);
}

std::optional<std::string> ChromiumWebView::evaluateToString(std::string_view expression,
                                                             std::chrono::milliseconds timeout,
                                                             std::stop_token stop) {
    const auto value = evaluate(expression, timeout, stop);
    if (const auto* text = value["value"].string(); text && stringOr(value["type"], "") == "string")
        return *text;
    return std::nullopt;
}

std::optional<URL> ChromiumWebView::currentURL(std::stop_token stop) {
    const auto history = call("Page.getNavigationHistory", JSONValue::Object{}, quickLimit, stop);
    const auto index = history["currentIndex"].integer();
    if (!index) return std::nullopt;
    const auto* url = history["entries"][*index]["url"].string();
    if (!url || url->empty()) return std::nullopt;
    return URL::parse(*url);
}

void ChromiumWebView::stopLoading() {
    std::shared_ptr<DevToolsPipe> pipe;
    std::string session;
    {
        std::lock_guard lock(mutex_);
        pipe = pipe_;
        session = sessionID_;
    }
    try {
        if (pipe && pipe->isOpen())
            pipe->send("Page.stopLoading", JSONValue::Object{}, session, [](std::optional<JSONValue>) {});
    } catch (...) {
        // The browser has gone: nothing loads any more.
    }
}

std::string ChromiumWebView::snapshotPNG(int x, int y, int width, int height, std::chrono::milliseconds timeout,
                                         std::stop_token stop) {
    const auto clip = JSONValue::object(
        {{"x", x}, {"y", y}, {"width", width}, {"height", height}, {"scale", 1}});
    const auto result = call("Page.captureScreenshot",
                             JSONValue::object({{"format", "png"},
                                                {"clip", clip},
                                                {"captureBeyondViewport", true},
                                                {"fromSurface", true},
                                                // Faster encoding; the PNG is decoded at once anyway.
                                                {"optimizeForSpeed", true}}),
                             timeout, stop);
    const auto* data = result["data"].string();
    if (!data || data->empty()) throw AppError("The browser took no snapshot.");
    return decodeBase64(*data);
}

}  // namespace mossferry
