#include "app/preview/PreviewServer.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "app/preview/PreviewConnection.h"
#include "app/preview/PreviewRequestGate.h"
#include "app/preview/PreviewSocketStream.h"
#include "app/preview/PreviewWorkers.h"
#include "core/common/Error.h"
#include "core/common/UniqueFD.h"
#include "core/site/PreviewResponder.h"

namespace mossferry {

namespace {

using namespace std::chrono_literals;

constexpr const char* host = "127.0.0.1";
// A browser sends each request whole and at once, so a connection that sends nothing for this
// long, mid-request or between requests, is not worth keeping; nor is one that takes this long
// to make room for an answer.
constexpr auto quietTimeout = 2s;
constexpr auto writeTimeout = 2s;
// However its bytes trickle in, a request's head must be whole this long after its connection
// opened or the previous answer on it was sent, and a body must have arrived by then too.
constexpr auto requestDeadline = 5s;
// Twice what common servers take for a request head, cookies included; a larger one is
// refused. It must fit in what a socket receives unread, as the head is only peeked at.
constexpr std::size_t maxHead = 32 * 1024;
// Requests answered at once; beyond these, a request waits for one of them to end.
constexpr std::size_t maxWorkers = 512;
// Nothing served here takes a body; a larger one is refused without being kept.
constexpr std::size_t maxRequestBody = 1 << 20;
// A file body is read in pieces of this size, each as the client has taken the one before.
constexpr std::size_t bodyChunk = 64 * 1024;

/// Runs each job of the library's accept loop on that loop's thread: a job only hands the
/// accepted socket to the request gate.
class HandOnAtOnce final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> job) override { job(); }
    void shutdown() override {}
};

/// An open file sent as a response body, and the one piece of it in memory.
struct FileBody {
    UniqueFD file;
    std::vector<char> chunk;

    bool send(std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        chunk.resize(std::min(length, bodyChunk));
        const ssize_t count = ::pread(file.get(), chunk.data(), chunk.size(), static_cast<off_t>(offset));
        // A file cut short since it was opened ends the answer, and with it the connection.
        return count > 0 && sink.write(chunk.data(), static_cast<std::size_t>(count));
    }
};

// The request's host name without its port, as the host matches its rules against it.
std::string hostName(const httplib::Request& request) {
    std::string host = request.get_header_value("Host");
    if (host.empty()) return "localhost";
    if (host.front() == '[') return host.substr(0, host.find(']') + 1);
    return host.substr(0, host.find(':'));
}

// False when `path` cannot be opened as a regular file.
bool streamFile(const std::filesystem::path& path, const std::string& type, httplib::Response& response) {
    // Non-blocking, so that opening a named pipe cannot hold the worker; it is refused below.
    UniqueFD file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    if (status.st_size == 0) {
        response.set_content("", type);  // the library has no stream of no bytes
        return true;
    }
    auto body = std::make_shared<FileBody>(FileBody{std::move(file), {}});
    response.set_content_provider(static_cast<std::size_t>(status.st_size), type,
                                  [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      return body->send(offset, length, sink);
                                  });
    return true;
}

// The raw request target goes to the responder, so that percent escapes such as "%2e%2e" are
// judged there once and never decoded twice.
void answer(const httplib::Request& request, httplib::Response& response, const std::filesystem::path& root) {
    const PreviewResponse mapped = PreviewResponder::forTarget(request.target, root, hostName(request));
    response.status = mapped.status;
    // What the host sends, its cache policy too: pages are checked with the server before each
    // use, which here (without validators) fetches them anew, so a rebuild shows on reload.
    for (const auto& [name, value] : mapped.headers.all())
        if (name != "content-type") response.set_header(name, value);
    // Range headers are ignored (see `PreviewHTTPServer::serve`); the whole body is sent.
    response.set_header("Accept-Ranges", "none");
    if (!mapped.location.empty()) {
        response.set_content("Redirecting to " + mapped.location, "text/plain; charset=utf-8");
        return;
    }
    // For HEAD the server sends the same head and drops the body.
    if (mapped.file && streamFile(*mapped.file, mapped.contentType, response)) return;
    response.set_content(mapped.file ? std::string(PreviewResponder::notFoundText) : mapped.body,
                         mapped.contentType.c_str());
}

void refuse(httplib::Response& response) {
    response.status = 405;
    response.set_header("Allow", "GET, HEAD");
    response.set_content("Method not allowed", "text/plain");
}

