#include "app/preview/PreviewServer.h"

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <regex>
#include <thread>

#include "core/common/Error.h"
#include "core/common/UniqueFD.h"
#include "core/net/HTTPTransport.h"
#include "core/project/ProjectStore.h"
#include "support/HostRoutingCases.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Answer {
    int status = 0;
    std::string contentType;
    std::string body;
};

// A site folder with a file next to it that must never be served.
class PreviewServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::writeFile(site / "index.html", "<h1>Home</h1>");
        test::writeFile(site / "about.html", "<h1>About</h1>");
        test::writeFile(site / "site.css", "body { margin: 0 }");
        test::writeFile(site / "404.html", "<h1>Gone</h1>");
        test::writeFile(site / "a b.html", "with a space");
        test::writeFile(site / "a%20b.html", "with a percent sign");
        test::writeFile(site / "assets/0123456789-logo.png", logo);
        test::writeFile(temp.path() / "secret", "secret");
    }

    HTTPDataResult request(const std::string& target, const std::string& method = "GET",
                           std::optional<std::string> body = std::nullopt) {
        return transport.data({.url = "http://127.0.0.1:" + std::to_string(server.port()) + target,
                               .method = method, .body = std::move(body)},
                              {});
    }
    Answer get(const std::string& target) {
        auto result = request(target);
        return {result.response.status, result.response.header("Content-Type").value_or(""), result.body};
    }
    // Sent exactly as written: the transport, like any client, would resolve "/../" first.
    Answer rawGet(const std::string& target) {
        httplib::Client client("127.0.0.1", server.port());
        client.set_url_encode(false);
        auto result = client.Get(target);
        if (!result) return {};
        return {result->status, result->get_header_value("Content-Type"), result->body};
    }

    test::TempDir temp;
    fs::path site = temp.path() / "site";
    const std::string logo = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    PreviewServer server{site};
    URLSessionTransport transport;
};

bool operator==(const Answer& a, const Answer& b) {
    return a.status == b.status && a.contentType == b.contentType && a.body == b.body;
}
void PrintTo(const Answer& answer, std::ostream* out) {
    *out << "{" << answer.status << ", " << answer.contentType << ", \"" << answer.body << "\"}";
}

// The table of the host's routing, answered over HTTP from the folder it describes: statuses,
// redirects and header fields as the host sends them.
TEST(PreviewServerRouting, AnswersTheTableOfTheHostsRouting) {
    test::TempDir temp;
    test::HostRoutingCases::write(temp.path());
    PreviewServer server{temp.path()};
    httplib::Client client("127.0.0.1", server.port());
    for (const auto& c : test::HostRoutingCases::cases()) {
        SCOPED_TRACE(c.target);
        const auto answer = client.Get(c.target);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        if (!c.location.empty()) {
            // The client library hands the field over decoded.
            EXPECT_EQ(answer->get_header_value("Location"), httplib::detail::decode_url(c.location, false));
        } else if (c.status != 500) {
            EXPECT_EQ(answer->body, test::HostRoutingCases::files().at(c.file));
        }
    }
    for (const auto& c : test::HostRoutingCases::headerCases()) {
        SCOPED_TRACE(c.target + " on " + c.host + ": " + c.header);
        const auto answer = client.Get(c.target, {{"Host", c.host}});
        ASSERT_TRUE(answer);
        if (c.value) {
            EXPECT_EQ(answer->get_header_value(c.header), *c.value);
        } else {
            EXPECT_FALSE(answer->has_header(c.header));
        }
    }
}

