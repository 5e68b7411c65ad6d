#pragma once
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace mossferry {

/// One preview connection as the HTTP library reads and writes it: first the request head that
/// the request gate has taken from the socket, then the socket itself. A read waits at most
/// `timeouts.read` for a byte and never past the request's deadline, so a body cannot trickle
/// in for longer than its head could; a write waits at most `timeouts.write` for room. Every
/// wait ends, and fails, once `interrupt` (a descriptor the server makes readable when it
/// stops) is readable.
class PreviewSocketStream final : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;
    struct Timeouts {
        std::chrono::milliseconds read;
        std::chrono::milliseconds write;
    };

    PreviewSocketStream(int socket, std::string head, Clock::time_point deadline, Timeouts timeouts,
                        int interrupt);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* bytes, std::size_t size) override;
    ssize_t write(const char* bytes, std::size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return socket_; }

    /// Whether the next bytes on the socket begin a new request: the whole head was read and no
    /// read failed or ran out of time.
    bool inStep() const { return taken_ == head_.size() && !failed_; }

private:
    /// Whether the socket turns ready for `events` within `limit`.
    bool waitFor(short events, std::chrono::milliseconds limit) const;
    /// Waits for a byte to read, within the read timeout and the deadline.
    bool waitReadable() const;

    int socket_;
    std::string head_;
    std::size_t taken_ = 0;
    Clock::time_point deadline_;
    Timeouts timeouts_;
    int interrupt_;
    bool failed_ = false;
};

}  // namespace mossferry
