/*
 * Shows web pages in a shared Chromium, one page at a time for each view, and turns the browser's
 * stream of events into outcomes a caller can wait for. A load replaces the old page with a fresh
 * target, sends the navigation and sleeps on `changed_` until the recorded events decide how it
 * ended. Events arrive on the pipe's reader thread and are written to `events_` under `mutex_`;
 * the generation their handlers captured tells whether they still concern the current page.
 * `loadMutex_` keeps page openings one at a time and is taken before `mutex_`, which is released
 * before a blocking browser command. Scripts and snapshots go through `call`, which tells an
 * unresponsive page, a crashed one and a lost browser apart.
 */
#include "platform/ChromiumWebView.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace mossferry {

namespace {

using namespace std::chrono_literals;

/// Calls that normally answer at once (the viewport, opening a fresh page).
constexpr auto quickLimit = 10s;
/// A trivial script in a page that should be idle: longer means its renderer is stuck.
constexpr auto probeLimit = 3s;
/// Closing a stuck page's target and context; longer means the browser itself is stuck.
constexpr auto closeLimit = 5s;
/// How long after a load aborted the browser says why (a download began, the renderer crashed).
constexpr auto abortReasonLimit = 2s;

// A value that is not a string gives the fallback. An empty string is still a string and comes
// back empty, so callers that need a text test for that themselves.
std::string stringOr(const JSONValue& value, std::string_view fallback) {
    const std::string* text = value.string();
    return text ? *text : std::string(fallback);
}

/// The first line of the thrown value's description ("Error: boom"), else the summary text.
std::string exceptionText(const JSONValue& details) {
    std::string text = stringOr(details["exception"]["description"], "");
    if (text.empty()) {
        // A script may throw something that is no Error: a thrown string is shown as it is,
        // another value in its encoded form, and the summary is used when there is no value.
        const JSONValue& value = details["exception"]["value"];
        if (const std::string* thrown = value.string()) text = *thrown;
        else text = value.isNull() ? stringOr(details["text"], "") : value.encoded();
    }
    // An Error's description goes on with its stack trace: "Error: boom\n    at f" is cut to
    // "Error: boom".
    if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
    return text.empty() ? "The page's script failed." : text;
}

std::string decodeBase64(const std::string& text) {
    // Four characters decode to three bytes: 8 characters need 6, and the buffer gets 8 / 4 * 3 +
    // 3 = 9.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    // This check must come before the resize below, where a negative length would turn into a huge
    // size.
    if (length < 0 || text.size() % 4 != 0) throw AppError("The browser's snapshot is not valid base64.");
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t padding = 0;
    // "TQ==" decodes to 3 bytes, 2 of them padding, which leaves the single byte "M"; "TWE="
    // leaves 2 bytes. Base64 ends in two padding characters at most.
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it) ++padding;
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

}  // namespace

ChromiumWebView::ChromiumWebView(const WebViewOptions& options, std::stop_token stop)
    : ChromiumWebView(std::make_shared<ChromiumBrowser>(options, stop), options) {}

// Opens no page yet: a load does, or the first command that needs one. The size is kept apart from
// the options because `setViewportSize` changes it later.
ChromiumWebView::ChromiumWebView(std::shared_ptr<ChromiumBrowser> browser, const WebViewOptions& options)
    : browser_(std::move(browser)), options_(options), width_(options.width), height_(options.height) {}

// The session's event handlers hold `this`. `discard` has the browser forget the session, and that
// returns once none of these handlers runs, so it must be done before the members go.
ChromiumWebView::~ChromiumWebView() {
    resetEvents();
    std::optional<Page> page;
    {
        std::lock_guard lock(mutex_);
        // The page is taken out under the lock but closed outside it, because closing waits for
        // the browser and for the handlers, which themselves need `mutex_`.
        page = std::exchange(page_, std::nullopt);
    }
    discard(std::move(page), false);
}

pid_t ChromiumWebView::browserPID() const { return browser_->pid(); }

std::filesystem::path ChromiumWebView::profileFolder() const { return browser_->profileFolder(); }

