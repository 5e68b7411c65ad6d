/*
 * Carries commands and answers between calling threads and one reader thread. A caller registers
 * its reply handler under the next id, then writes the command; the reader splits the incoming
 * bytes at NULs, takes the handler out by id and runs it. `mutex_` guards `open_`, `nextID_` and
 * `pending_` and is released before a handler runs, while `writeMutex_` keeps frames whole. When
 * reading ends, handlers still pending get an absent reply.
 */
#include "platform/DevToolsPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace mossferry {

namespace {

using namespace std::chrono_literals;

/// A browser that stops reading its commands for this long counts as gone.
constexpr auto writeLimit = 30s;

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

/// Blocks SIGPIPE for this thread while alive, so that writing to a browser that has gone
/// fails with EPIPE instead of ending the program; a SIGPIPE raised meanwhile is consumed.
class SIGPIPEBlocker {
public:
    SIGPIPEBlocker() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        // Blocking comes before `sigpending`, so a SIGPIPE that was already waiting can be told
        // from one raised by the write.
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SIGPIPEBlocker() {
        // Must happen before the old mask returns, or the pending signal would be delivered then.
        // The zero time-out keeps this from sleeping.
        if (raised && !wasPending_) {
            const timespec zero{};
            while (sigtimedwait(&set_, nullptr, &zero) == -1 && errno == EINTR) {}
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    bool raised = false;

private:
    sigset_t set_, old_;
    bool wasPending_ = false;
};

/// Writes all of `bytes`; false when the reader has gone or stays full past the limit.
bool writeAll(int fd, std::string_view bytes) {
    SIGPIPEBlocker blocker;
    const auto deadline = std::chrono::steady_clock::now() + writeLimit;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN) {
            blocker.raised = errno == EPIPE;
            return false;
        }
        // The pipe is full: wait for room, but only for what is left of the one deadline covering
        // the whole message. The result of `poll` is not needed, since the next round shows how
        // things stand.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return false;
        pollfd target{fd, POLLOUT, 0};
        poll(&target, 1, static_cast<int>(left.count()));
    }
    return true;
}

std::string errorMessage(const JSONValue& error) {
    const std::string* message = error["message"].string();
    std::string text = message ? *message : "The browser reported an error.";
    // For example, message "No target" with data "id 5" becomes "No target (id 5)".
    if (const std::string* data = error["data"].string()) text += " (" + *data + ")";
    return text;
}

}  // namespace

DevToolsPipe::DevToolsPipe(UniqueFD commandWriter, UniqueFD messageReader, EventHandler onEvent,
                           ClosedHandler onClosed)
    : writer_(std::move(commandWriter)),
      reader_(std::move(messageReader)),
      onEvent_(std::move(onEvent)),
      onClosed_(std::move(onClosed)) {
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) throw AppError("Couldn't start the browser: no pipe.");
    wakeRead_.reset(wake[0]);
    wakeWrite_.reset(wake[1]);
    // Without this, a write to a full pipe would block in the kernel and `writeLimit` could not
    // apply.
    setNonBlocking(writer_.get());
    // Started last, because the reader uses the wake pipe and may run handlers before the
    // constructor returns.
    thread_ = std::jthread([this](std::stop_token stop) { readLoop(stop); });
}

DevToolsPipe::~DevToolsPipe() {
    thread_.request_stop();
    const char wake = 0;
    // The reader sleeps in `poll` without a time-out, so the stop request alone would not wake it
    // and `join` would hang.
    [[maybe_unused]] auto ignored = ::write(wakeWrite_.get(), &wake, 1);
    thread_.join();
}

bool DevToolsPipe::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

void DevToolsPipe::send(std::string_view method, JSONValue params, std::string_view sessionId,
                        ReplyHandler onReply) {
    JSONValue::Object message{{"method", method}, {"params", std::move(params)}};
    if (!sessionId.empty()) message.emplace("sessionId", sessionId);
    {
        std::lock_guard lock(mutex_);
        if (!open_) throw DevToolsClosed();
        message.emplace("id", nextID_);
        // Registered before the write, because the answer can arrive before `write` returns. With
        // `nextID_` at 7, message and entry both carry 7 and the counter moves to 8.
        pending_.emplace(nextID_++, std::move(onReply));
    }
    write(JSONValue(std::move(message)).encoded());
}

