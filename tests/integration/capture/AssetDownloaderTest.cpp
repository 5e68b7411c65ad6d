/*
 * Exercises the asset downloader end to end: real HTTP requests go through a URLSessionTransport
 * to a loopback server, and the results are checked on disk in a temporary site folder. The
 * fixture owns the server, whose route handlers log arrivals and count requests in flight under
 * one mutex, and a recording transport that keeps the requests as they were sent. A test builds
 * addresses with at() or local(), runs download(), then compares the returned map, failures and
 * progress calls with what the server saw and what lies in the folder. Handlers that hold their
 * answer wait on the condition variable, so they must be released before the server is torn down.
 */
#include "core/capture/AssetDownloader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "core/capture/AssetResolver.h"
#include "fakes/LoopbackServer.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// 25 * 1024 * 1024 bytes. The limit is inclusive: a body of exactly this size is stored, and one
// byte more is refused.
constexpr std::size_t kMaxAssetBytes = 26214400;
constexpr const char* kSquarespaceHost = "images.squarespace-cdn.com";
constexpr const char* kWixHost = "static.wixstatic.com";

using test::url;

// Sorted, so that lists can be compared whatever order the concurrent downloads finished in.
// Duplicates are kept and would show as a difference.
std::vector<std::string> strings(const std::vector<URL>& urls) {
    std::vector<std::string> texts;
    for (const URL& u : urls) texts.push_back(u.absoluteString());
    std::sort(texts.begin(), texts.end());
    return texts;
}