// Starts an empty record under the next generation. After a step from 4 to 5, handlers made for 4
// drop what they receive, and a load still waiting on 4 is woken and finds itself superseded.
std::uint64_t ChromiumWebView::resetEvents() {
    std::lock_guard lock(mutex_);
    PageEvents fresh;
    fresh.generation = events_.generation + 1;
    events_ = std::move(fresh);
    changed_.notify_all();
    return events_.generation;
}

// The caller holds `loadMutex_` and passes the generation it has just begun. The page is stored in
// `page_` once it is fully configured; after a failure `page_` is untouched and whatever was
// opened is closed again.
void ChromiumWebView::openPage(std::uint64_t generation, std::stop_token stop) {
    const auto connection = browser_->connection(stop);
    // The ids start empty and are filled in one by one, so that after a failure `discard` closes
    // just what was created.
    Page opened{connection.pipe, connection.generation, "", "", ""};
    try {
        createTarget(opened, stop);
        // Handlers are in place before `configure` switches the events on, so the first ones are
        // not lost.
        listenTo(opened, generation);
        configure(opened, stop);
    } catch (const DevToolsTimeout&) {
        // No restart from within `discard`: the next line probes the browser anyway, and one probe
        // is enough.
        discard(std::move(opened), false);
        restartIfStuck(connection.generation);
        throw BrowserLostError();
    } catch (const DevToolsClosed&) {
        discard(std::move(opened), false);
        throw BrowserLostError();
    } catch (...) {
        discard(std::move(opened), false);
        throw;
    }
    std::lock_guard lock(mutex_);
    page_ = std::move(opened);
}

// Fills the caller's `page` step by step instead of returning a new one, so that the ids found so
// far survive an exception.
void ChromiumWebView::createTarget(Page& page, std::stop_token stop) {
    const auto browserCall = [&](std::string_view method, JSONValue params) {
        return page.pipe->call(method, std::move(params), "", stop, bound(quickLimit));
    };
    // A browser context has cookies and storage of its own, so nothing carries over from the page
    // before.
    page.context = stringOr(browserCall("Target.createBrowserContext", JSONValue::Object{})["browserContextId"], "");
    page.target = stringOr(
        browserCall("Target.createTarget",
                    JSONValue::object({{"url", "about:blank"}, {"browserContextId", page.context}}))["targetId"],
        "");
    // With `flatten`, the session's messages travel on the same pipe marked with a `sessionId`, by
    // which `ChromiumBrowser` finds the right handlers.
    page.session = stringOr(
        browserCall("Target.attachToTarget", JSONValue::object({{"targetId", page.target}, {"flatten", true}}))["sessionId"],
        "");
    // An empty session id addresses the browser itself, so page commands sent with it would go to
    // the wrong receiver.
    if (page.session.empty()) throw AppError("The browser opened no page.");
}

// Both handlers run on the reader thread while the browser holds its listeners' lock, and then
// take `mutex_`. Calling `listen` or `forget` with `mutex_` held would reverse that order and
// could deadlock.
void ChromiumWebView::listenTo(const Page& page, std::uint64_t generation) {
    browser_->listen(page.browser, page.session,
                     {[this, generation, target = page.target](const JSONValue& message, DevToolsPipe& pipe) {
                          handleEvent(message, pipe, generation, target);
                      },
                      [this, generation] {
                          std::lock_guard lock(mutex_);
                          // The page may have been replaced since; the loss of its browser must
                          // not mark the new page's record.
                          if (events_.generation != generation) return;
                          events_.browserGone = true;
                          changed_.notify_all();
                      }});
}

