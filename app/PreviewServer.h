#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace mossferry {

/// Serves a generated site folder over HTTP on 127.0.0.1, answering like the static host
/// would (folder indexes, the site's 404 page), so the site can be tried in any browser
/// before it is deployed. Files are read at request time, so a rebuild shows on reload.
/// Serves on its own threads from construction until it is dropped.
class PreviewServer {
public:
    /// Starts serving `root` on 127.0.0.1:`port`; port 0 takes a free port. Throws
    /// `AppError` when the port cannot be taken.
    explicit PreviewServer(std::filesystem::path root, int port = 0);
    /// Stops serving and waits for the server's thread.
    ~PreviewServer();
    PreviewServer(const PreviewServer&) = delete;
    PreviewServer& operator=(const PreviewServer&) = delete;

    int port() const { return port_; }
    /// "http://127.0.0.1:PORT/", the address of the site's home page.
    std::string address() const;

private:
    std::filesystem::path root_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::atomic<bool> finished_{false};
    std::jthread thread_;
};

}  // namespace mossferry