/// "/assets/", 10 lower-case hex digits, an optional "-" and name of at most 40 characters
/// that a page path may hold, "." and a lower-case extension.
/// Answers every connection with one fixed response. cpp-httplib always adds a Content-Type,
/// and a response without one is a case of its own.
class RawResponder {
public:
    // The address is zero-initialised, so bind gets port 0 and the kernel picks a free one;
    // getsockname then writes the chosen port back. The thread starts last, once the socket is
    // listening and port_ is set.
    explicit RawResponder(std::string response) : response_(std::move(response)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("RawResponder: could not listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    // The thread is joined before the descriptor is closed. In the other order serve() could poll
    // or accept on a closed number, or on one that another socket had since been given.
    ~RawResponder() {
        thread_.request_stop();
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    // Handles one connection at a time on the responder's own thread. MSG_NOSIGNAL makes a client
    // that has already gone show up as a failed send instead of a SIGPIPE that would end the test
    // process.
    void serve(std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd waiting{listener_, POLLIN, 0};
            // The 50 ms timeout bounds how long a stop request can go unnoticed while no client
            // connects.
            if (::poll(&waiting, 1, 50) <= 0) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            // Reads up to the blank line that ends the headers, which is the whole of a GET
            // without a body. Closing a socket with unread input can reset the connection and cost
            // the client its answer.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
                if (count <= 0) break;
                request.append(buffer, static_cast<std::size_t>(count));
            }
            (void)!::send(client, response_.data(), response_.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    std::string response_;
    int listener_ = -1;
    int port_ = 0;
    std::jthread thread_;
};

/// Passes requests on to the real transport and keeps a copy of each.
class RecordingTransport : public HTTPTransport {
public:
    // Holds a reference, so the inner transport must outlive this one; the fixture declares
    // session before transport for that reason.
    explicit RecordingTransport(HTTPTransport& inner) : inner_(inner) {}
    HTTPDataResult data(const HTTPRequest& request, std::stop_token stop) override {
        record(request);
        return inner_.data(request, stop);
    }
    HTTPLinesResult lines(const HTTPRequest& request, std::stop_token stop) override {
        record(request);
        return inner_.lines(request, stop);
    }
    // Returns a copy taken under the lock, so the caller can walk it while other threads still
    // record.
    std::vector<HTTPRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Takes the lock because downloads running at once may send from several threads. The copy is
    // made before the request is passed on, so a request that fails is recorded too.
    void record(const HTTPRequest& request) {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    HTTPTransport& inner_;
    std::mutex mutex_;
    std::vector<HTTPRequest> requests_;
};

// Filled by the progress callback without a lock. That works because the callback runs on the
// thread that called download(), which the concurrency test checks through the set of thread ids.
struct ProgressLog {
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    std::set<std::thread::id> threads;
};

class AssetDownloaderTest : public ::testing::Test {
protected:
    test::TempDir temp;
    // Initialised from temp, so it must stay declared after it. The fixture does not create this
    // folder, which lets tests put a file or a link in its place first.
    fs::path site = temp.path() / "site";

    // Guards served, inFlight, mostInFlight, released and versions, which the server's handler
    // threads change while the test thread reads them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> served;  ///< "host path?query" of every request, in arrival order
    int inFlight = 0;
    // The highest value inFlight has reached. It never falls, so a handler waiting on it cannot
    // miss a short peak.
    int mostInFlight = 0;
    static constexpr int slowConcurrency = 3;  ///< "/slow/" answers once this many ran at once
    bool released = false;
    // Atomic because the content provider of "/endless" sets it without holding the mutex.
    std::atomic<bool> endlessAbandoned{false};  ///< the client left "/endless" before its end
    std::map<std::string, int> versions;         ///< requests so far of each "/changing/" path

    // Declared after the state its handlers use and before the session. Members are destroyed in
    // reverse order, so the server goes while the mutex, the counters and the logs still exist.
    LoopbackServer server{[this](httplib::Server& s) { routes(s); }};
    // mappedHosts() reads the server's port, so the server has to be constructed before this
    // member.
    URLSessionTransport session{mappedHosts()};
    RecordingTransport transport{session};

    // Lets handlers still held in "/held/" answer at once. Otherwise they would sit out their 60 s
    // wait while the server is being torn down.
    void TearDown() override { release(); }

    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

    URLSessionTransport::Options mappedHosts() const {
        URLSessionTransport::Options options;
        for (const char* host : {kSquarespaceHost, "static1.squarespace.com", kWixHost}) {
            options.resolve.push_back(std::string(host) + ":" + std::to_string(server.port()) + ":127.0.0.1");
        }
        return options;
    }

    // The port must be the server's, because the host mapping applies to that port alone.
    URL at(const std::string& host, const std::string& pathAndQuery) const {
        return url("http://" + host + ":" + std::to_string(server.port()) + pathAndQuery);
    }
    URL local(const std::string& pathAndQuery) const { return url(server.baseURL() + pathAndQuery); }

    // Builds a new downloader for every call, so what one run passes to the next is the files in
    // the site folder and the map given as existing. Without a log the callback is still passed
    // and does nothing.
    AssetDownloadResult download(const std::vector<URL>& urls, std::int64_t concurrency,
                                 const std::map<std::string, std::string>& existing = {},
                                 ProgressLog* log = nullptr, std::stop_token stop = {}) {
        const AssetDownloader downloader(transport, concurrency);
        return downloader.download(urls, site, existing, [log](std::int64_t done, std::int64_t total) {
            if (!log) return;
            log->calls.emplace_back(done, total);
            log->threads.insert(std::this_thread::get_id());
        }, stop);
    }

    // The leading slash is dropped because joining an absolute path with operator/ would discard
    // the site folder: "/assets/a.png" becomes site/"assets/a.png".
    std::string stored(const std::string& sitePath) const { return test::readFile(site / sitePath.substr(1)); }

    // Adds 1 for each regular file at any depth, whatever its name, so a partly written file left
    // behind would be counted as well. A missing folder counts as 0, since the iterator would
    // throw on it.
    std::size_t filesInAssets() const {
        if (!fs::exists(site / "assets")) return 0;
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(site / "assets")) files += entry.is_regular_file();
        return files;
    }

    std::vector<std::string> servedRequests() {
        std::lock_guard lock(mutex);
        return served;
    }

    /// Counts the request as in flight until the returned guard goes.
    std::shared_ptr<void> track(const httplib::Request& request) {
        std::lock_guard lock(mutex);
        // The Host header includes the port, and the parameters are already decoded. A request for
        // "/a?x=1" is logged as "host:port /a?x=1"; the pop_back removes the last "&".
        std::string line = request.get_header_value("Host") + " " + request.path;
        if (!request.params.empty()) {
            line += "?";
            for (const auto& [name, value] : request.params) line += name + "=" + value + "&";
            line.pop_back();
        }
        served.push_back(line);
        // Raises the count and the peak under the same lock, then wakes both waitForInFlight() and
        // the handlers in "/slow/".
        mostInFlight = std::max(mostInFlight, ++inFlight);
        changed.notify_all();
        // A shared_ptr built from nullptr and a deleter still runs the deleter, so the count drops
        // on whichever way the handler ends. The deleter locks the mutex, so a handler must not
        // hold that mutex when its guard goes.
        return std::shared_ptr<void>(nullptr, [this](void*) {
            std::lock_guard lock(mutex);
            --inFlight;
        });
    }

    // Gives up after 30 s and returns false, so a downloader that starts too few requests cannot
    // hang the test.
    bool waitForInFlight(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return inFlight >= count; });
    }

    void routes(httplib::Server& s) {
        // Squarespace's CDN: the full-resolution file only for format=original, except for
        // addresses naming "no-original".
        s.Get(R"(/content/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            auto guard = track(request);
            const bool original = request.get_param_value("format") == "original";
            if (original && request.path.find("no-original") != std::string::npos) {
                response.status = 404;
                response.set_content("not here", "text/html");
            } else {
                // The body names the variant and the path, so a test can tell from the stored
                // bytes which address was fetched.
                response.set_content((original ? "full " : "resized ") + request.path, original ? "image/jpeg" : "image/png");
            }
        });
        s.Get(R"(/media/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            auto guard = track(request);
            // Answers the bare media address and nothing else: the resized form, with more path or
            // a query, gets 404. A download therefore succeeds only if the full-resolution address
            // was worked out correctly.
            if (request.path == "/media/abc_123~mv2.jpg" && request.params.empty()) {
                response.set_content("wix full", "image/jpeg");
            } else {
                response.status = 404;
            }
        });
        // /typed/<name>?type=<content type>
        s.Get(R"(/typed/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            auto guard = track(request);
            // The body is built from the path without the query, so addresses that differ only in
            // their query get the same bytes, and different names get different bytes.
            response.set_content("typed " + request.path, request.get_param_value("type"));
        });
        // /encoded/<name>?as=<encoding>&body=<png|zeros|plain>: the body compressed as the
        // encoding says, sent with that Content-Encoding (the transport asks for none).
        s.Get(R"(/encoded/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            auto guard = track(request);
            const auto kind = request.get_param_value("body");
            // "zeros" is one byte over the limit once inflated, yet small on the wire. Any other
            // value of body gives the one-pixel PNG, and "plain" sends it uncompressed whatever
            // encoding the header claims.
            const std::string plain = kind == "zeros" ? std::string(kMaxAssetBytes + 1, '\0') : test::onePixelPNG();
            response.set_header("Content-Encoding", request.get_param_value("as"));
            response.set_content(kind == "plain" ? plain : test::gzip(plain), "image/png");
        });
        // /changing/<name>: "version <n>" for the n-th request of that path.
        s.Get(R"(/changing/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            auto guard = track(request);
            // Declared after the guard, so it is destroyed first and the mutex is free when the
            // guard's deleter locks it. Swapping the two lines would deadlock the handler on its
            // own mutex.
            std::lock_guard lock(mutex);
            response.set_content("version " + std::to_string(++versions[request.path]), "image/png");
        });
        s.Get(R"(/size/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
            auto guard = track(request);
            response.set_content(std::string(std::stoul(request.matches[1]), 'z'), "image/png");
        });
        s.Get("/endless", [this](const httplib::Request& request, httplib::Response& response) {
            auto guard = track(request);
            // A chunked body announces no length, so its size shows only while it is being read.
            // At 64 KiB a piece, 400 pieces make exactly 26214400 bytes and the next one passes
            // the limit.
            response.set_chunked_content_provider("image/png", [this](std::size_t, httplib::DataSink& sink) {
                const std::string piece(64 * 1024, 'e');
                for (const auto start = Clock::now(); Clock::now() - start < 60s;) {
                    // A failed write is how the server learns that the client has hung up.
                    if (!sink.write(piece.data(), piece.size())) {
                        endlessAbandoned = true;
                        break;
                    }
                }
                return false;
            });
        });
        s.Get(R"(/slow/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            auto guard = track(request);
            // Held until the concurrency has been reached once, then a little longer, so that
            // running more at once would show too.
            {
                std::unique_lock lock(mutex);
                // The 10 s limit makes a downloader that runs fewer at once fail the test's check
                // instead of blocking it for good.
                changed.wait_for(lock, 10s, [this] { return mostInFlight >= slowConcurrency; });
            }
            std::this_thread::sleep_for(150ms);
            response.set_content("slow", "image/gif");
        });
        s.Get(R"(/held/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            auto guard = track(request);
            // Locked after the guard is made, so it is released before the guard's deleter needs
            // the mutex. The wait gives the mutex up, which lets other handlers log their requests
            // meanwhile.
            std::unique_lock lock(mutex);
            changed.wait_for(lock, 60s, [this] { return released; });
            response.set_content("late", "image/gif");
        });
    }
};