// Runs before any navigation, so the first request of the document already meets the user agent,
// the viewport and the request screening set here.
void ChromiumWebView::configure(const Page& page, std::stop_token stop) {
    const auto pageCall = [&](std::string_view method, JSONValue params) {
        page.pipe->call(method, std::move(params), page.session, stop, bound(quickLimit));
    };
    int width, height;
    {
        // `setViewportSize` may change the size from another thread; the copy lets the commands
        // below run without the lock.
        std::lock_guard lock(mutex_);
        width = width_;
        height = height_;
    }
    // A download would be saved somewhere on the machine: the browser refuses it, and only
    // says that it began.
    page.pipe->call("Browser.setDownloadBehavior",
                    JSONValue::object({{"behavior", "deny"}, {"browserContextId", page.context}, {"eventsEnabled", true}}),
                    "", stop, bound(quickLimit));
    // These domains send no events until enabled, and `recordPageEvent` lives on those of Page and
    // Network.
    pageCall("Page.enable", JSONValue::Object{});
    pageCall("Page.setLifecycleEventsEnabled", JSONValue::object({{"enabled", true}}));
    pageCall("Runtime.enable", JSONValue::Object{});
    pageCall("Network.enable", JSONValue::Object{});
    // Each load has to fetch its files anew; answers from the cache would also distort the
    // transferred bytes in the report.
    pageCall("Network.setCacheDisabled", JSONValue::object({{"cacheDisabled", true}}));
    // A worker that an earlier visit could have registered must never answer for the site.
    pageCall("Network.setBypassServiceWorker", JSONValue::object({{"bypass", true}}));
    pageCall("Emulation.setUserAgentOverride", JSONValue::object({{"userAgent", options_.userAgent}}));
    pageCall("Emulation.setDeviceMetricsOverride", JSONValue::object({{"width", width},
                                                                       {"height", height},
                                                                       {"deviceScaleFactor", options_.deviceScaleFactor},
                                                                       {"mobile", options_.mobile}}));
    // A view kept to the loopback address sees every request first and refuses the others.
    if (options_.loopbackOnly)
        pageCall("Fetch.enable", JSONValue::object({{"patterns", JSONValue::Array{JSONValue::object(
                                                        {{"urlPattern", "*"}, {"requestStage", "Request"}})}}}));
}

// Closes whatever part of the page exists and throws nothing. The commands get an empty stop
// token, so a cancelled caller still cleans up. `mayRestart` is false where the caller probes the
// browser itself or the view is going away.
void ChromiumWebView::discard(std::optional<Page> page, bool mayRestart) noexcept {
    if (!page) return;
    // Forgotten first, so that events caused by the closing reach no handler.
    if (!page->session.empty()) browser_->forget(page->session);
    if (!page->pipe || !page->pipe->isOpen()) return;  // its browser has gone, and the page with it
    // Tells whether the browser answered, not whether the command succeeded.
    const auto browserCall = [&](std::string_view method, JSONValue params) {
        try {
            page->pipe->call(method, std::move(params), "", {}, bound(closeLimit));
            return true;
        } catch (const DevToolsError&) {
            return true;  // answered: the target or context is gone already
        } catch (...) {
            return false;
        }
    };
    // Disposing of the context ends its renderer processes, a stuck one among them.
    bool answered = page->target.empty() ||
                    browserCall("Target.closeTarget", JSONValue::object({{"targetId", page->target}}));
    // Left out when closing the target got no answer: a stuck browser would only cost the same
    // wait again.
    if (answered && !page->context.empty())
        answered = browserCall("Target.disposeBrowserContext", JSONValue::object({{"browserContextId", page->context}}));
    if (!answered && mayRestart) restartIfStuck(page->browser);
}

// A slow close alone does not condemn a browser that other pages may share: it is restarted only
// if it also leaves a trivial command unanswered. The generation keeps a browser that another page
// has already replaced from being ended.
void ChromiumWebView::restartIfStuck(std::uint64_t generation) noexcept {
    try {
        if (!browser_->answers(bound(probeLimit), {})) browser_->restart(generation, {});
    } catch (...) {
        // A browser that cannot start again is started when the next page needs it.
    }
}

// Gives a copy, so callers can use the pipe and ids without holding the lock, and the shared pipe
// outlives a page closed meanwhile.
ChromiumWebView::Page ChromiumWebView::page(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (page_) {
            // A lost page is reported rather than quietly replaced by a blank one, since what the
            // caller had loaded is gone. `closePage` or a new load clears this state.
            if (!page_->pipe->isOpen() || events_.browserGone) throw BrowserLostError();
            return *page_;
        }
    }
    std::lock_guard opening(loadMutex_);
    openPage(resetEvents(), stop);
    std::lock_guard lock(mutex_);
    return *page_;
}

// The events are reset first, which ends a waiting load as superseded and makes late events of
// this page void. The next command then opens a fresh page.
void ChromiumWebView::closePage() {
    resetEvents();
    std::optional<Page> page;
    {
        std::lock_guard lock(mutex_);
        page = std::exchange(page_, std::nullopt);
    }
    discard(std::move(page), true);
}