// A request without either header has no body (RFC 9112, 6.3), though the library would read
// one until the client closed the connection.
bool announcesBody(const httplib::Request& request) {
    return request.has_header("Transfer-Encoding") ||
           (request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0");
}

void route(httplib::Server& server, const std::filesystem::path& root) {
    // GET and HEAD are answered before routing, which would match the decoded path against
    // patterns; methods the server has no route kind for, and requests without a body, are
    // refused there too.
    server.set_pre_routing_handler([root](const httplib::Request& request, httplib::Response& response) {
        if (request.method == "GET" || request.method == "HEAD") {
            answer(request, response, root);
        } else if (announcesBody(request) &&
                   (request.method == "POST" || request.method == "PUT" || request.method == "PATCH" ||
                    request.method == "DELETE" || request.method == "OPTIONS")) {
            return httplib::Server::HandlerResponse::Unhandled;
        } else {
            refuse(response);
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    // These may carry a body, which the server reads before it calls a route's handler.
    server.set_payload_max_length(maxRequestBody);
    const auto refusal = [](const httplib::Request&, httplib::Response& response) { refuse(response); };
    const std::string anyPath = R"([\s\S]*)";  // ".*" would miss paths with a decoded line break
    server.Post(anyPath, refusal).Put(anyPath, refusal).Patch(anyPath, refusal).Delete(anyPath, refusal);
    server.Options(anyPath, refusal);
}

int bind(httplib::Server& server, int port) {
    // The library's default (SO_REUSEPORT) would let a second preview share a taken port and
    // split the requests between two sites; SO_REUSEADDR only allows a quick restart.
    auto listening = std::make_shared<socket_t>(INVALID_SOCKET);
    server.set_socket_options([listening](socket_t socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        *listening = socket;
    });
    const int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
    // The library listens with a backlog of 5, so in a burst of connections (a browser opens
    // six at once) some waited a second for the retry of a dropped handshake. Listening again
    // only raises the backlog.
    if (bound > 0) ::listen(*listening, SOMAXCONN);
    return bound;
}

void hangUp(UniqueFD& socket) {
    ::shutdown(socket.get(), SHUT_RDWR);
    socket.reset();
}

}  // namespace

/// The library's server with its handling of connections replaced. Its own loop reads each
/// request head on a thread held by the connection, with a time limit per read only, so slow
/// senders held every thread. Here its accept loop hands each socket to `admit` (the request
/// gate), and `serve` answers one request whose head has arrived, on a worker.
class PreviewHTTPServer final : public httplib::Server {
public:
    explicit PreviewHTTPServer(std::function<void(UniqueFD)> admit)
        : admit_(std::move(admit)), stopping_(::eventfd(0, EFD_CLOEXEC)) {
        if (!stopping_) throw AppError(std::string("Couldn't start the preview: ") + std::strerror(errno));
        new_task_queue = [] { return new HandOnAtOnce; };
        set_read_timeout(quietTimeout);
        set_write_timeout(writeTimeout);
        set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(quietTimeout).count());
    }

    /// Answers the request whose head `connection` carries; true when the connection is in
    /// step for another request.
    bool serve(PreviewConnection& connection) {
        PreviewSocketStream stream(connection.socket.get(), std::move(connection.head), connection.deadline,
                                   {quietTimeout, writeTimeout}, stopping_.get());
        const bool last = ++connection.served >= keep_alive_max_count_ || svr_sock_ == INVALID_SOCKET;
        bool closed = false;
        // A range would be sent with status 200 (the library sets 206 only for routes that leave
        // the status unset), which a client takes for the whole file; the whole file it gets.
        const bool answered =
            process_request(stream, last, closed, [](httplib::Request& request) { request.ranges.clear(); });
        return answered && !closed && !last && stream.inStep();
    }

    /// Ends every answer in hand at its next wait to read or write, and all later ones at once.
    void interrupt() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stopping_.get(), &one, sizeof(one));
    }

private:
    bool process_and_close_socket(socket_t socket) override {
        admit_(UniqueFD(socket));
        return true;
    }

    std::function<void(UniqueFD)> admit_;
    UniqueFD stopping_;  // readable once interrupted
};

PreviewServer::PreviewServer(std::filesystem::path root, int port)
    : root_(std::move(root)),
      server_(std::make_unique<PreviewHTTPServer>([this](UniqueFD socket) { gate_->admit(std::move(socket)); })),
      workers_(std::make_unique<PreviewWorkers>(
          maxWorkers, [this](PreviewConnection connection) { serve(std::move(connection)); })),
      gate_(std::make_unique<PreviewRequestGate>(
          PreviewRequestGate::Limits{quietTimeout, requestDeadline, maxHead},
          [this](PreviewConnection connection) { workers_->enqueue(std::move(connection)); })) {
    route(*server_, root_);
    port_ = bind(*server_, port);
    if (port_ <= 0) {
        throw AppError("Couldn't serve the preview at " + std::string(host) + ":" + std::to_string(port) +
                       ": the port is taken or not allowed.");
    }
    // The socket listens already, so requests made before the thread runs wait for it.
    thread_ = std::jthread([this] {
        server_->listen_after_bind();
        finished_ = true;
    });
}

PreviewServer::~PreviewServer() {
    // stop() only takes effect once the accept loop runs; waiting for it keeps a server that
    // is dropped right away from serving forever.
    while (!server_->is_running() && !finished_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
    thread_.join();
    // No connection comes in any more: those waiting for a head close, and each worker ends the
    // answer in hand without waiting for a client that does not read.
    server_->interrupt();
    gate_->stop();
    workers_->stop();
}

void PreviewServer::serve(PreviewConnection connection) {
    if (server_->serve(connection)) {
        gate_->admit(std::move(connection.socket), connection.served);
    } else {
        hangUp(connection.socket);
    }
}

std::string PreviewServer::address() const { return "http://" + std::string(host) + ":" + std::to_string(port_) + "/"; }

}  // namespace mossferry
