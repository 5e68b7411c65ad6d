#pragma once
#include <sys/types.h>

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

#include "core/common/JSONValue.h"
#include "platform/ChromiumProcess.h"
#include "platform/DevToolsPipe.h"
#include "platform/WebView.h"

namespace mossferry {

/// A hidden page in headless Chromium: one browser process per view, driven over the DevTools
/// pipe, with the page in its own incognito browser context. Safe to use from several threads;
/// a load started while another waits fails the older one with `AppError` "Superseded".
/// A page that stops answering is closed with its context and a fresh one opened; a browser
/// that stops answering (or has quit) is ended and started again.
class ChromiumWebView : public WebView {
public:
    /// Starts the browser and opens the page. Throws `AppError` when the browser cannot be
    /// found or started, `CancellationError` on a stop; nothing is left running either way.
    ChromiumWebView(const WebViewOptions& options, std::stop_token stop);
    /// Closes the browser and removes its profile folder.
    ~ChromiumWebView() override;

    void setViewportSize(int width, int height, std::stop_token stop) override;
    NavigationResult load(const URL& url, std::chrono::milliseconds timeout,
                          std::stop_token stop) override;
    void callAsyncFunction(std::string_view functionBody, std::chrono::milliseconds timeout,
                           std::stop_token stop) override;
    std::optional<std::string> evaluateToString(std::string_view expression,
                                                std::chrono::milliseconds timeout,
                                                std::stop_token stop) override;
    std::optional<URL> currentURL(std::stop_token stop) override;
    void stopLoading() override;
    std::string snapshotPNG(int x, int y, int width, int height, std::chrono::milliseconds timeout,
                            std::stop_token stop) override;

    /// The running browser's process id (also its process group) and its profile folder, for
    /// checks; -1 and empty when no browser runs.
    pid_t browserPID() const;
    std::filesystem::path profileFolder() const;

private:
    /// What the page reported about the navigations it has seen, by loader id.
    struct PageEvents {
        std::uint64_t generation = 0;  ///< counts loads; a newer one supersedes an older one
        /// The answer to this load's Page.navigate; the inner value is absent when the browser quit.
        std::optional<std::optional<JSONValue>> navigateReply;
        std::string committedLoader;  ///< loader of the document now in the main frame
        std::set<std::string> loaded, stopped;
        std::map<std::string, std::string> failed;
        std::map<std::string, int> statuses;  ///< HTTP status of each loader's main document
        bool browserGone = false;
    };
    class LoadWait;
    /// The pipe to the running browser and the page's session on it.
    struct Page {
        std::shared_ptr<DevToolsPipe> pipe;
        std::string session;
    };

    /// Starts a browser process and opens the page in it. On failure nothing is left running.
    void launch(std::stop_token stop);
    void openPage(std::chrono::milliseconds limit, std::stop_token stop);
    /// Ends the browser: asked to close first when `politely`, by its process id otherwise.
    void close(bool politely) noexcept;
    /// The running browser's page; starts the browser again first when it has quit.
    Page page(std::stop_token stop);
    /// Discards the page with its context and opens a fresh one; ends and starts the browser
    /// again when it does not answer.
    void replacePage(std::stop_token stop);
    /// Closes the page's target and context; false when the browser did not answer.
    bool closePage() noexcept;
    /// Replaces the page that stopped answering, then throws `PageUnresponsiveError`.
    [[noreturn]] void abandonPage(std::stop_token stop);
    /// Whether the page (a trivial script), or else the browser, answers within a short bound.
    bool answers(bool page, std::stop_token stop);
    /// A command to the page; one that is not answered within `timeout` abandons the page.
    JSONValue call(std::string_view method, JSONValue params, std::chrono::milliseconds timeout,
                   std::stop_token stop);
    JSONValue evaluate(std::string_view expression, std::chrono::milliseconds timeout,
                       std::stop_token stop);
    void handleEvent(const JSONValue& message, DevToolsPipe& pipe, std::uint64_t browser);
    void recordPageEvent(const std::string& method, const JSONValue& params);
    void sendDeviceMetrics(int width, int height, std::stop_token stop);
    /// Forgets every load: a waiting one ends as superseded.
    void resetEvents();

    WebViewOptions options_;
    std::filesystem::path executable_;
    std::unique_ptr<ChromiumProcess> process_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::string contextID_;
    std::string targetID_;
    std::string sessionID_;
    PageEvents events_;
    std::uint64_t browserGeneration_ = 0;  ///< counts browser starts; events of older ones are ignored
    std::shared_ptr<DevToolsPipe> pipe_;
};

}  // namespace mossferry