TEST_F(PreviewServerTest, ServesPagesFilesAndTheSitesNotFoundPage) {
    const Answer home{200, "text/html", "<h1>Home</h1>"}, about{200, "text/html", "<h1>About</h1>"};
    const Answer gone{404, "text/html", "<h1>Gone</h1>"};
    const std::vector<std::pair<std::string, Answer>> cases = {
        {"/", home},
        {"", home},
        {"/?utm_source=x", home},
        {"/about", about},
        {"/about/", about},  // by the redirect, which the transport follows
        {"/about/?x=1#top", about},
        {"/site.css", {200, "text/css", "body { margin: 0 }"}},
        {"/assets/0123456789-logo.png", {200, "image/png", logo}},
        {"/a%20b.html", {200, "text/html", "with a space"}},  // by the host's redirect to "/a%20b"
        {"/missing/", gone},
        {"/missing", gone},
        {"/missing.png", gone},
        {"/assets/", gone},
    };
    for (const auto& [target, expected] : cases) EXPECT_EQ(get(target), expected) << target;

    // The host's cache policy: each use is checked with the server first, so that a rebuilt
    // page shows on reload.
    auto head = request("/about").response;
    EXPECT_EQ(head.header("Cache-Control"), "public, max-age=0, must-revalidate");
    EXPECT_EQ(head.header("Content-Length"), "14");
    EXPECT_EQ(rawGet("/about/").status, 308);
    // The target is decoded once, by the responder, not once more by the server.
    EXPECT_EQ(rawGet("/a%2520b.css"), gone);
    test::writeFile(site / "a%20b.css", "with a percent sign");
    EXPECT_EQ(rawGet("/a%2520b.css"), (Answer{200, "text/css", "with a percent sign"}));
    EXPECT_EQ(server.address(), "http://127.0.0.1:" + std::to_string(server.port()) + "/");
}

TEST_F(PreviewServerTest, ReadsFilesAtRequestTime) {
    EXPECT_EQ(get("/").body, "<h1>Home</h1>");
    test::writeFile(site / "index.html", "<h1>Rebuilt</h1>");
    test::writeFile(site / "new.html", "<h1>New</h1>");
    EXPECT_EQ(get("/").body, "<h1>Rebuilt</h1>");
    EXPECT_EQ(get("/new").body, "<h1>New</h1>");
    fs::remove(site / "about.html");
    EXPECT_EQ(get("/about").status, 404);
}

// The host takes a site without a 404 page for a single-page app: its home page answers.
TEST_F(PreviewServerTest, WithoutANotFoundPageTheHomePageAnswersAndWithoutThatNotFoundText) {
    fs::remove(site / "404.html");
    EXPECT_EQ(get("/missing/"), (Answer{200, "text/html", "<h1>Home</h1>"}));
    fs::remove(site / "index.html");
    EXPECT_EQ(get("/missing/"), (Answer{404, "text/html", "Not found"}));
    EXPECT_EQ(get("/missing.css"), (Answer{404, "text/html", "Not found"}));
    EXPECT_EQ(rawGet("/../secret"), (Answer{404, "text/html", "Not found"}));
}

TEST_F(PreviewServerTest, NothingOutsideTheSiteFolderIsServed) {
    for (const char* target : {"/../secret", "/%2e%2e/secret", "/%2E%2E/secret", "/..%2fsecret", "/..%2Fsecret",
                               "/about/../../secret", "/about/%2e%2e/%2e%2e/secret", "/.%2e/secret",
                               "/..%5csecret", "/secret%00.html"}) {
        EXPECT_EQ(rawGet(target), (Answer{404, "text/html", "<h1>Gone</h1>"})) << target;
    }
    // The same escapes through the system's own transport.
    for (const char* target : {"/%2e%2e/secret", "/..%2fsecret"}) {
        EXPECT_EQ(get(target), (Answer{404, "text/html", "<h1>Gone</h1>"})) << target;
    }
}

// A browser sends a path in another script percent-encoded as UTF-8; it is decoded once.
TEST_F(PreviewServerTest, ServesPagesWhoseAddressesAreInOtherScripts) {
    test::writeFile(site / "о-нас/index.html", "<h1>О нас</h1>");
    test::writeFile(site / "会社概要/index.html", "<h1>会社概要</h1>");
    test::writeFile(site / "_redirects", "/%D0%BE-%D0%BD%D0%B0%D1%81 /%D0%BE-%D0%BD%D0%B0%D1%81/ 301\n");
    const Answer about{200, "text/html", "<h1>О нас</h1>"}, gone{404, "text/html", "<h1>Gone</h1>"};
    EXPECT_EQ(get("/%D0%BE-%D0%BD%D0%B0%D1%81"), about);
    EXPECT_EQ(get("/%D0%BE-%D0%BD%D0%B0%D1%81/?from=nav"), about);
    EXPECT_EQ(rawGet("/%E4%BC%9A%E7%A4%BE%E6%A6%82%E8%A6%81/"), (Answer{200, "text/html", "<h1>会社概要</h1>"}));
    EXPECT_EQ(rawGet("/%25D0%25BE-%25D0%25BD%25D0%25B0%25D1%2581"), gone);
    EXPECT_EQ(rawGet("/%D0%BE-%D0%BD%D0%B0%D1%81/%2e%2e/%2e%2e/secret"), gone);
}

