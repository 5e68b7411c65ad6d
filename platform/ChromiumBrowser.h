#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/common/JSONValue.h"
#include "platform/ChromiumProcess.h"
#include "platform/DevToolsPipe.h"
#include "platform/WebView.h"

namespace mossferry {

/// One headless Chromium, driven over the DevTools pipe, shared by the pages that run in it
/// (each page a target with a flattened session of its own). Events are handed to the
/// session they belong to. A browser that quits is started again when next needed; one that
/// stops answering is ended and started again by `restart`. Safe to use from several threads.
class ChromiumBrowser {
public:
    /// What one page's session hears.
    struct SessionHandlers {
        /// An event of the session; runs on the pipe's reader thread (see `DevToolsPipe`).
        DevToolsPipe::EventHandler onEvent;
        /// The browser that held the session ended; runs on the pipe's reader thread.
        std::function<void()> onGone;
    };
    /// The running browser as one caller sees it: its pipe and which start of it this is.
    struct Connection {
        std::shared_ptr<DevToolsPipe> pipe;
        std::uint64_t generation = 0;
    };

    /// Starts the browser with the project's quiet flags, `options.executable` (empty: the
    /// build setting, looked up on PATH) and `options.hostResolverRules`. Throws `AppError`
    /// when it cannot be found or started, `CancellationError` on a stop; nothing is left
    /// running either way.
    ChromiumBrowser(const WebViewOptions& options, std::stop_token stop);
    /// Closes the browser and removes its profile folder.
    ~ChromiumBrowser();
    ChromiumBrowser(const ChromiumBrowser&) = delete;
    ChromiumBrowser& operator=(const ChromiumBrowser&) = delete;

    /// The running browser; started again first when it has quit.
    Connection connection(std::stop_token stop);
    /// Ends the browser of `generation` by its process id and starts a fresh one, unless that
    /// was done already; every session of the old browser hears `onGone`.
    void restart(std::uint64_t generation, std::stop_token stop);
    /// Whether the running browser answers a trivial command within `limit`.
    bool answers(std::chrono::milliseconds limit, std::stop_token stop);
    /// Hands the events of `session` on the browser of `generation` to `handlers`.
    void listen(std::uint64_t generation, const std::string& session, SessionHandlers handlers);
    /// Stops handing events to the session; once this returns, none of its handlers runs.
    void forget(const std::string& session);

    /// The running browser's process id (also its process group) and its profile folder, for
    /// checks; -1 and empty when none runs.
    pid_t pid() const;
    std::filesystem::path profileFolder() const;

private:
    /// Starts a browser process and checks that it answers. Holds `lifecycle_`.
    void start(std::stop_token stop);
    /// Ends the running browser: asked to close first when `politely`. Holds `lifecycle_`.
    void end(bool politely) noexcept;
    void dispatch(const JSONValue& message, DevToolsPipe& pipe);
    void gone(std::uint64_t generation);

    std::filesystem::path executable_;
    std::vector<std::string> arguments_;
    std::mutex lifecycle_;  ///< starts and ends run one at a time
    mutable std::mutex mutex_;
    std::unique_ptr<ChromiumProcess> process_;
    std::shared_ptr<DevToolsPipe> pipe_;
    std::uint64_t generation_ = 0;  ///< counts starts; events of older browsers are not news
    std::mutex listenersMutex_;     ///< held while a handler runs
    std::map<std::string, std::pair<std::uint64_t, SessionHandlers>> listeners_;
};

}  // namespace mossferry
