#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/LoopbackServer.h"

namespace mossferry {

/// A small site on 127.0.0.1 (a secure context, so service workers run) whose pages do
/// what real sites do to a crawler:
/// - "/" registers a service worker for "/" that answers every navigation with a page of its
///   own ("HIJACKED", linking to "/sw-only", which the server does not have); the home page
///   finishes loading only once the worker had time to take over.
/// - "/ok", "/q1", "/q2", "/q3" and "/about" are plain pages; "/again" redirects to "/ok";
///   "/moved-about" redirects to "/About", a different address with the key of "/about".
/// - "/pushed" puts "/invented" in the address bar with `history.pushState`.
/// - "/restless" sends itself to "/restless?visit=<time>" again and again.
/// - "/slow" links to "/slow/heavy" and "/slow/light"; every other request for "/slow/heavy"
///   (the first, the third, ...) gets a page whose script keeps the page busy for a minute.
/// - "/robots.txt" asks every crawler to keep off the whole site.
/// - "/odd" links to answers that are no ordinary pages and to the site's files:
///   "/odd/pic" (an image), "/odd/menu" (a PDF) and "/odd/archive" (a ZIP the browser would
///   download) at page addresses; "/odd/empty" (0 bytes of HTML); "/odd/xhtml" (XHTML);
///   "/odd/surrogates" (text with halves of surrogate pairs); "/odd/jump" and
///   "/odd/beforeunload", whose scripts send the browser on to "/odd/xhtml"; "/odd/leave",
///   whose script sends it to "/ok", outside "/odd"; and the files "/s/menu.pdf" (twice, once
///   at page 2), "/files/price-list.docx", "/s/huge.pdf" (over 25 MiB) and "/s/gone.pdf"
///   (404). Its logo "/odd/logo.png" comes gzip-encoded.
/// - "/crash" links to pages whose renderer is ended (SIGKILL) the first time each is loaded:
///   "/crash/navigating" while its document is being fetched, "/crash/loading" while it
///   loads a script, "/crash/reading" while it is read.
/// - "/gone" redirects to the same server under the name "localhost": another site.
class HostileSite {
public:
    HostileSite();
    ~HostileSite();
    HostileSite(const HostileSite&) = delete;
    HostileSite& operator=(const HostileSite&) = delete;

    /// "http://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string& path) const;
    /// The paths (with queries) of every request so far, in arrival order; only those whose
    /// User-Agent is `agent` when it is given.
    std::vector<std::string> requests(const std::string& agent = "") const;

    /// Bytes of the image the home page waits for, and of its document.
    static constexpr std::size_t holdImageBytes = 30000;
    /// The bytes each of the site's files is served with.
    static std::string fileBytes(const std::string& path);
    /// The image "/odd/pic" and "/odd/logo.png" show (the logo gzip-encoded on the wire).
    static const std::string& image();

private:
    void record(const std::string& pathAndQuery, const std::string& agent);
    /// How many times `path` was asked for, this request included.
    int count(const std::string& path);

    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> requests_;  ///< path and query, agent
    std::map<std::string, int> counts_;
    std::unique_ptr<LoopbackServer> server_;  // last: stops before the state it uses goes
};

}  // namespace mossferry
