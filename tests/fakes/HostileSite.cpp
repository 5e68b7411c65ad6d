/*
 * Runs a loopback web server whose routes are all registered in the constructor, with pages
 * assembled by the string helpers above it. A hook ahead of the routing logs each request's
 * address and agent, so an address that has no route is logged too, and `requests` gives tests a
 * copy of that log. Routes that act differently on repeated visits ask `count`, which keeps its
 * own tally apart from the log. Handlers run on the server's threads, so one mutex guards both the
 * log and the tally.
 */
#include "fakes/HostileSite.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/TestSupport.h"

namespace mossferry {

namespace {

// Neither argument is escaped: `body` is meant to hold markup, and a title with "<" or "&" would
// become markup as well.
std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html><html lang=\"en\"><head><title>" + title + "</title></head><body><main><h1>" + title +
           "</h1>" + body + "</main></body></html>";
}

// The address serves as link text too, unescaped, so each path must be fit for an attribute and
// for text as it stands.
std::string links(const std::vector<std::string>& paths) {
    std::string nav = "<nav>";
    for (const auto& path : paths) nav += "<a href=\"" + path + "\">" + path + "</a> ";
    return nav + "</nav>";
}

// `skipWaiting` and `clients.claim` let the worker control the page that registered it without a
// reload. Returning without `respondWith` leaves images, scripts and fetches to the network, so
// only navigations get the worker's page.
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

// The image delays the page's load event while the script registers the worker, so both have to be
// in the same page. The links are what a crawler would then follow under the worker's control.
std::string home() {
    return page("Home",
                links({"/ok", "/q1", "/q2", "/q3", "/about", "/again", "/moved-about", "/pushed", "/restless"}) +
                    "<img src=\"/hold.png\" width=\"10\" height=\"10\" alt=\"\">"
                    "<script>navigator.serviceWorker.register('/sw.js', {scope: '/'});</script>");
}

// "/s/gone.pdf" has no route, which is what makes it a 404. The "#page=2" link differs only in its
// fragment, which a browser doesn't send, so the server sees plain "/s/menu.pdf" for both links.
std::string oddPage() {
    return page("Odd answers",
                links({"/odd/xhtml", "/odd/pic", "/odd/menu", "/odd/archive", "/odd/empty", "/odd/surrogates",
                       "/odd/jump", "/odd/beforeunload", "/odd/leave", "/s/menu.pdf", "/s/menu.pdf#page=2",
                       "/files/price-list.docx", "/s/huge.pdf", "/s/gone.pdf"}) +
                    "<img src=\"/odd/logo.png\" width=\"10\" height=\"10\" alt=\"Logo\">");
}

// The literal starts right at "<?xml" because an XML declaration may only stand at the very
// beginning; a line break before it would make a strict parser reject the page.
constexpr const char* xhtml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" lang="en"><head><title>Strict</title></head>
<body><main><h1>Strict markup</h1><p>Served as <em>XHTML</em>.</p><a href="/odd">Back</a></main></body></html>)";

/// A page whose script sends the browser to `target` once it has loaded; `beforeunload`
/// makes it ask first whether the visitor wants to leave.
std::string mover(const std::string& title, const std::string& target, bool beforeunload = false) {
    // The `beforeunload` listener stands ahead of the timer script, so it is in place before the
    // move 30 ms later. `target` goes into a single-quoted script string unescaped and so must not
    // contain a quote.
    return page(title, std::string(beforeunload ? "<script>addEventListener('beforeunload', (e) => { e.preventDefault(); "
                                                  "e.returnValue = 'Stay?'; });</script>"
                                                : "") +
                           "<p>Moving on.</p><script>setTimeout(() => { location.href = '" + target + "'; }, 30);</script>");
}

// A process that has ended in the meantime gives an empty string, since the stream fails to open,
// and the search in `killRenderers` then passes it over. The NUL bytes between arguments in
// "cmdline" are kept in the string.
std::string procFile(int pid, const std::string& name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

/// Ends (SIGKILL) every renderer process of the browsers this test process started, as a
/// renderer that crashes does; the browsers themselves go on.
void killRenderers() {
    // Relies on each browser leading a process group with its own pid as the group number. The
    // browser itself is left out, as are zombies ('Z'), which are dead already; the command line
    // tells renderers from the browser's other helper processes.
    for (const int browser : test::browserChildren())
        for (const auto& process : test::processes())
            if (process.group == browser && process.pid != browser && process.state != 'Z' &&
                procFile(process.pid, "cmdline").find("--type=renderer") != std::string::npos)
                ::kill(process.pid, SIGKILL);
}

}  // namespace