// Does not return: `call` and `timedOut` rely on the exception and have no result for this case.
void ChromiumWebView::abandonPage() {
    closePage();
    throw PageUnresponsiveError();
}

// Asks the browser process or, with `page`, the page's renderer. The two can differ: a script in
// an endless loop blocks its renderer while the browser still answers.
bool ChromiumWebView::answers(bool page, std::stop_token stop) {
    if (!page) return browser_->answers(bound(probeLimit), stop);
    // `this->` is needed because the parameter hides the method of the same name.
    const Page current = this->page(stop);
    try {
        current.pipe->call("Runtime.evaluate", JSONValue::object({{"expression", "0"}}), current.session, stop,
                           bound(probeLimit));
        return true;
    } catch (const DevToolsTimeout&) {
        return false;
    } catch (const DevToolsError&) {
        return true;  // an error answer is still an answer
    } catch (const DevToolsClosed&) {
        // Thrown, not reported as false: a false answer makes the caller blame the page for being
        // unresponsive.
        throw BrowserLostError();
    }
}

// Runs one command in the page and sorts its failures. Error answers from the browser pass through
// unchanged and leave the page open, while a timeout or a crash closes it.
JSONValue ChromiumWebView::call(std::string_view method, JSONValue params, std::chrono::milliseconds timeout,
                                std::stop_token stop) {
    const Page current = page(stop);
    // A crashed renderer answers nothing: its crash ends the wait, as a stop does.
    const auto [crash, crashed] = crashState();
    // The flag is set before the crash signal is given, so it also catches a crash whose signal is
    // still on its way.
    if (crashed) abandonCrashedPage();
    // The pipe takes one stop token, so the caller's stop and the crash are joined in this source.
    // It is declared before the callbacks that refer to it, so it is destroyed after them.
    std::stop_source waiting;
    const std::stop_callback onStop(stop, [&] { waiting.request_stop(); });
    const std::stop_callback onCrash(crash, [&] { waiting.request_stop(); });
    try {
        return current.pipe->call(method, std::move(params), current.session, waiting.get_token(), timeout);
    } catch (const CancellationError&) {
        // Either signal ends the call as a cancellation. The caller's own stop wins when both
        // came; otherwise it was the crash.
        if (!stop.stop_requested() && crash.stop_requested()) abandonCrashedPage();
        throw;
    } catch (const DevToolsTimeout&) {
        // The crash may be reported just as the time runs out, and is then the better explanation.
        if (crash.stop_requested()) abandonCrashedPage();
        abandonPage();
    } catch (const DevToolsClosed&) {
        throw BrowserLostError();
    }
}

// The size is remembered even when no page is open or its browser is lost; in those cases nothing
// is sent and nothing is thrown.
void ChromiumWebView::setViewportSize(int width, int height, std::stop_token stop) {
    bool open;
    {
        std::lock_guard lock(mutex_);
        width_ = width;
        height_ = height;
        open = page_ && page_->pipe->isOpen() && !events_.browserGone;
    }
    // A page opened later is laid out at this size from the start.
    if (!open) return;
    call("Emulation.setDeviceMetricsOverride",
         JSONValue::object({{"width", width},
                            {"height", height},
                            {"deviceScaleFactor", options_.deviceScaleFactor},
                            {"mobile", options_.mobile}}),
         bound(quickLimit), stop);
}

// Runs on the pipe's reader thread, so it must not wait for an answer, which that same thread
// would have to read. Dialogs and paused requests are answered even for a replaced page, since
// they would otherwise hold it up.
void ChromiumWebView::handleEvent(const JSONValue& message, DevToolsPipe& pipe, std::uint64_t generation,
                                  const std::string& target) {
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
    if (method == "Fetch.requestPaused") {
        screenRequest(message, pipe, generation);
        return;
    }
    if (method == "Inspector.targetCrashed") {
        std::stop_source crash;
        {
            std::lock_guard lock(mutex_);
            if (events_.generation != generation) return;
            events_.crashed = true;
            // The copy shares its stop state with the original, so the signal below still reaches
            // the calls waiting on this page if the record is reset in between.
            crash = events_.crash;
            changed_.notify_all();
        }
        crash.request_stop();  // outside the lock: it wakes the calls that wait on the page
        return;
    }
    std::lock_guard lock(mutex_);
    if (events_.generation != generation) return;
    recordPageEvent(method, message["params"], target);
}

