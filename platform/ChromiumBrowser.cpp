#include "platform/ChromiumBrowser.h"

#include <unistd.h>

#include <utility>

#include "core/common/Settings.h"

namespace mossferry {

namespace {

using namespace std::chrono_literals;

/// Starting the browser until it answers its first command.
constexpr auto startLimit = 30s;

const std::vector<std::string> quietFlags = {
    "--headless=new", "--remote-debugging-pipe", "--no-first-run", "--no-default-browser-check",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-default-apps", "--disable-extensions", "--disable-domain-reliability",
    "--disable-client-side-phishing-detection", "--disable-breakpad", "--disable-quic",
    // Without it the crash handler starts in a session of its own, outside the browser's group.
    "--disable-crash-reporter", "--metrics-recording-only", "--mute-audio", "--autoplay-policy=user-gesture-required",
    // The omnibox pop-ups are pages of the browser's own interface, a renderer per window:
    // with a window per page context they would cost a renderer per page rendered.
    "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication,"
    "CertificateTransparencyComponentUpdater,WebUIOmniboxPopup,WebUIOmniboxAimPopup,WebUIOmniboxFullPopup",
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

}  // namespace

ChromiumBrowser::ChromiumBrowser(const WebViewOptions& options, std::stop_token stop)
    : executable_(locateBrowser(options.executable)), arguments_(browserArguments(options)) {
    std::lock_guard life(lifecycle_);
    start(stop);
}

ChromiumBrowser::~ChromiumBrowser() {
    std::lock_guard life(lifecycle_);
    end(true);
}

void ChromiumBrowser::start(std::stop_token stop) {
    auto process = std::make_unique<ChromiumProcess>(executable_, arguments_);
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = ++generation_;
    }
    auto pipe = std::make_shared<DevToolsPipe>(
        process->takeCommandWriter(), process->takeMessageReader(),
        [this, generation](const JSONValue& message, DevToolsPipe& from) {
            const std::string* session = message["sessionId"].string();
            if (!session) return;  // the browser's own news: no page waits for it
            std::lock_guard lock(listenersMutex_);
            const auto found = listeners_.find(*session);
            if (found != listeners_.end() && found->second.first == generation)
                found->second.second.onEvent(message, from);
        },
        [this, generation] { gone(generation); });
    {
        std::lock_guard lock(mutex_);
        process_ = std::move(process);
        pipe_ = pipe;
    }
    try {
        pipe->call("Browser.getVersion", JSONValue::Object{}, "", stop, startLimit);
    } catch (const CancellationError&) {
        end(false);
        throw;
    } catch (const Error& error) {
        end(true);
        throw AppError("Couldn't start the browser: " + error.description());
    }
}

void ChromiumBrowser::end(bool politely) noexcept {
    std::shared_ptr<DevToolsPipe> pipe;
    std::unique_ptr<ChromiumProcess> process;
    {
        std::lock_guard lock(mutex_);
        pipe = std::move(pipe_);
        process = std::move(process_);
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
    // Pages may still hold the pipe; it closes when the process has gone, and its sessions
    // then hear that the browser went.
    pipe.reset();
    if (process) process->terminate(answered ? 5s : 500ms);
}

void ChromiumBrowser::gone(std::uint64_t generation) {
    std::lock_guard lock(listenersMutex_);
    for (auto& [session, listener] : listeners_)
        if (listener.first == generation && listener.second.onGone) listener.second.onGone();
}

ChromiumBrowser::Connection ChromiumBrowser::connection(std::stop_token stop) {
    const auto running = [this]() -> std::optional<Connection> {
        std::lock_guard lock(mutex_);
        if (pipe_ && pipe_->isOpen()) return Connection{pipe_, generation_};
        return std::nullopt;
    };
    if (auto current = running()) return *current;
    std::lock_guard life(lifecycle_);
    if (auto current = running()) return *current;  // another page started it meanwhile
    // The browser quit (it crashed, or a restart failed): this page gets a new one.
    end(false);
    start(stop);
    std::lock_guard lock(mutex_);
    return {pipe_, generation_};
}

void ChromiumBrowser::restart(std::uint64_t generation, std::stop_token stop) {
    std::lock_guard life(lifecycle_);
    {
        std::lock_guard lock(mutex_);
        if (generation_ != generation) return;  // another page restarted it already
    }
    end(false);
    start(stop);
}

bool ChromiumBrowser::answers(std::chrono::milliseconds limit, std::stop_token stop) {
    std::shared_ptr<DevToolsPipe> pipe;
    {
        std::lock_guard lock(mutex_);
        pipe = pipe_;
    }
    if (!pipe) return false;
    try {
        pipe->call("Browser.getVersion", JSONValue::Object{}, "", stop, limit);
        return true;
    } catch (const DevToolsError&) {
        return true;  // an error answer is still an answer
    } catch (const DevToolsTimeout&) {
        return false;
    } catch (const DevToolsClosed&) {
        return false;
    }
}

void ChromiumBrowser::listen(std::uint64_t generation, const std::string& session, SessionHandlers handlers) {
    std::lock_guard lock(listenersMutex_);
    listeners_[session] = {generation, std::move(handlers)};
}

void ChromiumBrowser::forget(const std::string& session) {
    std::lock_guard lock(listenersMutex_);
    listeners_.erase(session);
}

pid_t ChromiumBrowser::pid() const {
    std::lock_guard lock(mutex_);
    return process_ ? process_->pid() : -1;
}

std::filesystem::path ChromiumBrowser::profileFolder() const {
    std::lock_guard lock(mutex_);
    return process_ ? process_->profileFolder() : std::filesystem::path();
}

}  // namespace mossferry
