#include "app/PreviewServer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/common/Error.h"
#include "core/common/FileSystem.h"
#include "core/site/PreviewResponder.h"

namespace mossferry {

namespace {

using namespace std::chrono_literals;

constexpr const char* host = "127.0.0.1";
// A browser sends each request whole and at once, so a connection that stalls for this long
// mid-request, or stays idle for this long between requests, is not worth its thread.
constexpr auto readTimeout = 2s;
constexpr auto keepAliveTimeout = 2s;
// Connections served at once; beyond these, a connection waits for one of them to end.
constexpr std::size_t maxWorkers = 512;
// Nothing served here takes a body; a larger one is refused without being kept.
constexpr std::size_t maxRequestBody = 1 << 20;

/// Serves each connection on a thread of its own, started when no idle one is free, up to
/// `maxWorkers`. The library's default pool has a handful of threads, each held by one
/// connection for as long as it lasts, so a handful of idle or half-sent connections kept a
/// browser's requests waiting. Threads stay for later connections and are joined at shutdown.
class ConnectionWorkers final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> job) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (jobs_.size() > idle_ && workers_.size() < maxWorkers) workers_.emplace_back([this] { work(); });
        ready_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        workers_.clear();  // joins each; the listener that enqueues has ended
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
            --idle_;
            if (jobs_.empty()) return;  // stopping, and every connection was served
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::jthread> workers_;
};

// The raw request target goes to the responder, so that percent escapes such as "%2e%2e" are
// judged there once and never decoded twice.
void answer(const httplib::Request& request, httplib::Response& response, const std::filesystem::path& root) {
    const PreviewResponse mapped = PreviewResponder::forTarget(request.target, root);
    std::string body = mapped.body;
    if (mapped.file) body = FileSystem::readFile(*mapped.file).value_or(std::string(PreviewResponder::notFoundText));
    response.status = mapped.status;
    // Pages change with every rebuild; a cached copy would show the old one.
    response.set_header("Cache-Control", "no-store");
    // For HEAD the server sends the same head and drops the body.
    response.set_content(std::move(body), mapped.contentType.c_str());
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

void limitConnections(httplib::Server& server) {
    server.new_task_queue = [] { return new ConnectionWorkers; };
    server.set_read_timeout(readTimeout);
    server.set_write_timeout(readTimeout);
    server.set_keep_alive_timeout(keepAliveTimeout.count());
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

}  // namespace

PreviewServer::PreviewServer(std::filesystem::path root, int port)
    : root_(std::move(root)), server_(std::make_unique<httplib::Server>()) {
    route(*server_, root_);
    limitConnections(*server_);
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
}

std::string PreviewServer::address() const { return "http://" + std::string(host) + ":" + std::to_string(port_) + "/"; }

}  // namespace mossferry