TEST_F(AssetDownloaderTest, FetchesTheFullResolutionFileAndMapsBothAddressesToIt) {
    struct Case {
        URL given;
        URL original;
        std::string body;
    };
    const Case cases[] = {
        {at(kSquarespaceHost, "/content/v1/abc/photo.jpg?format=500w"),
         at(kSquarespaceHost, "/content/v1/abc/photo.jpg?format=original"), "full /content/v1/abc/photo.jpg"},
        {at(kWixHost, "/media/abc_123~mv2.jpg/v1/fill/w_300,h_200/abc_123~mv2.jpg?x=1"),
         at(kWixHost, "/media/abc_123~mv2.jpg"), "wix full"},
        // The full-resolution file is missing: the address as captured is used, under the
        // full-resolution address's name.
        {at(kSquarespaceHost, "/content/v1/abc/no-original.png?format=300w"),
         at(kSquarespaceHost, "/content/v1/abc/no-original.png?format=original"),
         "resized /content/v1/abc/no-original.png"},
    };
    std::vector<URL> urls;
    for (const Case& c : cases) urls.push_back(c.given);
    const AssetDownloadResult result = download(urls, 6);

    EXPECT_TRUE(result.failures.empty()) << testing::PrintToString(strings(result.failures));
    // Three addresses as given plus their three full-resolution forms, each a key of its own.
    EXPECT_EQ(result.map.size(), 6u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.absoluteString());
        ASSERT_TRUE(result.map.contains(c.given.absoluteString()));
        const std::string& path = result.map.at(c.given.absoluteString());
        EXPECT_EQ(result.map.at(c.original.absoluteString()), path);
        // The folder is named after the bytes, the file after the full-resolution address.
        EXPECT_EQ(path, AssetResolver::storedPath(c.body, c.original, std::nullopt));
        EXPECT_EQ(stored(path), c.body);
    }
    const std::string port = ":" + std::to_string(server.port());
    const std::string fallbackOriginal = kSquarespaceHost + port + " /content/v1/abc/no-original.png?format=original";
    const std::string fallbackCaptured = kSquarespaceHost + port + " /content/v1/abc/no-original.png?format=300w";
    std::vector<std::string> requests = servedRequests();
    // Looks in arrival order, so the comparison has to come before the sort below. It shows that
    // the captured address was tried after the full-resolution one had failed.
    const auto position = [&](const std::string& line) { return std::find(requests.begin(), requests.end(), line); };
    EXPECT_LT(position(fallbackOriginal), position(fallbackCaptured));
    std::sort(requests.begin(), requests.end());
    // Four requests for three assets: one for each file that exists in full resolution, and two
    // where the fallback was needed. The resized forms of the first two were never asked for.
    EXPECT_EQ(requests, (std::vector<std::string>{fallbackCaptured, fallbackOriginal,
                                                  kSquarespaceHost + port + " /content/v1/abc/photo.jpg?format=original",
                                                  kWixHost + port + " /media/abc_123~mv2.jpg"}));
    // Timeout and size limit never reach the server, so they are checked on the requests the
    // recording transport kept.
    for (const HTTPRequest& request : transport.requests()) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.timeout, std::chrono::milliseconds(60s));
        EXPECT_EQ(request.maxBodyBytes, kMaxAssetBytes);
    }
}

