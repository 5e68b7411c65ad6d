#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace mossferry {

class PreviewHTTPServer;
class PreviewRequestGate;
class PreviewWorkers;
struct PreviewConnection;

/// Serves a generated site folder over HTTP on 127.0.0.1, answering as the static host will
/// (`PreviewResponder`: its redirects, headers, page addresses and 404 page), so the site can
/// be tried in any browser before it is deployed. Files are read at request time, a piece at a time as the client
/// takes them, so a rebuild shows on reload and a large file costs no more memory than a small
/// one. A request's head must arrive whole within a few seconds of its connection opening (or
/// of the previous answer on it); until then the connection waits without a thread of its
/// own, so slow or silent clients cannot hold back a browser's requests.
/// Serves on its own threads from construction until it is dropped.
class PreviewServer {
public:
    /// Starts serving `root` on 127.0.0.1:`port`; port 0 takes a free port. Throws
    /// `AppError` when the port cannot be taken.
    explicit PreviewServer(std::filesystem::path root, int port = 0);
    /// Stops serving, closes every connection and waits for the server's threads.
    ~PreviewServer();
    PreviewServer(const PreviewServer&) = delete;
    PreviewServer& operator=(const PreviewServer&) = delete;

    int port() const { return port_; }
    /// "http://127.0.0.1:PORT/", the address of the site's home page.
    std::string address() const;

private:
    /// Answers the request `connection` carries, on a worker; the connection then waits for
    /// its next request or is closed.
    void serve(PreviewConnection connection);

    std::filesystem::path root_;
    std::unique_ptr<PreviewHTTPServer> server_;
    std::unique_ptr<PreviewWorkers> workers_;
    std::unique_ptr<PreviewRequestGate> gate_;
    int port_ = 0;
    std::atomic<bool> finished_{false};
    std::jthread thread_;
};

}  // namespace mossferry