void DevToolsPipe::write(const std::string& bytes) {
    std::lock_guard lock(writeMutex_);
    std::string framed = bytes;
    framed.push_back('\0');
    // A failed write means the browser is gone or hung: the reader sees its end close, or the
    // caller's own time-out ends its wait.
    writeAll(writer_.get(), framed);
}

JSONValue DevToolsPipe::call(std::string_view method, JSONValue params, std::string_view sessionId,
                             std::stop_token stop, std::chrono::milliseconds timeout) {
    struct Slot {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::optional<std::optional<JSONValue>> reply;
    };
    // Shared with the handler, which may still run after this call has timed out or been stopped.
    // An empty outer optional means no answer yet; an empty inner one means the pipe closed.
    auto slot = std::make_shared<Slot>();
    send(method, std::move(params), sessionId, [slot](std::optional<JSONValue> reply) {
        std::lock_guard lock(slot->mutex);
        slot->reply = std::move(reply);
        slot->changed.notify_all();
    });
    std::unique_lock lock(slot->mutex);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The predicate is checked last, so a reply that is already there wins over a stop or a passed
    // deadline.
    if (!slot->changed.wait_until(lock, stop, deadline, [&] { return slot->reply.has_value(); })) {
        if (stop.stop_requested()) throw CancellationError();
        throw DevToolsTimeout("The browser did not answer " + std::string(method) + " in time.");
    }
    if (!*slot->reply) throw DevToolsClosed();
    const JSONValue& reply = **slot->reply;
    if (const JSONValue* error = reply.find("error")) throw DevToolsError(errorMessage(*error));
    return reply["result"];
}

void DevToolsPipe::readLoop(std::stop_token stop) {
    std::string buffer;
    std::size_t scanned = 0;
    std::vector<char> chunk(1 << 18);
    while (!stop.stop_requested()) {
        pollfd sources[2] = {{reader_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
        if (poll(sources, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (sources[1].revents != 0) break;
        const ssize_t count = ::read(reader_.get(), chunk.data(), chunk.size());
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count <= 0) break;
        buffer.append(chunk.data(), static_cast<std::size_t>(count));
        std::size_t start = 0, end;
        // `scanned` skips bytes already searched. If "ab", NUL, "cd" arrives, "ab" is dispatched,
        // "cd" stays and `scanned` becomes 2; when "e" and NUL follow, the search starts at "e"
        // and dispatches "cde".
        while ((end = buffer.find('\0', scanned)) != std::string::npos) {
            dispatch(std::string_view(buffer).substr(start, end - start));
            start = scanned = end + 1;
        }
        buffer.erase(0, start);
        scanned = buffer.size();
    }
    close();
}

void DevToolsPipe::dispatch(std::string_view text) {
    JSONValue message;
    try {
        message = JSONValue::parse(text);
    } catch (const JSONError&) {
        return;  // not a protocol message; nothing waits for it
    }
    const auto id = message["id"].integer();
    if (!id) {
        if (message.find("method")) onEvent_(message, *this);
        return;
    }
    ReplyHandler handler;
    {
        std::lock_guard lock(mutex_);
        auto found = pending_.find(*id);
        if (found == pending_.end()) return;
        // Moved out so that it runs without `mutex_`, which a handler calling `send` locks again.
        handler = std::move(found->second);
        pending_.erase(found);
    }
    handler(std::move(message));
}

void DevToolsPipe::close() {
    std::map<std::int64_t, ReplyHandler> orphans;
    {
        std::lock_guard lock(mutex_);
        // Closing and emptying share one lock, so no command can register after the swap and wait
        // forever.
        open_ = false;
        orphans.swap(pending_);
    }
    for (auto& [id, handler] : orphans) handler(std::nullopt);
    onClosed_();
}

}  // namespace mossferry