std::string HostileSite::fileBytes(const std::string& path) {
    // 9 bytes of header and 26 × 1024 × 1024 spaces make 27,262,985 bytes, above the 26,214,400 of
    // 25 MiB.
    if (path == "/s/huge.pdf") return "%PDF-1.4\n" + std::string(26 * 1024 * 1024, ' ');
    if (path == "/odd/menu") return "%PDF-1.4\n% the menu at a page address\n%%EOF\n";
    // The text is joined on separately because a hex escape takes in every hex digit after it:
    // "\x04an" would be read as "\x04a" and "n".
    if (path == "/odd/archive") return std::string("PK\x03\x04", 4) + "an archive";
    // The path itself makes the bytes differ from file to file: "/s/menu.pdf" is served as
    // "contents of /s/menu.pdf". Handlers pass the path without its query, so a query doesn't
    // change the bytes.
    return "contents of " + path;
}

const std::string& HostileSite::image() { return test::onePixelPNG(); }

HostileSite::HostileSite() {
    server_ = std::make_unique<LoopbackServer>([this](httplib::Server& server) {
        LoopbackServer::prepareForBrowser(server);
        server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
            // `request.path` is decoded and has no query, so the query is cut from the raw target:
            // "/restless?visit=5" is logged as "/restless" plus "?visit=5".
            const auto mark = request.target.find('?');
            record(request.path + (mark == std::string::npos ? "" : request.target.substr(mark)),
                   request.get_header_value("User-Agent"));
            // Lets the routing go on to the handlers below; `Handled` would send the response as
            // it is, still empty.
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // Handlers take this by copy (`[=]`), because the setup callback has returned by the time
        // they answer.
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
            image.resize(holdImageBytes, '\0');
            response.set_content(image, "image/png");
        });
        // `name` points to a string literal, so the copy each handler keeps stays valid after the
        // loop.
        for (const auto* name : {"ok", "q1", "q2", "q3", "about"}) {
            const std::string path = std::string("/") + name;
            server.Get(path, [=](const auto&, auto& response) { html(response, page(name, "<p>The " + std::string(name) + " page.</p>")); });
        }
        // Routes are matched with regard to case, so this is a second page beside "/about", and
        // its different title shows which one was served.
        server.Get("/About", [=](const auto&, auto& response) { html(response, page("About again", "<p>Capitals.</p>")); });
        server.Get("/again", [](const auto&, auto& response) { response.set_redirect("/ok", 302); });
        server.Get("/moved-about", [](const auto&, auto& response) { response.set_redirect("/About", 301); });
        // `pushState` changes the address without a request. "/invented" has no route, so a client
        // that asks for it gets a 404.
        server.Get("/pushed", [=](const auto&, auto& response) {
            html(response, page("Pushed", "<p>Moves the address bar.</p><script>history.pushState({}, '', '/invented');</script>"));
        });
        // The query plays no part in routing, so this handler answers every round, while the time
        // in it makes each address a new one. `replace` keeps the rounds out of the browser's
        // history.
        server.Get("/restless", [=](const auto&, auto& response) {
            html(response, page("Restless", "<script>setTimeout(() => location.replace('/restless?visit=' + Date.now()), 30);</script>"));
        });
        server.Get("/slow", [=](const auto&, auto& response) { html(response, page("Slow", links({"/slow/heavy", "/slow/light"}))); });
        server.Get("/slow/light", [=](const auto&, auto& response) { html(response, page("Light", "<p>Quick.</p>")); });
        server.Get("/robots.txt", [](const auto&, auto& response) {
            response.set_content("User-agent: *\nDisallow: /\n", "text/plain");
        });
        server.Get("/odd", [=](const auto&, auto& response) { html(response, oddPage()); });
        server.Get("/odd/xhtml", [](const auto&, auto& response) { response.set_content(xhtml, "application/xhtml+xml"); });
        server.Get("/odd/pic", [](const auto&, auto& response) { response.set_content(image(), "image/png"); });
        server.Get("/odd/menu", [](const auto& request, auto& response) {
            response.set_content(fileBytes(request.path), "application/pdf");
        });
        server.Get("/odd/archive", [](const auto& request, auto& response) {
            response.set_content(fileBytes(request.path), "application/zip");
        });
        server.Get("/odd/empty", [](const auto&, auto& response) { response.set_content("", "text/html"); });
        // The backslashes are doubled so that the page's script, not the C++ compiler, reads the
        // escapes. Lone surrogate halves have no valid UTF-8 form, so they can only come about
        // inside the browser.
        server.Get("/odd/surrogates", [=](const auto&, auto& response) {
            html(response, page("Halves", "<p id=\"t\">x</p><script>document.getElementById('t').textContent = "
                                          "'Caf\\uD800e and \\uDC00 too';</script>"));
        });
        server.Get("/odd/jump", [=](const auto&, auto& response) { html(response, mover("Jump", "/odd/xhtml")); });
        server.Get("/odd/beforeunload", [=](const auto&, auto& response) {
            html(response, mover("Stay", "/odd/xhtml", true));
        });
        server.Get("/odd/leave", [=](const auto&, auto& response) { html(response, mover("Leave", "/ok")); });
        server.Get("/odd/logo.png", [](const auto&, auto& response) {
            // Has to go with the compressed body: the browser unpacks it because of this header
            // and would otherwise take the gzip bytes for a broken PNG.
            response.set_header("Content-Encoding", "gzip");
            response.set_content(test::gzip(image()), "image/png");
        });
        for (const auto* file : {"/s/menu.pdf", "/s/huge.pdf"})
            server.Get(file, [](const auto& request, auto& response) {
                response.set_content(fileBytes(request.path), "application/pdf");
            });
        server.Get("/files/price-list.docx", [](const auto& request, auto& response) {
            response.set_content(fileBytes(request.path),
                                 "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
        });
        server.Get("/crash", [=](const auto&, auto& response) {
            html(response, page("Crashes", links({"/crash/navigating", "/crash/loading", "/crash/reading"})));
        });
        // Each crashes its renderer the first time only, so that the second try succeeds.
        server.Get("/crash/navigating", [=, this](const auto&, auto& response) {
            // The first request counts 1 and kills; the retry counts 2 and gets the page at once.
            // The pause keeps the answer back while the renderer dies, so the crash falls within
            // the navigation.
            if (count("/crash/navigating") == 1) {
                killRenderers();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            html(response, page("Navigating", "<p>Arrived.</p>"));
        });
        // A plain script in the head blocks the parser, so the body isn't reached until
        // "/crash/loading.js" is answered, and the kill there hits a half-loaded page.
        server.Get("/crash/loading", [=](const auto&, auto& response) {
            html(response, "<!doctype html><html><head><title>Loading</title><script src=\"/crash/loading.js\"></script>"
                           "</head><body><p>Loaded.</p></body></html>");
        });
        server.Get("/crash/loading.js", [this](const auto&, auto& response) {
            if (count("/crash/loading.js") == 1) {
                killRenderers();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            response.set_content("", "text/javascript");
        });
        // The ping goes out 20 ms after the script runs, when the document has already been
        // delivered, so the crash comes after navigation and not during it.
        server.Get("/crash/reading", [=](const auto&, auto& response) {
            html(response, page("Reading", "<p>Read.</p><script>setTimeout(() => fetch('/crash/reading.ping'), 20);</script>"));
        });
        server.Get("/crash/reading.ping", [this](const auto&, auto& response) {
            if (count("/crash/reading.ping") == 1) killRenderers();
            response.set_content("", "text/plain");
        });
        server.Get("/gone", [this](const auto&, auto& response) {
            // The port is read when a request comes in, since it isn't bound until the setup
            // callback has returned.
            response.set_redirect("http://localhost:" + std::to_string(server_->port()) + "/", 301);
        });
        server.Get("/slow/heavy", [=, this](const auto&, auto& response) {
            // Odd requests get the endless loop and even ones the plain page: 1 is busy, 2 is
            // done, 3 is busy again. The loop blocks the page's main thread, so no other script
            // there can run meanwhile.
            const bool busy = count("/slow/heavy") % 2 == 1;
            html(response, page("Heavy", busy ? "<script>const end = Date.now() + 60000; while (Date.now() < end) {}</script>"
                                              : "<p>Heavy, but done.</p>"));
        });
    });
}

HostileSite::~HostileSite() = default;

// `path` must begin with "/", as the base address ends at the port.
std::string HostileSite::url(const std::string& path) const { return server_->baseURL() + path; }

// Returns a copy made under the lock, so callers may go through it while requests still arrive. An
// empty `agent` means no filter, so requests sent without a User-Agent can't be picked out alone.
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

// A path not seen before starts at 0, so its first call returns 1. The lock is gone once this
// returns, so a handler that then kills or sleeps doesn't hold up the others.
int HostileSite::count(const std::string& path) {
    std::lock_guard lock(mutex_);
    return ++counts_[path];
}

}  // namespace mossferry
