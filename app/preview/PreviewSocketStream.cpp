/*
 * Serves reads from the head held in memory until it is used up, then from the socket, waiting
 * with `poll` before each transfer so that none blocks. `taken_` marks how much of the head has
 * been read and `failed_` remembers a failed read; `inStep` judges from both whether the
 * connection can carry another request.
 */
#include "app/preview/PreviewSocketStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace mossferry {

namespace {

void describe(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

}  // namespace

PreviewSocketStream::PreviewSocketStream(int socket, std::string head, Clock::time_point deadline,
                                         Timeouts timeouts, int interrupt)
    : socket_(socket),
      head_(std::move(head)),
      deadline_(deadline),
      timeouts_(timeouts),
      interrupt_(interrupt) {}

bool PreviewSocketStream::waitFor(short events, std::chrono::milliseconds limit) const {
    // A negative limit, as when the deadline has passed, would make `poll` wait without end.
    if (limit <= std::chrono::milliseconds::zero()) return false;
    pollfd entries[] = {{.fd = socket_, .events = events, .revents = 0},
                        {.fd = interrupt_, .events = POLLIN, .revents = 0}};
    if (::poll(entries, 2, static_cast<int>(limit.count())) <= 0) return false;
    // The interrupt wins even when the socket is ready too. Errors and hang-ups also count as
    // ready, so the `recv` or `send` that follows reports them.
    return entries[1].revents == 0 && entries[0].revents != 0;
}

bool PreviewSocketStream::waitReadable() const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    // With a read timeout of 2 s and 500 ms left to the deadline, the wait is 500 ms.
    return waitFor(POLLIN, std::min(timeouts_.read, left));
}

bool PreviewSocketStream::is_readable() const {
    return taken_ < head_.size() || waitReadable();
}

bool PreviewSocketStream::is_writable() const {
    return waitFor(POLLOUT, timeouts_.write);
}

ssize_t PreviewSocketStream::read(char* bytes, std::size_t size) {
    // One read never mixes head and socket: an 18-byte head read 10 bytes at a time gives 10, then
    // 8, and only the next call waits on the socket.
    if (taken_ < head_.size()) {
        const std::size_t count = std::min(size, head_.size() - taken_);
        std::memcpy(bytes, head_.data() + taken_, count);
        taken_ += count;
        return static_cast<ssize_t>(count);
    }
    const ssize_t count = waitReadable() ? ::recv(socket_, bytes, size, MSG_DONTWAIT) : -1;
    // A count of 0, the client's close, is a failure too, so the connection is not kept for
    // another request.
    if (count <= 0) failed_ = true;
    return count;
}

ssize_t PreviewSocketStream::write(const char* bytes, std::size_t size) {
    // Only what fits now: the library calls again for the rest, after waiting for room.
    return is_writable() ? ::send(socket_, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT) : -1;
}

// When the address cannot be had, `ip` and `port` keep the values they came with.
void PreviewSocketStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        describe(address, ip, port);
}

void PreviewSocketStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        describe(address, ip, port);
}

}  // namespace mossferry
