#include "fakes/LoopbackServer.h"

#include <chrono>
#include <stdexcept>

namespace mossferry {

void LoopbackServer::prepareForBrowser(httplib::Server& server) {
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server.set_keep_alive_timeout(1);
}

LoopbackServer::LoopbackServer(const Setup& setup, std::string address)
    : address_(std::move(address)), server_(std::make_unique<httplib::Server>()) {
    setup(*server_);
    port_ = server_->bind_to_any_port(address_);
    if (port_ <= 0) throw std::runtime_error("LoopbackServer: could not bind a port on " + address_);
    // The socket is listening already, so clients may connect before the thread accepts.
    thread_ = std::jthread([this] {
        server_->listen_after_bind();
        finished_ = true;
    });
}

LoopbackServer::~LoopbackServer() {
    // stop() only takes effect once the accept loop runs; a server dropped right after
    // construction would otherwise never end.
    while (!server_->is_running() && !finished_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
    thread_.join();
}

std::string LoopbackServer::baseURL() const { return "http://" + address_ + ":" + std::to_string(port_); }

}  // namespace mossferry
