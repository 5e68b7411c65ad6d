#include "platform/ChromiumWebView.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "core/common/Settings.h"

namespace mossferry {

namespace {

using namespace std::chrono_literals;

/// Generous limits for calls that normally answer at once, so that a hung browser never
/// blocks a caller forever.
constexpr auto startLimit = 30s;
constexpr auto scriptLimit = 180s;
constexpr auto snapshotLimit = 180s;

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
    : options_(options) {
    const auto executable = locateBrowser(options.executable);
    process_ = std::make_unique<ChromiumProcess>(executable, browserArguments(options));
    pipe_ = std::make_unique<DevToolsPipe>(
        process_->takeCommandWriter(), process_->takeMessageReader(),
        [this](const JSONValue& message) { handleEvent(message); },
        [this] {
            std::lock_guard lock(mutex_);
            events_.browserGone = true;
            changed_.notify_all();
        });
    try {
        openPage(stop);
    } catch (const CancellationError&) {
        close(false);
        throw;
    } catch (const Error& error) {
        close(true);
        throw AppError("Couldn't start the browser: " + error.description());
    }
}

ChromiumWebView::~ChromiumWebView() { close(true); }

void ChromiumWebView::openPage(std::stop_token stop) {
    const auto browserCall = [&](std::string_view method, JSONValue params) {
        return pipe_->call(method, std::move(params), "", stop, startLimit);
    };
    const auto context = browserCall("Target.createBrowserContext", JSONValue::Object{});
    const auto target = browserCall(
        "Target.createTarget", JSONValue::object({{"url", "about:blank"},
                                                  {"browserContextId", context["browserContextId"]}}));
    const auto attached = browserCall(
        "Target.attachToTarget", JSONValue::object({{"targetId", target["targetId"]}, {"flatten", true}}));
    {
        std::lock_guard lock(mutex_);
        targetID_ = stringOr(target["targetId"], "");
        sessionID_ = stringOr(attached["sessionId"], "");
    }
    if (sessionID_.empty()) throw AppError("it opened no page.");
    call("Page.enable", JSONValue::Object{}, stop, startLimit);
    call("Page.setLifecycleEventsEnabled", JSONValue::object({{"enabled", true}}), stop, startLimit);
    call("Runtime.enable", JSONValue::Object{}, stop, startLimit);
    call("Network.enable", JSONValue::Object{}, stop, startLimit);
    call("Network.setCacheDisabled", JSONValue::object({{"cacheDisabled", true}}), stop, startLimit);
    call("Emulation.setUserAgentOverride", JSONValue::object({{"userAgent", options_.userAgent}}), stop,
         startLimit);
    sendDeviceMetrics(options_.width, options_.height, stop);
}

void ChromiumWebView::close(bool politely) noexcept {
    bool answered = false;
    if (politely && pipe_ && pipe_->isOpen()) {
        try {
            pipe_->call("Browser.close", JSONValue::Object{}, "", {}, 3s);
            answered = true;
        } catch (...) {
            // A browser that does not answer is ended by its process id below.
        }
    }
    pipe_.reset();
    if (process_) process_->terminate(answered ? 5s : 500ms);
}

JSONValue ChromiumWebView::call(std::string_view method, JSONValue params, std::stop_token stop,
                                std::chrono::milliseconds timeout) {
    return pipe_->call(method, std::move(params), sessionID_, stop, timeout);
}

void ChromiumWebView::sendDeviceMetrics(int width, int height, std::stop_token stop) {
    call("Emulation.setDeviceMetricsOverride",
         JSONValue::object({{"width", width},
                            {"height", height},
                            {"deviceScaleFactor", options_.deviceScaleFactor},
                            {"mobile", false}}),
         stop, startLimit);
}

void ChromiumWebView::setViewportSize(int width, int height, std::stop_token stop) {
    sendDeviceMetrics(width, height, stop);
}

void ChromiumWebView::handleEvent(const JSONValue& message) {
    const std::string method = stringOr(message["method"], "");
    const JSONValue& params = message["params"];
    std::lock_guard lock(mutex_);
    if (stringOr(message["sessionId"], "") != sessionID_ || sessionID_.empty()) return;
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
            return end({NavigationResult::Outcome::failed, failed->second});
        if (events_.loaded.count(*loader) || events_.stopped.count(*loader)) return end({});
        return State::waiting;
    }
    /// Set once `check` returned `ended`.
    NavigationResult result;
    /// Whether the browser answered the navigation, i.e. the document arrived.
    bool committed() const { return events_.navigateReply.has_value(); }

private:
    static NavigationResult failedBeforeCommit(std::string error) {
        if (error.empty()) error = "net::ERR_FAILED";
        return {NavigationResult::Outcome::failedBeforeCommit, std::move(error)};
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
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = ++events_.generation;
        events_.navigateReply.reset();
        events_.loaded.clear();
        events_.stopped.clear();
        events_.failed.clear();
        changed_.notify_all();  // an older load waiting now ends as superseded
    }
    pipe_->send("Page.navigate", JSONValue::object({{"url", url.absoluteString()}}), sessionID_,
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
    lock.unlock();
    // Neither a cancelled load nor one whose document never came may keep loading.
    if (stop.stop_requested()) {
        stopLoading();
        throw CancellationError();
    }
    if (committed) return {NavigationResult::Outcome::timedOut, ""};
    stopLoading();
    return {NavigationResult::Outcome::failedBeforeCommit, "net::ERR_TIMED_OUT"};
}

JSONValue ChromiumWebView::evaluate(std::string_view expression, std::stop_token stop) {
    const auto result = call("Runtime.evaluate",
                             JSONValue::object({{"expression", expression},
                                                {"awaitPromise", true},
                                                {"returnByValue", true}}),
                             stop, scriptLimit);
    if (const auto* details = result.find("exceptionDetails")) throw AppError(exceptionText(*details));
    return result["result"];
}

void ChromiumWebView::callAsyncFunction(std::string_view functionBody, std::stop_token stop) {
    // The function's value is not wanted; dropping it spares the browser serialising it.
    evaluate("(async () => {\n" + std::string(functionBody) + "\n})().then(() => undefined)", stop);
}

std::optional<std::string> ChromiumWebView::evaluateToString(std::string_view expression,
                                                             std::stop_token stop) {
    const auto value = evaluate(expression, stop);
    if (const auto* text = value["value"].string(); text && stringOr(value["type"], "") == "string")
        return *text;
    return std::nullopt;
}

std::optional<URL> ChromiumWebView::currentURL(std::stop_token stop) {
    const auto history = call("Page.getNavigationHistory", JSONValue::Object{}, stop, startLimit);
    const auto index = history["currentIndex"].integer();
    if (!index) return std::nullopt;
    const auto* url = history["entries"][*index]["url"].string();
    if (!url || url->empty()) return std::nullopt;
    return URL::parse(*url);
}

void ChromiumWebView::stopLoading() {
    try {
        if (pipe_ && pipe_->isOpen())
            pipe_->send("Page.stopLoading", JSONValue::Object{}, sessionID_, [](std::optional<JSONValue>) {});
    } catch (...) {
        // The browser has gone: nothing loads any more.
    }
}

std::string ChromiumWebView::snapshotPNG(int x, int y, int width, int height, std::stop_token stop) {
    const auto clip = JSONValue::object(
        {{"x", x}, {"y", y}, {"width", width}, {"height", height}, {"scale", 1}});
    const auto result = call("Page.captureScreenshot",
                             JSONValue::object({{"format", "png"},
                                                {"clip", clip},
                                                {"captureBeyondViewport", true},
                                                {"fromSurface", true},
                                                // Faster encoding; the PNG is decoded at once anyway.
                                                {"optimizeForSpeed", true}}),
                             stop, snapshotLimit);
    const auto* data = result["data"].string();
    if (!data || data->empty()) throw AppError("The browser took no snapshot.");
    return decodeBase64(*data);
}

}  // namespace mossferry
