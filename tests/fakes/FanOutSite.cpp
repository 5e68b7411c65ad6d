/*
 * Serves a numbered site whose pages are generated on request, and logs what was asked for. The
 * constructor registers the routes, and each handler logs its path before building an answer, so
 * requests that end in 404 or a redirect are logged too; image requests are not. Handlers run on
 * server threads, so both logs are guarded by mutex_, while options_ is only read once the routes
 * exist. The page and sitemap builders depend on nothing but options_ and the server's address.
 */
#include "fakes/FanOutSite.h"

#include <chrono>
#include <thread>

#include "support/TestSupport.h"

namespace mossferry {

namespace {

// The trailing space keeps neighbouring links apart when several are joined.
std::string link(const std::string& path, const std::string& text) {
    return "<a href=\"" + path + "\">" + text + "</a> ";
}

}  // namespace

FanOutSite::FanOutSite(Options options) : options_(options) {
    server_ = std::make_unique<LoopbackServer>([this](httplib::Server& server) {
        LoopbackServer::prepareForBrowser(server);
        server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
            record("/");
            res.set_content(page(0), "text/html");
        });
        // The pattern must match the whole path, so "/p4-old" does not land here. With delays on,
        // pages 1 to 5 wait 120, 240, 60, 180 and 0 ms, and the pattern repeats every five pages.
        server.Get(R"(/p(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            record(req.path);
            const int number = std::stoi(req.matches[1].str());
            if (number < 1 || number > options_.pages) {
                res.status = 404;
                res.set_content("<!doctype html><title>Not found</title>", "text/html");
                return;
            }
            // Delays of 0 to 240 ms in a scrambled order.
            if (options_.delays)
                std::this_thread::sleep_for(std::chrono::milliseconds((number * 37 % 5) * 60));
            res.set_content(page(number), "text/html");
        });
        // A client that follows the redirect leaves two entries in the log, "/p4-old" and then
        // "/p4".
        server.Get("/p4-old", [this](const httplib::Request& req, httplib::Response& res) {
            record(req.path);
            res.set_redirect("/p4", 302);
        });
        server.Get("/missing", [this](const httplib::Request& req, httplib::Response& res) {
            record(req.path);
            res.status = 404;
            res.set_content("<!doctype html><title>Not found</title>", "text/html");
        });
        server.Get(R"(/img/.*)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(test::onePixelPNG(), "image/png");
        });
        // Leaves the route setup early, so without children no sitemap route exists and
        // recordSitemap is never reached.
        if (options_.sitemapChildren == 0) return;
        server.Get("/sitemap.xml", [this](const httplib::Request& req, httplib::Response& res) {
            recordSitemap(req.path);
            std::string index = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sitemapindex>";
            for (int child = 0; child < options_.sitemapChildren; ++child) {
                // Children 0, 1 and 2 are named 0.xml, 1.xml.gz and 2.xml. The sitemap handler
                // below applies the same remainder rule, so the two must change together.
                const char* suffix = child % 3 == 1 ? ".xml.gz" : ".xml";
                index += "<sitemap><loc>" + rootURL() + "sitemaps/" + std::to_string(child) + suffix + "</loc></sitemap>";
            }
            res.set_content(index + "</sitemapindex>", "application/xml");
        });
        server.Get(R"(/sitemaps/(\d+)\.xml(\.gz)?)", [this](const httplib::Request& req, httplib::Response& res) {
            recordSitemap(req.path);
            const int child = std::stoi(req.matches[1].str());
            const bool file = req.matches[2].length() > 0;
            // A child answers only under the name the index gives it: "/sitemaps/1.xml" and
            // "/sitemaps/0.xml.gz" are both 404, though already logged.
            if (child >= options_.sitemapChildren || file != (child % 3 == 1)) {
                res.status = 404;
                return;
            }
            // The gzip bytes are the document itself here, with no Content-Encoding, so the client
            // has to unpack them.
            if (file) return res.set_content(test::gzip(childSitemap(child)), "application/gzip");
            if (child % 3 == 2) {
                // Here gzip is only the transfer form: the address ends in ".xml" and the header
                // tells the HTTP client to unpack the body.
                res.set_header("Content-Encoding", "gzip");
                return res.set_content(test::gzip(childSitemap(child)), "application/xml");
            }
            res.set_content(childSitemap(child), "application/xml");
        });
    });
}

FanOutSite::~FanOutSite() = default;

// Ends in a slash, so callers append paths without a leading one. It reads server_, which is not
// yet assigned while the routes are being set up; only the handlers may use it.
std::string FanOutSite::rootURL() const { return server_->baseURL() + "/"; }

std::vector<std::string> FanOutSite::pageRequests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> FanOutSite::sitemapRequests() const {
    std::lock_guard lock(mutex_);
    return sitemapRequests_;
}

void FanOutSite::recordSitemap(const std::string& path) {
    std::lock_guard lock(mutex_);
    sitemapRequests_.push_back(path);
}

std::string FanOutSite::childSitemap(int child) const {
    std::string urls = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset>";
    // With pagesPerChild 3, child 1 lists pages 4 to 6. Nothing is cut off at options_.pages.
    for (int page = child * options_.pagesPerChild + 1; page <= (child + 1) * options_.pagesPerChild; ++page)
        urls += "<url><loc>" + rootURL() + "p" + std::to_string(page) + "</loc></url>";
    return urls + "</urlset>";
}

void FanOutSite::record(const std::string& path) {
    std::lock_guard lock(mutex_);
    requests_.push_back(path);
}

std::string FanOutSite::page(int number) const {
    const std::string name = number == 0 ? "Home" : "Page " + std::to_string(number);
    std::string links = number == 0 ? "" : link("/", "Home");
    // Page 2 links to 7, 8 and 9. With 30 pages, page 9 links to 28, 29 and 30, and page 10 has no
    // children because 31 is past the end.
    for (int child = 3 * number + 1; child <= 3 * number + 3 && child <= options_.pages; ++child)
        links += link("/p" + std::to_string(child), "Page " + std::to_string(child));
    // The home page needs no such link, as page 1 is already among its children; the last page has
    // no successor.
    if (number > 0 && number < options_.pages) links += link("/p" + std::to_string(number + 1), "Next");
    if (number == 2 && options_.oddLinks) links += link("/missing", "Gone") + link("/p4-old", "Old address of page 4");
    std::string body = "<h1>" + name + "</h1><p>Text of " + name + ".</p>";
    // Twelve sections of 560 pixels make 6720 pixels before headings and margins. The page and
    // part numbers in each image name keep the addresses distinct across the site.
    if (options_.tall)
        for (int i = 0; i < 12; ++i)
            body += "<section style=\"height:560px\"><h2>Part " + std::to_string(i) +
                    "</h2><img loading=\"lazy\" width=\"400\" height=\"300\" src=\"/img/" +
                    std::to_string(number) + "-" + std::to_string(i) + ".png\" alt=\"Part\"></section>";
    return "<!doctype html><html lang=\"en\"><head><title>" + name + "</title></head><body><nav>" +
           links + "</nav><main>" + body + "</main></body></html>";
}

}  // namespace mossferry
