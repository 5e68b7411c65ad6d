#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace mossferry {

/// An HTTP server on a loopback address (127.0.0.1 unless told otherwise) at a free port, serving on its own thread for the lifetime of
/// the object. Tests and fakes register their handlers in the setup callback; the destructor
/// stops the server and joins its thread (handlers still running must return by then).
class LoopbackServer {
public:
    using Setup = std::function<void(httplib::Server&)>;

    explicit LoopbackServer(const Setup& setup, std::string address = "127.0.0.1");
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    /// Readies `server` for a browser client: Chromium keeps idle connections open, and each
    /// one holds a server thread, so there are many threads and idle connections close soon.
    static void prepareForBrowser(httplib::Server& server);

    int port() const { return port_; }
    /// "http://<address>:PORT", without a trailing slash.
    std::string baseURL() const;

private:
    std::string address_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = -1;
    std::atomic<bool> finished_{false};
    std::jthread thread_;
};

}  // namespace mossferry