// The caller holds `mutex_` and has checked the generation. Branches that return early changed
// nothing a waiting load looks at, so they spare it a wake-up.
void ChromiumWebView::recordPageEvent(const std::string& method, const JSONValue& params, const std::string& target) {
    auto& events = events_;
    // Some events name no loader; they are credited to the document committed last.
    const auto current = [&] { return events.committed.empty() ? std::string() : events.committed.back(); };
    if (method == "Page.frameNavigated") {
        const JSONValue& frame = params["frame"];
        // The main frame has the same id as its target; frames inside the page have others, or a
        // parent.
        if (stringOr(frame["id"], "") != target || frame.find("parentId")) return;
        const auto loader = stringOr(frame["loaderId"], "");
        // Order matters here: `LoadWait` and `report` read the list as the sequence of documents
        // the page went through.
        events.committed.push_back(loader);
        if (const auto* type = frame["mimeType"].string(); type && !type->empty()) events.mimeTypes[loader] = *type;
    } else if (method == "Page.downloadWillBegin") {
        if (stringOr(params["frameId"], "") != target) return;
        events.download = true;
    } else if (method == "Page.lifecycleEvent") {
        if (stringOr(params["frameId"], "") != target || stringOr(params["name"], "") != "load") return;
        events.loaded.insert(stringOr(params["loaderId"], ""));
    } else if (method == "Page.loadEventFired") {
        events.loaded.insert(current());
    } else if (method == "Page.frameStoppedLoading") {
        if (stringOr(params["frameId"], "") != target) return;
        events.stopped.insert(current());
    } else if (method == "Network.requestWillBeSent") {
        recordRequestSent(params);
        return;
    } else if (method == "Network.loadingFinished") {
        const auto bytes = static_cast<std::int64_t>(params["encodedDataLength"].number().value_or(0));
        events.transferBytes += bytes;
        // Requests count once they finish or fail. With three sent, one finished, one failed and
        // one still running, the count is 2 while `requests` holds 3 records.
        ++events.requestCount;
        if (const auto found = events.requests.find(stringOr(params["requestId"], "")); found != events.requests.end()) {
            found->second.transferBytes = bytes;
            found->second.finished = true;
        }
    } else if (method == "Network.loadingFailed") {
        ++events.requestCount;
        if (const auto found = events.requests.find(stringOr(params["requestId"], "")); found != events.requests.end()) {
            found->second.error = stringOr(params["errorText"], "net::ERR_FAILED");
            found->second.finished = true;
        }
        if (stringOr(params["type"], "") != "Document") return;
        // A navigation's request id equals its loader id, which is how `LoadWait::check` finds
        // this entry. Documents of inner frames are stored too, but under ids the check does not
        // ask for.
        events.failed[stringOr(params["requestId"], "")] = stringOr(params["errorText"], "net::ERR_FAILED");
    } else if (method == "Network.responseReceived") {
        if (const auto found = events.requests.find(stringOr(params["requestId"], "")); found != events.requests.end())
            if (const auto status = params["response"]["status"].number()) found->second.status = static_cast<int>(*status);
        // The main frame's document after its redirects (a redirect is no response of its own).
        if (stringOr(params["type"], "") != "Document" || stringOr(params["frameId"], "") != target) return;
        const auto loader = stringOr(params["loaderId"], "");
        if (const auto status = params["response"]["status"].number())
            events.statuses[loader] = static_cast<int>(*status);
        // The address that finally answered; `report` gives it as the document's URL.
        events.sources[loader] = stringOr(params["response"]["url"], "");
        if (const auto* type = params["response"]["mimeType"].string(); type && !type->empty())
            events.mimeTypes.try_emplace(loader, *type);
    } else {
        return;
    }
    changed_.notify_all();
}

