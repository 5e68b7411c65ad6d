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
    void callAsyncFunction(std::string_view functionBody, std::stop_token stop) override;
    std::optional<std::string> evaluateToString(std::string_view expression,
                                                std::stop_token stop) override;
    std::optional<URL> currentURL(std::stop_token stop) override;
    void stopLoading() override;
    std::string snapshotPNG(int x, int y, int width, int height, std::stop_token stop) override;

    /// The browser's process id (also its process group) and its profile folder, for checks.
    pid_t browserPID() const { return process_->pid(); }
    std::filesystem::path profileFolder() const { return process_->profileFolder(); }

private:
    /// What the page reported about the navigations it has seen, by loader id.
    struct PageEvents {
        std::uint64_t generation = 0;  ///< counts loads; a newer one supersedes an older one
        /// The answer to this load's Page.navigate; the inner value is absent when the browser quit.
        std::optional<std::optional<JSONValue>> navigateReply;
        std::string committedLoader;  ///< loader of the document now in the main frame
        std::set<std::string> loaded, stopped;
        std::map<std::string, std::string> failed;
        bool browserGone = false;
    };
    class LoadWait;

    void openPage(std::stop_token stop);
    /// Ends the browser: asked to close first when `politely`, by its process id otherwise.
    void close(bool politely) noexcept;
    JSONValue call(std::string_view method, JSONValue params, std::stop_token stop,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));
    JSONValue evaluate(std::string_view expression, std::stop_token stop);
    void handleEvent(const JSONValue& message);
    void sendDeviceMetrics(int width, int height, std::stop_token stop);

    WebViewOptions options_;
    std::unique_ptr<ChromiumProcess> process_;
    std::string targetID_;
    std::string sessionID_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    PageEvents events_;
    std::unique_ptr<DevToolsPipe> pipe_;  // last: its reader thread calls into the members above
};

}  // namespace mossferry