TEST_F(AssetDownloaderTest, TheExtensionComesFromTheAddressThenFromTheContentType) {
    const std::string body = "bare bytes";
    // Sends a response without a Content-Type, which together with an address without an extension
    // leaves nothing to derive one from; the stored name then ends in ".jpg".
    RawResponder bare("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
    struct Case {
        URL given;
        std::string suffix;
    };
    // The address wins over the type: "pic.webp" sent as image/png stays ".webp", and "PHOTO.JPEG"
    // becomes "photo.jpg". In the queries %3B stands for ";" and %2B for "+", which would be read
    // as a space if written plainly.
    const Case cases[] = {
        {local("/typed/photo?type=image/png"), "/photo.png"},
        {url("http://127.0.0.1:" + std::to_string(bare.port()) + "/bare"), "/bare.jpg"},
        {local("/typed/PHOTO.JPEG?type=image/jpeg"), "/photo.jpg"},
        {local("/typed/pic.webp?type=image/png"), "/pic.webp"},
        {local("/typed/report?type=application/pdf"), "/report.pdf"},
        {local("/typed/clip?type=video/mp4%3B%20codecs%3Davc1"), "/clip.mp4"},
        {local("/typed/blob?type=application/octet-stream"), "/blob.jpg"},
        {local("/typed/raw?type=binary/octet-stream"), "/raw.jpg"},
        // The documents a site offers, by their types.
        {local("/typed/price-list?type=application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
         "/price-list.docx"},
        {local("/typed/rates?type=application/vnd.ms-excel"), "/rates.xls"},
        {local("/typed/slides?type=application/vnd.oasis.opendocument.presentation"), "/slides.odp"},
        {local("/typed/table?type=text/csv%3B%20charset%3Dutf-8"), "/table.csv"},
        {local("/typed/notes?type=text/plain"), "/notes.txt"},
        {local("/typed/book?type=application/epub%2Bzip"), "/book.epub"},
        {local("/typed/all?type=application/zip"), "/all.zip"},
        {local("/typed/song?type=audio/mpeg"), "/song.mp3"},
    };
    std::vector<URL> urls;
    for (const Case& c : cases) urls.push_back(c.given);
    const AssetDownloadResult result = download(urls, 3);

    EXPECT_TRUE(result.failures.empty()) << testing::PrintToString(strings(result.failures));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.absoluteString());
        ASSERT_TRUE(result.map.contains(c.given.absoluteString()));
        const std::string& path = result.map.at(c.given.absoluteString());
        EXPECT_TRUE(AssetResolver::isContentPath(path)) << path;
        EXPECT_TRUE(path.ends_with(c.suffix)) << path;
        EXPECT_FALSE(stored(path).empty());
    }
    EXPECT_EQ(stored(result.map.at(cases[1].given.absoluteString())), body);
}