void ChromiumWebView::recordRequestSent(const JSONValue& params) {
    const auto id = stringOr(params["requestId"], "");
    // A request sent to /a and redirected to /b stays one record: `redirectedFrom` gets /a and
    // `url` becomes /b. Its id enters `requestOrder` once, at the first sending.
    auto [found, fresh] = events_.requests.try_emplace(id);
    RequestRecord& request = found->second;
    if (fresh) events_.requestOrder.push_back(id);
    // A redirect comes as the same request sent again, to the address the answer named.
    if (!fresh && params.find("redirectResponse")) request.redirectedFrom.push_back(request.url);
    request.url = stringOr(params["request"]["url"], "");
    request.type = stringOr(params["type"], "Other");
}

// A paused request waits until it is answered, so the reply goes out whatever the generation; the
// generation only decides whether a refusal is recorded.
void ChromiumWebView::screenRequest(const JSONValue& message, DevToolsPipe& pipe, std::uint64_t generation) {
    const JSONValue& params = message["params"];
    const auto url = URL::parse(stringOr(params["request"]["url"], ""));
    // An address that cannot be parsed is refused. The host is compared as text, so "localhost" is
    // refused as well.
    const bool allowed = url && url->host() == "127.0.0.1";
    const auto id = stringOr(params["requestId"], "");
    // The lock lasts for this `if` alone; the reply below is sent without it.
    if (std::lock_guard lock(mutex_); !allowed && events_.generation == generation) {
        // The paused request's network id; the request itself may not have been seen yet.
        const auto networkID = stringOr(params["networkId"], id);
        // Works in either order: if the sending is reported later, `recordRequestSent` finds this
        // record and leaves `blocked` set.
        auto [found, fresh] = events_.requests.try_emplace(networkID);
        if (fresh) events_.requestOrder.push_back(networkID);
        found->second.url = stringOr(params["request"]["url"], "");
        found->second.type = stringOr(params["resourceType"], "Other");
        found->second.blocked = true;
    }
    JSONValue reply = allowed ? JSONValue::object({{"requestId", id}})
                              : JSONValue::object({{"requestId", id}, {"errorReason", "BlockedByClient"}});
    try {
        pipe.send(allowed ? "Fetch.continueRequest" : "Fetch.failRequest", std::move(reply),
                  stringOr(message["sessionId"], ""), [](std::optional<JSONValue>) {});
    } catch (const Error&) {
        // The browser has gone, and the request with it.
    }
}

/// One load's view of the page's events: decides, under the view's lock, whether the load
/// has ended and how.
class ChromiumWebView::LoadWait {
public:
    enum class State { waiting, ended, superseded, browserGone, crashed };

    // Refers to the view's record instead of copying it, so its methods need the view's lock. A
    // reset replaces the contents in place, which is why the generation is kept to notice it.
    LoadWait(const PageEvents& events, std::uint64_t generation) : events_(events), generation_(generation) {}

