/*
 * Sets up the routes of a loopback server whose pages disturb a browser in different ways, and
 * keeps a log of what was asked. A request first passes the pre-routing handler, which records it,
 * and then goes on to its route, so an address without a route is logged as well. Handlers run on
 * the server's threads while a test reads the log from its own, so the log and the per-path
 * counters share one mutex.
 */
#include "fakes/HostileSite.h"

#include <chrono>
#include <thread>

#include "support/TestSupport.h"

namespace mossferry {

namespace {

// Nothing is escaped, because the bodies carry markup and scripts on purpose; a title must
// therefore be plain text.
std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html><html lang=\"en\"><head><title>" + title + "</title></head><body><main><h1>" + title +
           "</h1>" + body + "</main></body></html>";
}

std::string links(const std::vector<std::string>& paths) {
    std::string nav = "<nav>";
    for (const auto& path : paths) nav += "<a href=\"" + path + "\">" + path + "</a> ";
    return nav + "</nav>";
}

// skipWaiting and clients.claim let the worker control the page that registered it without a
// reload. Only navigations are answered here; images and scripts still reach the server.
constexpr const char* worker = R"(
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));
self.addEventListener('fetch', (event) => {
  if (event.request.mode !== 'navigate') return;
  event.respondWith(new Response(
    '<!doctype html><html><head><title>HIJACKED</title></head><body><main><h1>HIJACKED</h1>' +
    '<a href="/sw-only">Only in the worker</a></main></body></html>',
    {headers: {'Content-Type': 'text/html'}}));
});
)";

// The image delays the load event while the script registers the worker. "/slow" is not linked, so
// a crawl that starts here does not run into the busy page.
std::string home() {
    return page("Home",
                links({"/ok", "/q1", "/q2", "/q3", "/about", "/again", "/moved-about", "/pushed", "/restless"}) +
                    "<img src=\"/hold.png\" width=\"10\" height=\"10\" alt=\"\">"
                    "<script>navigator.serviceWorker.register('/sw.js', {scope: '/'});</script>");
}

}  // namespace

HostileSite::HostileSite() {
    server_ = std::make_unique<LoopbackServer>([this](httplib::Server& server) {
        LoopbackServer::prepareForBrowser(server);
        server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
            // The query is cut from the raw target together with its "?", so "/restless?visit=5"
            // is logged whole and "/ok" stays "/ok".
            const auto mark = request.target.find('?');
            record(request.path + (mark == std::string::npos ? "" : request.target.substr(mark)),
                   request.get_header_value("User-Agent"));
            // Unhandled lets the routes below answer; Handled would end the request here.
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // The handlers capture this by value, since they run after the constructor's locals are
        // gone.
        const auto html = [](httplib::Response& response, const std::string& body) {
            response.set_content(body, "text/html; charset=utf-8");
        };
        server.Get("/", [=](const auto&, auto& response) { html(response, home()); });
        server.Get("/sw.js", [](const auto&, auto& response) { response.set_content(worker, "text/javascript"); });
        // Held long enough for the worker to install and take over the page.
        server.Get("/hold.png", [](const auto&, auto& response) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            // A valid image with padding after its end: a broken one is dropped before it is all read.
            std::string image = test::onePixelPNG();
            // Pads with zero bytes up to the fixed size. A longer image would be cut instead, so
            // the PNG has to stay below holdImageBytes.
            image.resize(holdImageBytes, '\0');
            response.set_content(image, "image/png");
        });
        for (const auto* name : {"ok", "q1", "q2", "q3", "about"}) {
            const std::string path = std::string("/") + name;
            server.Get(path, [=](const auto&, auto& response) { html(response, page(name, "<p>The " + std::string(name) + " page.</p>")); });
        }
        // Route matching is case-sensitive, so this is a separate page from "/about".
        server.Get("/About", [=](const auto&, auto& response) { html(response, page("About again", "<p>Capitals.</p>")); });
        server.Get("/again", [](const auto&, auto& response) { response.set_redirect("/ok", 302); });
        server.Get("/moved-about", [](const auto&, auto& response) { response.set_redirect("/About", 301); });
        server.Get("/pushed", [=](const auto&, auto& response) {
            html(response, page("Pushed", "<p>Moves the address bar.</p><script>history.pushState({}, '', '/invented');</script>"));
        });
        // The route matches without the query, so each new "visit" address gets this same page and
        // moves on again after 30 ms.
        server.Get("/restless", [=](const auto&, auto& response) {
            html(response, page("Restless", "<script>setTimeout(() => location.replace('/restless?visit=' + Date.now()), 30);</script>"));
        });
        server.Get("/slow", [=](const auto&, auto& response) { html(response, page("Slow", links({"/slow/heavy", "/slow/light"}))); });
        server.Get("/slow/light", [=](const auto&, auto& response) { html(response, page("Light", "<p>Quick.</p>")); });
        server.Get("/slow/heavy", [=, this](const auto&, auto& response) {
            // The first request counts 1 and is busy, the second counts 2 and gets the finished
            // page, so a single retry succeeds.
            const bool busy = count("/slow/heavy") % 2 == 1;
            html(response, page("Heavy", busy ? "<script>const end = Date.now() + 60000; while (Date.now() < end) {}</script>"
                                              : "<p>Heavy, but done.</p>"));
        });
    });
}

HostileSite::~HostileSite() = default;

// `path` must begin with "/", as the base address ends without one.
std::string HostileSite::url(const std::string& path) const { return server_->baseURL() + path; }

std::vector<std::string> HostileSite::requests(const std::string& agent) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> paths;
    for (const auto& [path, from] : requests_)
        if (agent.empty() || from == agent) paths.push_back(path);
    return paths;
}

void HostileSite::record(const std::string& pathAndQuery, const std::string& agent) {
    std::lock_guard lock(mutex_);
    requests_.emplace_back(pathAndQuery, agent);
}

int HostileSite::count(const std::string& path) {
    std::lock_guard lock(mutex_);
    // A path not seen before starts at 0, so its first request returns 1.
    return ++counts_[path];
}

}  // namespace mossferry