TEST_F(PreviewServerTest, HeadSendsTheHeadOnlyAndOtherMethodsAreRefused) {
    auto head = request("/site.css", "HEAD");
    EXPECT_EQ(head.response.status, 200);
    EXPECT_EQ(head.response.header("Content-Type"), "text/css");
    EXPECT_EQ(head.response.header("Content-Length"), "18");
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(request("/missing", "HEAD").response.status, 404);

    for (const char* method : {"POST", "PUT", "PATCH", "DELETE", "OPTIONS", "TRACE"}) {
        auto result = request("/", method, std::string(method) == "TRACE" ? std::nullopt
                                                                         : std::optional<std::string>("name=x"));
        EXPECT_EQ(result.response.status, 405) << method;
        EXPECT_EQ(result.response.header("Allow"), "GET, HEAD") << method;
    }
    EXPECT_EQ(get("/").status, 200);  // a refused request leaves the server serving
}

/// A connection that sends exactly the bytes it is given, for requests no client library sends.
class RawConnection {
public:
    explicit RawConnection(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!socket_ || ::connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error("cannot connect to the preview server");
    }
    void send(std::string_view bytes) {
        if (::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("cannot send to the preview server");
    }
    /// Sends what the socket takes now, without waiting and whatever the server did.
    void trySend(std::string_view bytes) { ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT); }
    /// Whether the server closes the connection (a read gives 0 or an error) within `limit`;
    /// whatever arrives before is dropped.
    bool closedByServer(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd entry{.fd = socket_.get(), .events = POLLIN, .revents = 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
            const ssize_t count = ::recv(socket_.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
            if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
        }
    }
    /// The next `count` bytes, or fewer when the server closes or no byte comes for `limit`.
    std::string receiveExactly(std::size_t count, std::chrono::milliseconds limit) {
        timeval wait{.tv_sec = limit.count() / 1000, .tv_usec = (limit.count() % 1000) * 1000};
        setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        std::string received;
        char buffer[4096];
        while (received.size() < count) {
            const ssize_t read = ::recv(socket_.get(), buffer, std::min(sizeof(buffer), count - received.size()), 0);
            if (read <= 0) break;
            received.append(buffer, static_cast<std::size_t>(read));
        }
        return received;
    }
    /// What arrives until it holds `end`, the server closes, or no byte comes for `limit`.
    std::string receiveThrough(std::string_view end, std::chrono::milliseconds limit) {
        timeval wait{.tv_sec = limit.count() / 1000, .tv_usec = (limit.count() % 1000) * 1000};
        setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        std::string received;
        char buffer[4096];
        while (received.find(end) == std::string::npos) {
            const ssize_t count = ::recv(socket_.get(), buffer, sizeof(buffer), 0);
            if (count <= 0) break;
            received.append(buffer, static_cast<std::size_t>(count));
        }
        return received;
    }

private:
    UniqueFD socket_;
};

TEST_F(PreviewServerTest, ARequestWithoutABodyIsRefusedAtOnce) {
    // No Content-Length and no Transfer-Encoding: the request has no body, so nothing is waited for.
    for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
        RawConnection connection(server.port());
        connection.send(std::string(method) + " / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const std::string answer = connection.receiveThrough("\r\n\r\n", 5s);
        // A server that waited for a body would answer only at its read time-out, with a 400.
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 405 ")) << method << ": " << answer;
        EXPECT_NE(answer.find("Allow: GET, HEAD"), std::string::npos) << method << ": " << answer;

        // The connection stays in step: the next request on it is served.
        connection.send("GET /about HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_NE(connection.receiveThrough("</h1>", 5s).find("<h1>About</h1>"), std::string::npos) << method;
    }
}

/// Sends each connection the next byte of a request head that never ends every 200 ms, far
/// within the server's limit on a single read, until it is dropped.
class Trickle {
public:
    explicit Trickle(std::vector<RawConnection*> connections)
        : thread_([connections = std::move(connections)](std::stop_token stop) {
              const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(4000, 'a');
              for (std::size_t sent = 0; !stop.stop_requested(); ++sent) {
                  for (RawConnection* connection : connections) connection->trySend(head.substr(sent % head.size(), 1));
                  std::this_thread::sleep_for(200ms);
              }
          }) {}

private:
    std::jthread thread_;
};

TEST_F(PreviewServerTest, AHeadThatIsNotWholeInTimeIsCutHoweverItTricklesIn) {
    RawConnection fromTheStart(server.port());
    // The deadline starts again after each answer.
    RawConnection afterAnAnswer(server.port());
    afterAnAnswer.send("GET /about HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_NE(afterAnAnswer.receiveThrough("</h1>", 5s).find("<h1>About</h1>"), std::string::npos);
    Trickle trickle({&fromTheStart, &afterAnAnswer});

    // A head sent in pieces, each a while after the last, is answered once it is whole.
    RawConnection inPieces(server.port());
    for (const char* piece : {"GET /abo", "ut HTTP/1.1\r", "\nHost: 127.0.0.1\r\n", "\r\n"}) {
        std::this_thread::sleep_for(100ms);
        inPieces.send(piece);
    }
    EXPECT_NE(inPieces.receiveThrough("</h1>", 5s).find("<h1>About</h1>"), std::string::npos);

    // A head too large to be a browser's is refused at once.
    RawConnection tooLarge(server.port());
    tooLarge.trySend("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(40 * 1024, 'a'));
    EXPECT_TRUE(tooLarge.receiveThrough("\r\n", 5s).starts_with("HTTP/1.1 431 "));
    EXPECT_TRUE(tooLarge.closedByServer(5s));

    // The trickling heads are cut: far later than their deadline is still far from never.
    EXPECT_TRUE(fromTheStart.closedByServer(30s));
    EXPECT_TRUE(afterAnAnswer.closedByServer(30s));
}

TEST_F(PreviewServerTest, ManySlowSendersDoNotHoldBackABrowser) {
    // More slow senders than the server has threads, each with its end in this process.
    constexpr int slowSenders = 600;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 2 * slowSenders + 200) GTEST_SKIP() << "needs " << 2 * slowSenders + 200 << " open files";

    std::vector<RawConnection> slow;
    slow.reserve(slowSenders);
    for (int i = 0; i < slowSenders; ++i) slow.emplace_back(server.port());
    std::vector<RawConnection*> all;
    for (auto& connection : slow) all.push_back(&connection);
    Trickle trickle(all);
    std::this_thread::sleep_for(500ms);  // each has sent a byte or two

    // Answered at once, as the slow senders hold no thread; at the latest once they are cut.
    HTTPDataResult result;
    ASSERT_NO_THROW(result = transport.data({.url = server.address() + "about/", .timeout = 30s}, {}));
    EXPECT_EQ(result.body, "<h1>About</h1>");
}

TEST_F(PreviewServerTest, ALargeFileIsSentWholeAndTheConnectionStaysInStep) {
    // Hundreds of the pieces the server reads at a time, with no period that a lost or
    // repeated piece could hide in.
    std::string big(20'000'003, '\0');
    std::mt19937 random(7);
    for (char& byte : big) byte = static_cast<char>(random());
    test::writeFile(site / "big.bin", big);

    auto whole = request("/big.bin");
    EXPECT_EQ(whole.response.status, 200);
    EXPECT_EQ(whole.response.header("Content-Length"), std::to_string(big.size()));
    EXPECT_TRUE(whole.body == big) << whole.body.size() << " bytes";  // not 20 MB of output
    auto head = request("/big.bin", "HEAD");
    EXPECT_EQ(head.response.header("Content-Length"), std::to_string(big.size()));
    EXPECT_EQ(head.body, "");

    // A client that takes it a small piece at a time, slower than the server sends, gets every
    // byte, and its next request on the connection is answered. A range is not served: the
    // whole file is, with status 200 (a range with 200 would be taken for the whole file).
    RawConnection connection(server.port());
    connection.send("GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=10-19\r\n\r\n");
    std::string received = connection.receiveThrough("\r\n\r\n", 5s);
    ASSERT_TRUE(received.starts_with("HTTP/1.1 200 ")) << received.substr(0, 200);
    EXPECT_NE(received.find("Accept-Ranges: none\r\n"), std::string::npos);
    const auto bodyStart = received.find("\r\n\r\n") + 4;
    received += connection.receiveExactly(bodyStart + big.size() - received.size(), 5s);
    EXPECT_TRUE(received.compare(bodyStart, std::string::npos, big) == 0) << received.size() - bodyStart << " bytes";
    connection.send("GET /about HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(connection.receiveThrough("</h1>", 5s).find("<h1>About</h1>"), std::string::npos);
}

TEST_F(PreviewServerTest, IdleAndHalfSentConnectionsDoNotHoldBackABrowser) {
    // Far more connections than a fixed pool has threads: half send nothing, half stop inside
    // their request head.
    std::vector<RawConnection> stalled;
    for (int i = 0; i < 200; ++i) {
        stalled.emplace_back(server.port());
        if (i % 2 == 0) stalled.back().send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    std::this_thread::sleep_for(200ms);  // the server has taken them all in

    const auto start = std::chrono::steady_clock::now();
    HTTPDataResult result;
    ASSERT_NO_THROW(result = transport.data({.url = server.address() + "about/", .timeout = 15s}, {}));
    EXPECT_EQ(result.body, "<h1>About</h1>");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

TEST_F(PreviewServerTest, ATakenPortIsReportedAndAFreeOneServes) {
    EXPECT_THROW(PreviewServer(site, server.port()), AppError);

    int port = 0;
    {
        PreviewServer probe(site);  // learns a port that is free right now
        port = probe.port();
    }
    PreviewServer fixed(site, port);
    EXPECT_EQ(fixed.port(), port);
    auto result = transport.data({.url = fixed.address() + "about/"}, {});
    EXPECT_EQ(result.body, "<h1>About</h1>");
}

TEST(PreviewServerLifetime, AServerDroppedAtOnceStops) {
    test::TempDir temp;
    for (int i = 0; i < 20; ++i) PreviewServer server(temp.path());
}

// The built tool, as a user runs it: serves until Ctrl-C, then ends with status 0.
class PreviewCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        Project project = Project::fromSourceURL(test::url("https://www.example.com/"));
        store.save(project);
        id = project.id.string();
        site = store.siteDirectory(project.id);
    }
    std::map<std::string, std::string> environment() const {
        return {{"XDG_DATA_HOME", data.path().string()}, {"HOME", data.path().string()}};
    }
    test::ProcessResult mossferry(const std::vector<std::string>& args) {
        return test::runProcess(MOSSFERRY_BINARY, args, environment());
    }

    test::TempDir data;
    ProjectStore store{data.path() / "Mossferry" / "Projects"};
    std::string id;
    fs::path site;
};

// The address the tool printed, once it has printed it.
std::optional<std::string> printedAddress(const test::ChildProcess& child) {
    static const std::regex address(R"(Serving www\.example\.com at (http://127\.0\.0\.1:[0-9]+/) )");
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
        std::smatch match;
        const std::string out = child.out();
        if (std::regex_search(out, match, address)) return match[1].str();
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

TEST_F(PreviewCommandTest, ServesTheSiteFolderUntilInterrupted) {
    test::writeFile(site / "index.html", "<h1>Home</h1>");
    test::ChildProcess child(MOSSFERRY_BINARY, {"preview", id.substr(0, 8), "--port", "0"}, environment());
    const auto address = printedAddress(child);
    ASSERT_TRUE(address) << child.out() << child.err();

    URLSessionTransport transport;
    auto home = transport.data({.url = *address}, {});
    EXPECT_EQ(home.response.status, 200);
    EXPECT_EQ(home.body, "<h1>Home</h1>");
    test::writeFile(site / "index.html", "<h1>Rebuilt</h1>");
    EXPECT_EQ(transport.data({.url = *address}, {}).body, "<h1>Rebuilt</h1>");

    child.signal(SIGINT);
    EXPECT_EQ(child.wait(), 0) << child.err();
}

TEST_F(PreviewCommandTest, RefusesASiteWithoutPagesAndBadArguments) {
    auto empty = mossferry({"preview", id});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "Nothing to preview yet: rebuild the site first.\n");
    EXPECT_EQ(empty.out, "");

    test::writeFile(site / "index.html", "<h1>Home</h1>");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"preview"},
                                               {"preview", id, "--port", "65536"},
                                               {"preview", id, "--port", "-1"},
                                               {"preview", id, "--port", "80x"},
                                               {"preview", id, "--port"},
                                               {"preview", id, "extra"},
                                               {"preview", "--verbose", id},
                                               {"preview", "00000000"}}) {
        auto result = mossferry(args);
        EXPECT_EQ(result.status, 2) << testing::PrintToString(args);
        EXPECT_NE(result.err.find("Usage: mossferry preview <project> [--port N]"), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace mossferry