    State check() {
        // Tested first, because after a reset the other fields describe a different page.
        if (events_.generation != generation_) return State::superseded;
        if (events_.browserGone) return State::browserGone;
        if (events_.crashed) return State::crashed;
        if (!events_.navigateReply) return State::waiting;
        // The outer optional tells that the reply handler ran, the inner one whether it got an
        // answer; without an answer the browser is taken as gone.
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
        // A script of the page may have sent it on to another document: the load ends with that one.
        const auto& last = latest(*loader);
        // If the page commits A and a script moves it on to B, A's own load event does not end the
        // wait; B's load, stop or failure does. B's failure still counts as finished, because A
        // had arrived.
        if (events_.loaded.count(last) || events_.stopped.count(last) || (last != *loader && events_.failed.count(last)))
            return end({NavigationResult::Outcome::finished, "", status(), mimeType(last)});
        return State::waiting;
    }
    /// The media type of the loader's document, when the browser told it.
    std::optional<std::string> mimeType(const std::string& loader) const {
        const auto found = events_.mimeTypes.find(loader);
        if (found == events_.mimeTypes.end()) return std::nullopt;
        return found->second;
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
        // Looked up by the navigation's own loader, so the status stays that of the requested
        // document even after a script has moved the page on.
        const auto found = events_.statuses.find(*loader);
        if (found == events_.statuses.end()) return std::nullopt;
        return found->second;
    }

private:
    /// The loader of the main frame's document once `own` has committed, else `own`.
    const std::string& latest(const std::string& own) const {
        const auto& committed = events_.committed;
        // Until the navigation itself has committed, the list can only hold earlier documents,
        // which must not be mistaken for it. With A as `own`, a list of A, B gives B.
        if (std::find(committed.begin(), committed.end(), own) == committed.end()) return own;
        return committed.back();
    }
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

// Each load gets a fresh page. `loadMutex_` is held until the navigation is sent, so two loads
// cannot mix their steps, but not while the load waits, so a newer one can supersede it.
std::uint64_t ChromiumWebView::startLoad(const URL& url, std::stop_token stop) {
    std::lock_guard opening(loadMutex_);
    const auto generation = resetEvents();  // an older load waiting now ends as superseded
    std::optional<Page> old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(page_, std::nullopt);
    }
    discard(std::move(old), true);
    openPage(generation, stop);
    Page current;
    {
        std::lock_guard lock(mutex_);
        // `closePage` does not take `loadMutex_` and may have come in between.
        if (!page_ || events_.generation != generation) throw AppError("Superseded");
        current = *page_;
    }
    try {
        // Sent without waiting for the reply: `load` must at the same time notice a crash, a lost
        // browser or a newer load.
        current.pipe->send("Page.navigate", JSONValue::object({{"url", url.absoluteString()}}), current.session,
                           [this, generation](std::optional<JSONValue> reply) {
                               std::lock_guard lock(mutex_);
                               if (events_.generation != generation) return;
                               events_.navigateReply = std::move(reply);
                               changed_.notify_all();
                           });
    } catch (const DevToolsClosed&) {
        throw BrowserLostError();
    }
    return generation;
}

NavigationResult ChromiumWebView::load(const URL& url, std::chrono::milliseconds timeout,
                                       std::stop_token stop) {
    const auto generation = startLoad(url, stop);
    // The clock starts after the page was opened, so a slow opening does not use up the load's
    // time.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    LoadWait wait(events_, generation);
    auto state = LoadWait::State::waiting;
    // The predicate keeps the state it saw last, and it is tested before sleeping, so events that
    // came early are not missed. A state still `waiting` afterwards means the time ran out or a
    // stop was requested.
    changed_.wait_until(lock, stop, deadline, [&] { return (state = wait.check()) != LoadWait::State::waiting; });
    switch (state) {
        case LoadWait::State::ended:
            if (wait.result.error == "net::ERR_ABORTED") return afterAbort(wait.result, lock, stop);
            return wait.result;
        case LoadWait::State::superseded: throw AppError("Superseded");
        case LoadWait::State::browserGone: throw BrowserLostError();
        case LoadWait::State::crashed:
            // `closePage` locks `mutex_` itself, and the mutex is not recursive.
            lock.unlock();
            abandonCrashedPage();
        case LoadWait::State::waiting: break;
    }
    // Read before unlocking, as a newer load may reset the record at once.
    const bool committed = wait.committed();
    const auto status = wait.status();
    lock.unlock();
    return timedOut(committed, status, stop);
}

// Entered with the lock held. An abort alone does not say why, so this waits briefly for a
// download or a crash; if neither shows up, the abort stands as the result.
NavigationResult ChromiumWebView::afterAbort(NavigationResult failed, std::unique_lock<std::mutex>& lock,
                                             std::stop_token stop) {
    const auto generation = events_.generation;
    changed_.wait_for(lock, stop, bound(abortReasonLimit), [&] {
        return events_.generation != generation || events_.download || events_.crashed;
    });
    if (events_.generation != generation) throw AppError("Superseded");
    if (events_.crashed) {
        lock.unlock();
        abandonCrashedPage();
    }
    if (events_.download) return {NavigationResult::Outcome::download, "", std::nullopt};
    return failed;
}

void ChromiumWebView::abandonCrashedPage() {
    closePage();
    throw PageCrashedError();
}

std::pair<std::stop_token, bool> ChromiumWebView::crashState() const {
    std::lock_guard lock(mutex_);
    // Read under one lock, so that the token and the flag belong to the same page.
    return {events_.crash.get_token(), events_.crashed};
}

