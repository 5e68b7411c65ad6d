#include "app/PreviewServer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <utility>

#include "core/common/Error.h"
#include "core/common/FileSystem.h"
#include "core/site/PreviewResponder.h"

namespace mossferry {

namespace {

constexpr const char* host = "127.0.0.1";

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

void route(httplib::Server& server, const std::filesystem::path& root) {
    // GET and HEAD are answered before routing, which would match the decoded path against
    // patterns; methods the server has no route kind for are refused there too.
    server.set_pre_routing_handler([root](const httplib::Request& request, httplib::Response& response) {
        if (request.method == "GET" || request.method == "HEAD") {
            answer(request, response, root);
        } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH" ||
                   request.method == "DELETE" || request.method == "OPTIONS") {
            return httplib::Server::HandlerResponse::Unhandled;
        } else {
            refuse(response);
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    // These may carry a body, which the server reads before it calls a route's handler.
    const auto refusal = [](const httplib::Request&, httplib::Response& response) { refuse(response); };
    const std::string anyPath = R"([\s\S]*)";  // ".*" would miss paths with a decoded line break
    server.Post(anyPath, refusal).Put(anyPath, refusal).Patch(anyPath, refusal).Delete(anyPath, refusal);
    server.Options(anyPath, refusal);
}

int bind(httplib::Server& server, int port) {
    // The library's default (SO_REUSEPORT) would let a second preview share a taken port and
    // split the requests between two sites; SO_REUSEADDR only allows a quick restart.
    server.set_socket_options([](socket_t socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    if (port == 0) return server.bind_to_any_port(host);
    return server.bind_to_port(host, port) ? port : -1;
}

}  // namespace

PreviewServer::PreviewServer(std::filesystem::path root, int port)
    : root_(std::move(root)), server_(std::make_unique<httplib::Server>()) {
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
}

std::string PreviewServer::address() const { return "http://" + std::string(host) + ":" + std::to_string(port_) + "/"; }

}  // namespace mossferry
