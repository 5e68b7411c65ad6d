/*
 * One thread waits in epoll on an eventfd and on the sockets that still owe a request head.
 * `admit` queues a socket under the mutex and signals the eventfd; the thread then moves it into
 * `waiting_`, peeks at its bytes with `look`, and ends its stay through `handOn` or `drop`. Each
 * socket in `waiting_` has one matching entry in `dues_`, ordered by due time, and both must
 * change together. These two belong to the thread until `stop` has joined it, so they need no
 * lock.
 */
#include "app/preview/PreviewRequestGate.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/common/Error.h"

namespace mossferry {

namespace {

// Answered, best effort, to a head that would not fit, before its connection is closed.
constexpr std::string_view headTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\n"
    "Connection: close\r\nContent-Length: 0\r\n\r\n";

void hangUp(UniqueFD& socket) {
    ::shutdown(socket.get(), SHUT_RDWR);
    socket.reset();
}

}  // namespace

PreviewRequestGate::PreviewRequestGate(Limits limits, Handoff handoff)
    : limits_(limits),
      handoff_(std::move(handoff)),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      peeked_(limits.maxHead) {
    epoll_event event{.events = EPOLLIN, .data = {.fd = wake_.get()}};
    if (!epoll_ || !wake_ || ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event) != 0)
        throw AppError(std::string("Couldn't start the preview: ") + std::strerror(errno));
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

PreviewRequestGate::~PreviewRequestGate() {
    stop();
}

void PreviewRequestGate::admit(UniqueFD socket, std::size_t served) {
    {
        std::lock_guard lock(mutex_);
        // Checked under the lock that guards the queue: a socket is either queued before
        // `stopped_` is set, and then found by `stop`, or closed here.
        if (stopped_) return hangUp(socket);
        admitted_.emplace_back(std::move(socket), served);
    }
    wake();
}

void PreviewRequestGate::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof(one));
}

// Must not be called from the handoff, which runs on the thread joined here. A later call returns
// at once, without waiting for the first to finish.
void PreviewRequestGate::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    // Runs the stop callback set in `run`, which ends an `epoll_wait` that may have no timeout.
    thread_.request_stop();
    thread_.join();
    for (auto& [fd, waiting] : waiting_) hangUp(waiting.socket);
    waiting_.clear();
    dues_.clear();
    std::lock_guard lock(mutex_);
    for (auto& [socket, served] : admitted_) hangUp(socket);  // admitted as the thread ended
    admitted_.clear();
}

std::optional<std::size_t> PreviewRequestGate::headLength(std::string_view bytes) {
    // An empty first line is a line of its own, which the library reads and refuses alone.
    if (bytes.starts_with("\r\n")) return 2;
    // For "GET / HTTP/1.1\r\n\r\n" the match starts at 15, the "\n" of the first line, so the
    // length is 18.
    const auto end = bytes.find("\n\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    return end + 3;
}

void PreviewRequestGate::run(std::stop_token stop) {
    const std::stop_callback interrupt(stop, [this] { wake(); });
    epoll_event events[64];
    while (!stop.stop_requested()) {
        const int count = ::epoll_wait(epoll_.get(), events, 64, millisecondsToNextDue());
        for (int i = 0; i < count; ++i) {
            if (events[i].data.fd == wake_.get()) {
                std::uint64_t drained = 0;
                [[maybe_unused]] auto read = ::read(wake_.get(), &drained, sizeof(drained));
                takeAdmitted();
            } else {
                look(events[i].data.fd,
                     (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
            }
        }
        // Comes after the events, so a head that arrived in this round is handed on even if its
        // time has just run out.
        closeOverdue();
    }
}

void PreviewRequestGate::takeAdmitted() {
    std::vector<std::pair<UniqueFD, std::size_t>> admitted;
    {
        std::lock_guard lock(mutex_);
        // The sockets are handled outside the lock, since `look` may call the handoff, and an
        // `admit` from there would deadlock on the mutex.
        admitted.swap(admitted_);
    }
    const auto now = Clock::now();
    for (auto& [socket, served] : admitted) {
        const int fd = socket.get();
        // Edge-triggered: each arrival of bytes is an event, though earlier bytes are still
        // unread (they are only peeked at until the head is whole).
        epoll_event event{.events = EPOLLIN | EPOLLRDHUP | EPOLLET, .data = {.fd = fd}};
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
            hangUp(socket);
            continue;
        }
        Waiting waiting{std::move(socket), served, now, now, 0};
        dues_.emplace(due(waiting), fd);
        waiting_.emplace(fd, std::move(waiting));
        look(fd, false);  // a request sent right after the previous answer is there already
    }
}

void PreviewRequestGate::look(int socket, bool peerGone) {
    const auto found = waiting_.find(socket);
    if (found == waiting_.end()) return;
    Waiting& waiting = found->second;
    const ssize_t count = ::recv(socket, peeked_.data(), peeked_.size(), MSG_PEEK | MSG_DONTWAIT);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !peerGone) return;
    if (count <= 0) return drop(socket);
    const auto size = static_cast<std::size_t>(count);
    // Tested before the size and the hang-up: a head that exactly fills the buffer is accepted,
    // and a client that closed its sending side after a whole head is still handed on.
    if (const auto length = headLength({peeked_.data(), size})) return handOn(socket, *length);
    if (size == peeked_.size()) {
        ::send(socket, headTooLarge.data(), headTooLarge.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return drop(socket);
    }
    if (peerGone) return drop(socket);  // the head can never be finished
    if (size == waiting.seen) return;
    // The entry is found by its due time, so it must go before `lastByte` changes that time.
    dues_.erase({due(waiting), socket});
    waiting.seen = size;
    waiting.lastByte = Clock::now();
    dues_.emplace(due(waiting), socket);
}

void PreviewRequestGate::handOn(int socket, std::size_t length) {
    auto found = waiting_.find(socket);
    // Moved out before the erase, which would otherwise take the socket with it.
    Waiting waiting = std::move(found->second);
    dues_.erase({due(waiting), socket});
    waiting_.erase(found);
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, socket, nullptr);
    std::string head(length, '\0');
    // The bytes are waiting in the socket already, so this takes them all at once.
    if (::recv(socket, head.data(), length, MSG_DONTWAIT) != static_cast<ssize_t>(length))
        return hangUp(waiting.socket);
    handoff_({std::move(waiting.socket), std::move(head), waiting.admitted + limits_.deadline,
              waiting.served});
}

void PreviewRequestGate::drop(int socket) {
    auto found = waiting_.find(socket);
    dues_.erase({due(found->second), socket});
    hangUp(found->second.socket);
    waiting_.erase(found);
}

void PreviewRequestGate::closeOverdue() {
    const auto now = Clock::now();
    while (!dues_.empty() && dues_.begin()->first <= now) drop(dues_.begin()->second);
}

// With a quiet limit of 2 s and a deadline of 5 s, a last byte 1 s after admission gives 3 s, and
// one at 4 s gives 5 s, not 6.
PreviewRequestGate::Clock::time_point PreviewRequestGate::due(const Waiting& waiting) const {
    return std::min(waiting.admitted + limits_.deadline, waiting.lastByte + limits_.quiet);
}

int PreviewRequestGate::millisecondsToNextDue() const {
    if (dues_.empty()) return -1;
    // Rounded up, as 0.4 ms cut to 0 would make the loop spin until the time came; a time already
    // past gives 0.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(dues_.begin()->first - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace mossferry