// Decides what an unfinished load leaves behind: a page that still answers is kept with what it
// has loaded and reported as timed out, while a document that never came counts as failed before
// its commit.
NavigationResult ChromiumWebView::timedOut(bool committed, std::optional<int> status, std::stop_token stop) {
    // Neither a cancelled load nor one whose document never came may keep loading.
    if (stop.stop_requested()) {
        stopLoading();
        throw CancellationError();
    }
    // A load that never ends may be a renderer stuck in a script, or a browser that stopped
    // answering: then the page goes, whatever it loaded. While the document has not come, the
    // page's commands wait for it, so only the browser can be asked.
    if (!answers(committed, stop)) abandonPage();
    if (committed) return {NavigationResult::Outcome::timedOut, "", status};
    stopLoading();
    return {NavigationResult::Outcome::failedBeforeCommit, "net::ERR_TIMED_OUT", std::nullopt};
}

LoadReport ChromiumWebView::report() const {
    std::lock_guard lock(mutex_);
    LoadReport report;
    report.transferBytes = events_.transferBytes;
    report.requestCount = events_.requestCount;
    for (const auto& id : events_.requestOrder) report.requests.push_back(events_.requests.at(id));
    if (!events_.navigateReply || !*events_.navigateReply) return report;
    const auto* own = (**events_.navigateReply)["result"]["loaderId"].string();
    const auto& committed = events_.committed;
    const auto first = own ? std::find(committed.begin(), committed.end(), *own) : committed.end();
    if (first == committed.end()) return report;
    // Counts from the requested document to the last one: with blank, A, B committed and A
    // requested, this gives 2.
    report.documents = static_cast<int>(committed.end() - first);
    if (const auto source = events_.sources.find(committed.back()); source != events_.sources.end())
        report.documentURL = URL::parse(source->second);
    return report;
}

// Waits for a promise to settle and gets the value as JSON rather than as a reference into the
// page. The result is the browser's description of it, with `type` and `value`.
JSONValue ChromiumWebView::evaluate(std::string_view expression, std::chrono::milliseconds timeout,
                                    std::stop_token stop) {
    const auto result = call("Runtime.evaluate",
                             JSONValue::object({{"expression", expression},
                                                {"awaitPromise", true},
                                                {"returnByValue", true}}),
                             timeout, stop);
    // A script that throws, or whose promise is rejected, still gives a successful reply; the
    // failure is found only in this member.
    if (const auto* details = result.find("exceptionDetails")) throw AppError(exceptionText(*details));
    return result["result"];
}

// The async wrapper lets the body use `await` and `return`. The line breaks around it keep a
// closing `//` comment in the body from swallowing the brackets.
void ChromiumWebView::callAsyncFunction(std::string_view functionBody, std::chrono::milliseconds timeout,
                                        std::stop_token stop) {
    // The function's value is not wanted; dropping it spares the browser serialising it.
    evaluate("(async () => {\n" + std::string(functionBody) + "\n})().then(() => undefined)", timeout, stop);
}

std::optional<std::string> ChromiumWebView::evaluateToString(std::string_view expression,
                                                             std::chrono::milliseconds timeout,
                                                             std::stop_token stop) {
    const auto value = evaluate(expression, timeout, stop);
    // Values are not converted: an expression that gives a number, null or undefined yields no
    // string.
    if (const auto* text = value["value"].string(); text && stringOr(value["type"], "") == "string")
        return *text;
    return std::nullopt;
}

// Asks without waiting for the answer and throws nothing, since its callers are already about to
// report a failure.
void ChromiumWebView::stopLoading() {
    std::optional<Page> current;
    {
        std::lock_guard lock(mutex_);
        current = page_;
    }
    try {
        if (current && current->pipe->isOpen())
            current->pipe->send("Page.stopLoading", JSONValue::Object{}, current->session,
                                [](std::optional<JSONValue>) {});
    } catch (...) {
        // The browser has gone: nothing loads any more.
    }
}

std::string ChromiumWebView::snapshotPNG(int x, int y, int width, int height, std::chrono::milliseconds timeout,
                                         std::stop_token stop) {
    // The clip may reach beyond the visible viewport, which `captureBeyondViewport` below allows,
    // so a long page needs no scrolling.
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
