#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/preview/PreviewConnection.h"
#include "core/common/UniqueFD.h"

namespace mossferry {

/// Holds the preview server's connections, all on one thread, while they send a request head,
/// and hands each on once its head (request line and headers) has arrived whole. So a
/// connection that sends its head slowly, or nothing, holds no worker thread, and it is closed
/// when it sends nothing for `quiet`, when its head is not whole within `deadline` of its
/// admission however its bytes trickle in, or when its head would outgrow `maxHead`.
class PreviewRequestGate {
public:
    using Clock = std::chrono::steady_clock;
    struct Limits {
        std::chrono::milliseconds quiet;
        std::chrono::milliseconds deadline;
        std::size_t maxHead = 0;
    };
    /// Called on the gate's thread with each connection whose head has arrived; must not block.
    using Handoff = std::function<void(PreviewConnection)>;

    /// Starts the gate's thread.
    PreviewRequestGate(Limits limits, Handoff handoff);
    /// Stops, as `stop` does.
    ~PreviewRequestGate();
    PreviewRequestGate(const PreviewRequestGate&) = delete;
    PreviewRequestGate& operator=(const PreviewRequestGate&) = delete;

    /// Takes in a connected socket whose next request head is due from now on; `served`
    /// travels with it to the hand-off. Any thread; once the gate has stopped, the socket is
    /// closed at once.
    void admit(UniqueFD socket, std::size_t served = 0);
    /// Stops the gate's thread and closes every connection it holds.
    void stop();

    /// The length of the request head at the start of `bytes`, through the empty line that
    /// ends it; absent while that line has not arrived. A line ends with "\n" (the HTTP
    /// library reads lines so) and the empty line is "\r\n".
    static std::optional<std::size_t> headLength(std::string_view bytes);

private:
    struct Waiting {
        UniqueFD socket;
        std::size_t served = 0;
        Clock::time_point admitted;
        Clock::time_point lastByte;
        std::size_t seen = 0;  // bytes waiting in the socket when last looked at
    };

    void run(std::stop_token stop);
    /// Ends the thread's wait for events.
    void wake();
    void takeAdmitted();
    void look(int socket, bool peerGone);
    void handOn(int socket, std::size_t length);
    void drop(int socket);
    void closeOverdue();
    Clock::time_point due(const Waiting& waiting) const;
    int millisecondsToNextDue() const;

    Limits limits_;
    Handoff handoff_;
    UniqueFD epoll_;
    UniqueFD wake_;

    std::mutex mutex_;
    std::vector<std::pair<UniqueFD, std::size_t>> admitted_;  // guarded by mutex_
    bool stopped_ = false;                                    // guarded by mutex_

    // The gate thread's own.
    std::map<int, Waiting> waiting_;
    std::set<std::pair<Clock::time_point, int>> dues_;
    std::vector<char> peeked_;

    std::jthread thread_;
};

}  // namespace mossferry