TEST_F(AssetDownloaderTest, WhatIsNotAnAssetOrIsTooLargeFailsAndLeavesNoFile) {
    const URL exact = local("/size/" + std::to_string(kMaxAssetBytes));
    // The order matters, because the reasons further down are matched by index. The RawResponder
    // in the last entry is a temporary: it is destroyed when this declaration ends, so nothing
    // listens on its port once the download starts.
    const std::vector<URL> failing = {
        local("/size/" + std::to_string(kMaxAssetBytes + 1)),
        local("/endless"),
        local("/typed/page?type=text/html%3B%20charset%3Dutf-8"),
        local("/typed/data?type=application/json"),
        local("/nowhere.png"),
        url("http://127.0.0.1:" + std::to_string(RawResponder("").port()) + "/closed.png"),
    };
    std::vector<URL> urls = failing;
    urls.push_back(exact);
    const auto start = Clock::now();
    const AssetDownloadResult result = download(urls, 8);

    EXPECT_LT(Clock::now() - start, 30s);  // the endless body goes on for 60 s
    EXPECT_EQ(strings(result.failures), strings(failing));
    // Each failure says why; those too large for a Pages site are told apart, to be named.
    const std::vector<std::string> reasons = {"larger than the 25 MiB", "larger than the 25 MiB",
                                              "not an image or a file (text/html; charset=utf-8)",
                                              "not an image or a file (application/json)", "the server answered 404",
                                              "Couldn't connect"};
    for (std::size_t i = 0; i < failing.size(); ++i) {
        const auto reason = result.reasons.find(failing[i].absoluteString());
        ASSERT_NE(reason, result.reasons.end()) << failing[i].absoluteString();
        EXPECT_NE(reason->second.find(reasons[i]), std::string::npos) << reason->second;
    }
    // The first two entries: one byte over the limit, and the body without an end. The other four
    // fail for reasons that have nothing to do with size.
    EXPECT_EQ(strings(result.tooLarge), strings({failing[0], failing[1]}));
    ASSERT_EQ(result.map.size(), 1u);
    EXPECT_EQ(stored(result.map.at(exact.absoluteString())).size(), kMaxAssetBytes);
    // The one file is the asset of exactly the limit, so the six failures left nothing behind, not
    // even part of a body.
    EXPECT_EQ(filesInAssets(), 1u);
    // The endless body was abandoned, not read to the server's own end.
    const auto end = Clock::now();
    while (!endlessAbandoned && Clock::now() - end < 20s) std::this_thread::sleep_for(10ms);
    // The server notices the hang-up at a later write, possibly after download() has returned,
    // hence the wait of up to 20 s before this check.
    EXPECT_TRUE(endlessAbandoned.load());
}

TEST_F(AssetDownloaderTest, AnUnwritableSiteFolderFailsEachAssetWithoutThrowing) {
    // A regular file stands where the folder is needed, so no folder for an asset can be made
    // beneath it.
    test::writeFile(site / "assets", "a file where the folder should be");
    const std::vector<URL> urls = {local("/typed/a.png?type=image/png"), local("/typed/b.png?type=image/png")};
    const std::map<std::string, std::string> existing = {{"kept", "/assets/kept.png"}};
    const AssetDownloadResult result = download(urls, 2, existing);
    // Entries for addresses that were not asked for come back untouched even when every download
    // fails.
    EXPECT_EQ(result.map, existing);
    EXPECT_EQ(strings(result.failures), strings(urls));
}

