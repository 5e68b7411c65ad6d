#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/common/Error.h"
#include "core/common/JSONValue.h"
#include "core/common/UniqueFD.h"

namespace mossferry {

/// An error answer of the browser to one command; the description is its message.
class DevToolsError : public AppError {
public:
    using AppError::AppError;
};

/// The browser's end of the pipe closed (it quit, crashed or was ended) before it answered.
class DevToolsClosed : public AppError {
public:
    DevToolsClosed() : AppError("The browser has quit.") {}
};

/// The browser did not answer one command within its time limit.
class DevToolsTimeout : public AppError {
public:
    using AppError::AppError;
};

/// The DevTools protocol over a pair of pipes: JSON messages, each followed by one NUL byte.
/// A reader thread hands answers to the command that asked (by id) and everything else to the
/// event handler. Handlers run on the reader thread and must not wait for an answer; they may
/// `send`.
class DevToolsPipe {
public:
    /// An event: the whole message ("method", "params", optional "sessionId"), and the pipe
    /// it came on, to answer it.
    using EventHandler = std::function<void(const JSONValue& message, DevToolsPipe& pipe)>;
    /// The answer to one command, or absent when the pipe closed before it came.
    using ReplyHandler = std::function<void(std::optional<JSONValue> reply)>;
    /// Called once when the browser's end closes.
    using ClosedHandler = std::function<void()>;

    DevToolsPipe(UniqueFD commandWriter, UniqueFD messageReader, EventHandler onEvent,
                 ClosedHandler onClosed);
    /// Stops the reader thread; pending replies are handed absent.
    ~DevToolsPipe();
    DevToolsPipe(const DevToolsPipe&) = delete;
    DevToolsPipe& operator=(const DevToolsPipe&) = delete;

    /// Sends one command; `onReply` gets its answer. Throws `DevToolsClosed` when the pipe is
    /// closed (then `onReply` is never called).
    void send(std::string_view method, JSONValue params, std::string_view sessionId,
              ReplyHandler onReply);
    /// Sends one command and waits for its "result". Throws `DevToolsError` for an error
    /// answer, `CancellationError` on a stop, `DevToolsTimeout` when `timeout` passes, and
    /// `DevToolsClosed` when the pipe closes.
    JSONValue call(std::string_view method, JSONValue params, std::string_view sessionId,
                   std::stop_token stop, std::chrono::milliseconds timeout);
    bool isOpen() const;

private:
    void write(const std::string& bytes);
    void readLoop(std::stop_token stop);
    void dispatch(std::string_view text);
    void close();

    UniqueFD writer_;
    UniqueFD reader_;
    UniqueFD wakeRead_, wakeWrite_;
    EventHandler onEvent_;
    ClosedHandler onClosed_;
    mutable std::mutex mutex_;
    std::mutex writeMutex_;
    bool open_ = true;
    std::int64_t nextID_ = 1;
    std::map<std::int64_t, ReplyHandler> pending_;
    std::jthread thread_;  // last: it stops before the members it uses go away
};

}  // namespace mossferry
