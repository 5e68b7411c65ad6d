#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/common/JSONValue.h"
#include "platform/ChromiumBrowser.h"
#include "platform/WebView.h"

namespace mossferry {

/// A hidden page in headless Chromium: a target of a browser that other views may share,
/// opened afresh in a browser context of its own for every load (see `WebView`). Safe to
/// use from several threads; a load started while another waits fails the older one with
/// `AppError` "Superseded". A page that stops answering is closed with its context (the
/// browser and its other pages go on); a browser that stops answering is ended and started
/// again, and the pages it held end with `BrowserLostError`.
class ChromiumWebView : public WebView {
public:
    /// A view in a browser of its own, started now. Throws `AppError` when the browser cannot
    /// be found or started, `CancellationError` on a stop; nothing is left running either way.
    ChromiumWebView(const WebViewOptions& options, std::stop_token stop);
    /// A view in `browser`, which other views may share. Opens nothing until it is used.
    ChromiumWebView(std::shared_ptr<ChromiumBrowser> browser, const WebViewOptions& options);
    /// Closes the page; the browser closes once no view holds it.
    ~ChromiumWebView() override;

    void setViewportSize(int width, int height, std::stop_token stop) override;
    NavigationResult load(const URL& url, std::chrono::milliseconds timeout,
                          std::stop_token stop) override;
    void callAsyncFunction(std::string_view functionBody, std::chrono::milliseconds timeout,
                           std::stop_token stop) override;
    std::optional<std::string> evaluateToString(std::string_view expression,
                                                std::chrono::milliseconds timeout,
                                                std::stop_token stop) override;
    LoadReport report() const override;
    void stopLoading() override;
    void closePage() override;
    void setBoundFactor(int factor) override { boundFactor_ = factor < 1 ? 1 : factor; }
    std::string snapshotPNG(int x, int y, int width, int height, std::chrono::milliseconds timeout,
                            std::stop_token stop) override;

    /// The browser's process id (also its process group) and its profile folder, for checks;
    /// -1 and empty when no browser runs.
    pid_t browserPID() const;
    std::filesystem::path profileFolder() const;

private:
    /// What the current page reported about its loads, requests and documents.
    struct PageEvents {
        std::uint64_t generation = 0;  ///< counts pages and loads; a newer one supersedes an older one
        /// The answer to this load's Page.navigate; the inner value is absent when the browser quit.
        std::optional<std::optional<JSONValue>> navigateReply;
        /// Loaders of the documents committed in the main frame, in order.
        std::vector<std::string> committed;
        std::set<std::string> loaded, stopped;
        std::map<std::string, std::string> failed;
        std::map<std::string, int> statuses;        ///< HTTP status of each loader's main document
        std::map<std::string, std::string> sources;  ///< response address of each loader's main document
        std::map<std::string, std::string> mimeTypes;  ///< media type of each loader's main document
        bool download = false;  ///< the main frame's address answered with a download
        bool crashed = false;   ///< the page's renderer crashed
        /// Stopped when the renderer crashes, so that calls waiting on the page end at once.
        std::stop_source crash;
        std::int64_t transferBytes = 0;
        std::int64_t requestCount = 0;
        /// Every request by its id, and the ids in the order they were made.
        std::map<std::string, RequestRecord> requests;
        std::vector<std::string> requestOrder;
        bool browserGone = false;
    };
    class LoadWait;
    /// One page: a target in a browser context of its own, with its session.
    struct Page {
        std::shared_ptr<DevToolsPipe> pipe;
        std::uint64_t browser = 0;  ///< the browser's generation
        std::string context, target, session;
    };

    /// Forgets the current page's events (a waiting load ends as superseded); the new generation.
    std::uint64_t resetEvents();
    /// Opens a fresh page whose events count for `generation`. Throws `BrowserLostError` when
    /// the browser does not answer (it is started again).
    void openPage(std::uint64_t generation, std::stop_token stop);
    /// A target in a browser context of its own, with a flattened session.
    void createTarget(Page& page, std::stop_token stop);
    /// Hands the page's events to this view while `generation` is its current one.
    void listenTo(const Page& page, std::uint64_t generation);
    /// The domains the view listens to, no caches, no service workers, the agent and the size.
    void configure(const Page& page, std::stop_token stop);
    /// Closes the page's target and context; starts the browser again when it does not
    /// answer and `mayRestart`. Never throws.
    void discard(std::optional<Page> page, bool mayRestart) noexcept;
    /// Ends and starts again the browser of `generation` when it does not answer. Never throws.
    void restartIfStuck(std::uint64_t generation) noexcept;
    /// The current page, a blank one opened first when there is none. Throws
    /// `BrowserLostError` when the page's browser has gone.
    Page page(std::stop_token stop);
    /// Opens a fresh page in place of the current one and asks it to load `url`; the load's
    /// generation.
    std::uint64_t startLoad(const URL& url, std::stop_token stop);
    /// How a load that did not end in time ends: the page as far as it got, or no document.
    NavigationResult timedOut(bool committed, std::optional<int> status, std::stop_token stop);
    /// Closes the page that stopped answering, then throws `PageUnresponsiveError`.
    [[noreturn]] void abandonPage();
    /// Whether the page (a trivial script), or else the browser, answers within a short bound.
    bool answers(bool page, std::stop_token stop);
    /// A load that failed with "net::ERR_ABORTED": a download or a crashed renderer end a load
    /// that way, and say so just after; each is told apart within a short wait.
    NavigationResult afterAbort(NavigationResult failed, std::unique_lock<std::mutex>& lock, std::stop_token stop);
    /// The current page's crash signal and whether it came.
    std::pair<std::stop_token, bool> crashState() const;
    /// Closes the crashed page, then throws `PageCrashedError`.
    [[noreturn]] void abandonCrashedPage();
    /// A command to the page; one that is not answered within `timeout` abandons the page.
    JSONValue call(std::string_view method, JSONValue params, std::chrono::milliseconds timeout,
                   std::stop_token stop);
    JSONValue evaluate(std::string_view expression, std::chrono::milliseconds timeout,
                       std::stop_token stop);
    void handleEvent(const JSONValue& message, DevToolsPipe& pipe, std::uint64_t generation,
                     const std::string& target);
    void recordPageEvent(const std::string& method, const JSONValue& params, const std::string& target);
    /// Notes a request's start, or its redirect to another address.
    void recordRequestSent(const JSONValue& params);
    /// Lets a request held by a view kept to the loopback address go on, or refuses it.
    void screenRequest(const JSONValue& message, DevToolsPipe& pipe, std::uint64_t generation);
    std::chrono::milliseconds bound(std::chrono::milliseconds usual) const { return usual * boundFactor_.load(); }

    std::shared_ptr<ChromiumBrowser> browser_;
    WebViewOptions options_;
    std::atomic<int> boundFactor_{1};
    std::mutex loadMutex_;  ///< one page opens at a time
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<Page> page_;
    int width_, height_;
    PageEvents events_;
};

}  // namespace mossferry