TEST_F(AssetDownloaderTest, ASecondRunSkipsFilesStillPresentButCountsEachOfThem) {
    const std::vector<URL> urls = {local("/typed/a.png?type=image/png"), local("/typed/b.png?type=image/png"),
                                   local("/typed/c.png?type=image/png"), local("/typed/d.png?type=image/png")};
    const AssetDownloadResult first = download(urls, 2);
    ASSERT_TRUE(first.failures.empty());
    ASSERT_EQ(servedRequests().size(), 4u);

    // c's file is gone, and d's entry was edited to point outside the site folder at a file
    // that exists there: both are fetched again.
    fs::remove(site / first.map.at(urls[2].absoluteString()).substr(1));
    // From the site folder, "/assets/../../outside.png" climbs out to this very file. A check that
    // merely asked whether the file exists would accept the entry and skip the download.
    test::writeFile(temp.path() / "outside.png", "not ours");
    std::map<std::string, std::string> existing = first.map;
    existing[urls[3].absoluteString()] = "/assets/../../outside.png";
    // This address is not in the list to download, so its entry must survive although no such file
    // was ever stored.
    existing["https://elsewhere.example/unrelated.png"] = "/assets/unrelated.png";
    ProgressLog log;
    const AssetDownloadResult second = download(urls, 2, existing, &log);

    EXPECT_TRUE(second.failures.empty());
    std::map<std::string, std::string> expected = first.map;
    expected["https://elsewhere.example/unrelated.png"] = "/assets/unrelated.png";
    EXPECT_EQ(second.map, expected);
    std::vector<std::string> refetched = servedRequests();
    ASSERT_EQ(refetched.size(), 6u);
    // Drops the four requests of the first run; what remains was sent by the second.
    refetched.erase(refetched.begin(), refetched.begin() + 4);
    std::sort(refetched.begin(), refetched.end());
    EXPECT_NE(refetched[0].find("/typed/c.png"), std::string::npos);
    EXPECT_NE(refetched[1].find("/typed/d.png"), std::string::npos);
    using Calls = decltype(log.calls);
    // The two files already present count as done as well, so the total is 4 although two requests
    // were made.
    EXPECT_EQ(log.calls, (Calls{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    EXPECT_EQ(test::readFile(temp.path() / "outside.png"), "not ours");
}

TEST_F(AssetDownloaderTest, DuplicatesAreFetchedOnceAndDownloadsStartInSortedOrder) {
    const URL a = local("/typed/a.gif?type=image/gif");
    const URL b = local("/typed/b.gif?type=image/gif");
    const URL c = local("/typed/c.gif?type=image/gif");
    ProgressLog log;
    // A concurrency of 1 makes the arrival order at the server the order in which downloads start.
    // Five addresses, three of them distinct, give three requests and a progress total of 3.
    const AssetDownloadResult result = download({c, a, b, a, c}, 1, {}, &log);

    EXPECT_TRUE(result.failures.empty());
    EXPECT_EQ(result.map.size(), 3u);
    const std::vector<std::string> requests = servedRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].find("/typed/a.gif"), std::string::npos);
    EXPECT_NE(requests[1].find("/typed/b.gif"), std::string::npos);
    EXPECT_NE(requests[2].find("/typed/c.gif"), std::string::npos);
    using Calls = decltype(log.calls);
    EXPECT_EQ(log.calls, (Calls{{1, 3}, {2, 3}, {3, 3}}));
}

TEST_F(AssetDownloaderTest, NeverRunsMoreThanTheConcurrencyAtOnce) {
    std::vector<URL> urls;
    for (int i = 0; i < 8; ++i) urls.push_back(local("/slow/" + std::to_string(i) + ".gif"));
    ProgressLog log;
    const AssetDownloadResult result = download(urls, slowConcurrency, {}, &log);

    EXPECT_TRUE(result.failures.empty());
    EXPECT_EQ(result.map.size(), 8u);
    // An exact match checks both sides: three did run together, and no fourth joined them during
    // the extra 150 ms each handler waits.
    EXPECT_EQ(mostInFlight, slowConcurrency);
    EXPECT_EQ(log.calls.size(), 8u);
    EXPECT_EQ(log.threads, (std::set<std::thread::id>{std::this_thread::get_id()}));

    // Nothing at all with a concurrency of 0: the map handed in comes back as it was.
    const std::map<std::string, std::string> existing = {{"x", "/assets/x.png"}};
    ProgressLog none;
    // Eight addresses with no worker give neither requests nor failures nor progress calls. The
    // request count below is still the 8 of the first run.
    EXPECT_EQ(download(urls, 0, existing, &none), (AssetDownloadResult{existing, {}}));
    EXPECT_TRUE(none.calls.empty());
    EXPECT_EQ(servedRequests().size(), 8u);
}

TEST_F(AssetDownloaderTest, AStopTurnsRunningAndRemainingDownloadsIntoFailures) {
    std::vector<URL> urls;
    for (int i = 0; i < 5; ++i) urls.push_back(local("/held/" + std::to_string(i) + ".gif"));
    const std::map<std::string, std::string> existing = {{"x", "/assets/x.png"}};
    std::stop_source stop;
    // Stops once two requests are held, after 100 ms more in which a third would show up if one
    // were started. It also stops when the wait times out, so download() is not left waiting on
    // held answers.
    std::jthread stopper([&] {
        if (waitForInFlight(2)) std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    ProgressLog log;
    const auto start = Clock::now();
    const AssetDownloadResult result = download(urls, 2, existing, &log, stop.get_token());

    EXPECT_LT(Clock::now() - start, 30s);  // the held answers come after 60 s
    EXPECT_EQ(result.map, existing);
    EXPECT_EQ(strings(result.failures), strings(urls));
    // Downloads cut short and those never started count in the progress too, so it still reaches
    // the total.
    EXPECT_EQ(log.calls.size(), 5u);
    // The first two were running when the stop came; the rest were never requested.
    EXPECT_EQ(servedRequests().size(), 2u);
    EXPECT_EQ(filesInAssets(), 0u);
}

TEST_F(AssetDownloaderTest, BodiesSentCompressedAreStoredDecodedWithinTheLimit) {
    struct Case {
        URL given;
        std::optional<std::string> stored;  ///< absent: a failure
        std::string reason;
    };
    // The first three must decode to the same PNG. The "liar" claims gzip for plain bytes, and the
    // "brotli" case sends gzip bytes under the label "br", which is refused by its name.
    const Case cases[] = {
        {local("/encoded/dot.png?as=gzip&body=png"), test::onePixelPNG(), ""},
        {local("/encoded/dot2.png?as=x-gzip&body=png"), test::onePixelPNG(), ""},
        {local("/encoded/plain.png?as=identity&body=plain"), test::onePixelPNG(), ""},
        // A few kilobytes that would inflate past 25 MiB are refused before that.
        {local("/encoded/bomb.png?as=gzip&body=zeros"), std::nullopt, "larger than the 25 MiB"},
        {local("/encoded/liar.png?as=gzip&body=plain"), std::nullopt, "compressed body is damaged"},
        {local("/encoded/brotli.png?as=br&body=png"), std::nullopt, "encoding Mossferry cannot read (br)"},
    };
    std::vector<URL> urls;
    for (const Case& c : cases) urls.push_back(c.given);
    const AssetDownloadResult result = download(urls, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.absoluteString());
        const auto key = c.given.absoluteString();
        if (c.stored) {
            ASSERT_TRUE(result.map.contains(key));
            EXPECT_EQ(stored(result.map.at(key)), *c.stored);
            EXPECT_TRUE(result.map.at(key).ends_with(".png"));
        } else {
            EXPECT_FALSE(result.map.contains(key));
            ASSERT_TRUE(result.reasons.contains(key));
            EXPECT_NE(result.reasons.at(key).find(c.reason), std::string::npos) << result.reasons.at(key);
        }
    }
    // Only the body of zeros counts as too large; a damaged body and an unknown encoding are
    // failures of another kind.
    EXPECT_EQ(strings(result.tooLarge), strings({cases[3].given}));
    // The three good ones hold the same bytes, decoded: one folder, named after them.
    const auto folder = [&](const URL& given) {
        const auto& path = result.map.at(given.absoluteString());
        return path.substr(0, path.rfind('/'));
    };
    EXPECT_EQ(folder(cases[0].given), folder(cases[1].given));
    EXPECT_EQ(folder(cases[0].given), folder(cases[2].given));
    // dot.png, dot2.png and plain.png share the folder but keep their own names, and the three
    // refused bodies left no file.
    EXPECT_EQ(filesInAssets(), 3u);
}

TEST_F(AssetDownloaderTest, PathsFollowTheBytesAndOldPathsStay) {
    const URL changing = local("/changing/logo.png");
    const URL same = local("/typed/same.png?type=image/png");
    const URL twin = local("/typed/same.png?type=image/png&copy=1");  // other address, other bytes
    const AssetDownloadResult first = download({changing, same}, 2);
    ASSERT_TRUE(first.failures.empty());
    // New bytes at the same address get a new path; the old file stays for whoever holds it.
    const AssetDownloadResult second = download({changing}, 2);
    ASSERT_TRUE(second.failures.empty());
    const auto& before = first.map.at(changing.absoluteString());
    const auto& after = second.map.at(changing.absoluteString());
    EXPECT_NE(before, after);
    EXPECT_EQ(before.substr(before.rfind('/')), "/logo.png");
    EXPECT_EQ(after.substr(after.rfind('/')), "/logo.png");
    EXPECT_EQ(stored(before), "version 1");
    EXPECT_EQ(stored(after), "version 2");
    // Two addresses with the same bytes and name share one file.
    const AssetDownloadResult third = download({twin}, 1);
    EXPECT_EQ(third.map.at(twin.absoluteString()), first.map.at(same.absoluteString()));

    // A stored project's path of the old form, one segment named after the address, is kept
    // as it is while its file is there.
    const std::string old = "/assets/0a1b2c3d4e-logo.png";
    test::writeFile(site / old.substr(1), "stored long ago");
    // Taken just before the run, so an equal count afterwards proves that the entry was accepted
    // without any request.
    const auto served = servedRequests().size();
    const AssetDownloadResult kept = download({changing}, 1, {{changing.absoluteString(), old}});
    EXPECT_EQ(kept.map.at(changing.absoluteString()), old);
    EXPECT_EQ(servedRequests().size(), served);
    EXPECT_EQ(stored(old), "stored long ago");
}

TEST_F(AssetDownloaderTest, NeverWritesThroughASymbolicLink) {
    const URL asset = local("/typed/photo.png?type=image/png");
    // Must equal what the "/typed/" route sends for this address, because the stored path depends
    // on the bytes. That way the link can be placed before anything is downloaded.
    const std::string body = "typed /typed/photo.png";
    const std::string path = AssetResolver::storedPath(body, asset, "image/png");
    // Cuts off the leading slash and the file name: for "/assets/ab/photo.png" the last slash is
    // at 10, and substr(1, 9) gives "assets/ab".
    const fs::path folder = site / path.substr(1, path.rfind('/') - 1);
    struct Case {
        std::string name;
        fs::path link;  ///< made a link to the outside folder
        bool stored;    ///< the file still lands in a real folder of the site
    };
    const Case cases[] = {
        {"the assets folder", site / "assets", false},
        {"the site folder itself", site, false},
        {"the file's own folder", folder, false},
        {"the file's own place", site / path.substr(1), true},  // replaced by the file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Clears the previous round. Where the site folder itself was the link, remove_all deletes
        // the link and does not follow it into the outside folder.
        fs::remove_all(site, ignored);
        // The loop variable is a reference into the array, so the subtraction gives its index and
        // every round gets an outside folder of its own.
        const fs::path outside = temp.path() / ("outside-" + std::to_string(&c - cases));
        fs::create_directories(outside);
        fs::create_directories(c.link.parent_path());
        fs::create_symlink(outside, c.link);
        const AssetDownloadResult result = download({asset}, 1);
        EXPECT_TRUE(fs::is_empty(outside)) << "written through the link";
        if (c.stored) {
            ASSERT_TRUE(result.failures.empty());
            // The link's place now holds a regular file: the link was replaced, not followed.
            EXPECT_FALSE(fs::is_symlink(site / path.substr(1)));
            EXPECT_EQ(stored(path), body);
        } else {
            ASSERT_EQ(strings(result.failures), strings({asset}));
            EXPECT_NE(result.reasons.at(asset.absoluteString()).find("symbolic link"), std::string::npos)
                << result.reasons.at(asset.absoluteString());
        }
    }
    // A map entry whose file is a link to a file outside counts as no file: it is fetched
    // again into a real folder, and the outside file is left alone.
    std::error_code ignored;
    fs::remove_all(site, ignored);
    fs::create_directories(site / "assets");
    test::writeFile(temp.path() / "secret.png", "not ours");
    fs::create_symlink(temp.path() / "secret.png", site / "assets" / "linked.png");
    const AssetDownloadResult result = download({asset}, 1, {{asset.absoluteString(), "/assets/linked.png"}});
    // The new entry is the path worked out from the bytes, not the linked one, which shows that
    // the asset was downloaded again.
    EXPECT_EQ(result.map.at(asset.absoluteString()), path);
    EXPECT_EQ(test::readFile(temp.path() / "secret.png"), "not ours");
}

}  // namespace
}  // namespace mossferry
