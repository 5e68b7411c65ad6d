/*
 * Runs an HTTP client transport against a real server on the loopback interface and checks what
 * both sides observe. Each test builds a request, sends it through data(), which returns the whole
 * body, or lines(), which returns the head plus a stream read with next(), and compares the result
 * with the route's fixed behaviour. Handlers and tests share two latches, a byte counter and a
 * flag in the fixture, so a test can hold a response back or learn that its client's departure was
 * noticed. Slow routes give up after 30 seconds while the tests demand an end within 10, so a
 * cancellation or time-out that does nothing shows up as a failure rather than a hang.
 */
#include "core/net/HTTPTransport.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "core/common/Error.h"
#include "core/common/JSONValue.h"
#include "fakes/LoopbackServer.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// A one-way latch that handlers and tests wait on with a time limit.
class Signal {
public:
    void set() {
        // The flag changes under the same mutex the waiter checks it with, so a wake-up cannot
        // fall between the waiter's check and its sleep.
        std::lock_guard lock(mutex_);
        set_ = true;
        changed_.notify_all();
    }
    bool waitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The predicate absorbs spurious wake-ups, and the result is the flag's final value: true
        // if set in time, false on time-out. If the flag is already set, this returns without
        // waiting.
        return changed_.wait_for(lock, timeout, [this] { return set_; });
    }
    bool isSet() {
        std::lock_guard lock(mutex_);
        return set_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Nothing clears this, so one set() satisfies later waits too, including those made by other
    // requests in the same test.
    bool set_ = false;
};

std::string lowercased(std::string text) {
    // Taking the character as unsigned char matters: std::tolower is undefined for negative
    // values, which a plain char above 127 can have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

/// Answers with what it received: method, path, body and header fields (names lowercased).
void echo(const httplib::Request& request, httplib::Response& response) {
    JSONValue::Object headers;
    // When a field occurs more than once, the value visited last replaces the earlier ones, so the
    // reply holds one value per name.
    for (const auto& [name, value] : request.headers) headers.insert_or_assign(lowercased(name), value);
    const JSONValue reply = JSONValue::object(
        {{"method", request.method}, {"path", request.path}, {"body", request.body}, {"headers", headers}});
    response.set_header("X-Reply", "yes");
    response.set_content(reply.encoded(), "application/json");
}

// The method is left at the request type's default; tests that need another one set it afterwards.
HTTPRequest get(const std::string& address) {
    HTTPRequest request;
    request.url = address;
    return request;
}

// Options other than the two time limits keep their defaults, so a test can make one limit short
// and the other too long to matter.
URLSessionTransport::Options timeouts(std::chrono::seconds idle, std::chrono::seconds total) {
    URLSessionTransport::Options options;
    options.idleTimeout = idle;
    options.totalTimeout = total;
    return options;
}

std::chrono::milliseconds since(Clock::time_point start) {
    // The cast truncates to whole milliseconds, so lower bounds compared with this value should
    // leave some slack.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

class HTTPTransportTest : public ::testing::Test {
protected:
    Signal release;       ///< lets held responses continue
    Signal disconnected;  ///< a streaming handler saw its client go away
    std::atomic<std::size_t> bytesServed{0};  ///< by the endless and over-announced bodies
    std::atomic<bool> heldBodySent{false};    ///< "/held" wrote its lines
    // The handlers capture this and use the four members above. Members are built in declaration
    // order and destroyed in reverse, so that state exists before the server and outlives it; keep
    // the server below it.
    LoopbackServer server{[this](httplib::Server& s) { routes(s); }};
    URLSessionTransport transport{testOptions()};

    // Static because it runs while the fixture's members are still being initialised, so it must
    // not depend on them.
    static URLSessionTransport::Options testOptions() {
        URLSessionTransport::Options options;
        options.userAgent = "MossferryTest/2";
        return options;
    }

    // Runs before the fixture's members are destroyed, so handlers still waiting on the latch, or
    // looping until it is set, finish now instead of using up their 30 seconds.
    void TearDown() override { release.set(); }

    std::string url(const std::string& path) const { return server.baseURL() + path; }

    // Reads until next() returns no value, which marks a normal end. The empty stop token can
    // never request a stop, so a broken transfer surfaces as an exception from here.
    std::vector<std::string> readAll(LineStream& stream) {
        std::vector<std::string> lines;
        while (auto line = stream.next({})) lines.push_back(*line);
        return lines;
    }

    /// Writes 64 KiB pieces until the client goes away (or 30 seconds pass).
    bool serveUntilDisconnected(httplib::DataSink& sink) {
        const std::string piece(64 * 1024, 'e');
        const auto start = Clock::now();
        while (Clock::now() - start < 30s && !release.isSet()) {
            // A failed write is how the server learns that the client has gone. Only pieces that
            // were accepted are added to the counter below.
            if (!sink.write(piece.data(), piece.size())) {
                disconnected.set();
                return false;
            }
            bytesServed += piece.size();
        }
        // False tells the server library to abandon the response, so the body never ends normally,
        // even when the loop stops because of the time limit or the latch.
        return false;
    }

    void routes(httplib::Server& s) {
        for (const char* path : {"/echo"}) {
            s.Get(path, echo);
            s.Post(path, echo);
            s.Put(path, echo);
            s.Patch(path, echo);
            s.Delete(path, echo);
        }
        s.Get("/busy", [](const httplib::Request&, httplib::Response& response) {
            response.status = 503;
            response.set_content("busy\nretry later", "text/plain");
        });
        s.Get("/hop1", [](const httplib::Request&, httplib::Response& response) {
            // Marks the intermediate response, so a test can tell whether fields of a redirect
            // leak into the final one.
            response.set_header("X-Hop", "1");
            response.set_redirect("/hop2", 301);
        });
        s.Get("/hop2", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/echo?landed=1", 302);
        });
        // Joined up, the pieces read a CRLF b LF LF c CR d CRLF CRLF e CRLF last. That covers all
        // three kinds of break, empty lines made by LF LF and by CRLF CRLF, and a final line with
        // no break after it.
        s.Get("/mixed-breaks", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
                // The pauses make each piece arrive on its own, so "\r" and "\n" are split apart.
                for (const char* piece : {"a\r", "\nb\n", "\nc\r", "d\r\n\r", "\ne\r\n", "last"}) {
                    sink.write(piece, std::strlen(piece));
                    std::this_thread::sleep_for(30ms);
                }
                sink.done();
                return true;
            });
        });
        // The wait sits inside the content provider, which the server library calls after writing
        // the head. The client therefore gets the status and header fields at once and then waits
        // for the body.
        s.Get("/held", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
                release.waitFor(30s);
                // Set before the write, so a client that has received any of this body is sure to
                // find the flag true.
                heldBodySent = true;
                sink.write("first\nsecond\n", 13);
                sink.done();
                return true;
            });
        });
        // Here the handler itself waits, before the response is complete, so not even the status
        // line goes out until the latch is set or 30 seconds pass.
        s.Get("/slow-head", [this](const httplib::Request&, httplib::Response& response) {
            release.waitFor(30s);
            response.set_content("late", "text/plain");
        });
        s.Get("/ticks", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
                const auto start = Clock::now();
                // A steady trickle, one line about every 10 ms, keeps the connection from ever
                // being idle. Numbering restarts at 0 for each request, and the frequent writes
                // make a lost client noticeable quickly.
                for (int i = 0; Clock::now() - start < 30s && !release.isSet(); ++i) {
                    const std::string line = "tick " + std::to_string(i) + "\n";
                    if (!sink.write(line.data(), line.size())) {
                        disconnected.set();
                        return false;
                    }
                    std::this_thread::sleep_for(10ms);
                }
                sink.done();
                return true;
            });
        });
        // The body is set as a whole, so the response announces its length, and a client can judge
        // the size from the head alone.
        s.Get(R"(/sized/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(std::string(std::stoul(request.matches[1]), 's'), "application/octet-stream");
        });
        // Chunked encoding announces no length, so a client must count what arrives. The provider
        // is called again with a growing offset: for 100000 bytes it sends 14 pieces of 7000, then
        // one of 2000, and finishes as the sum reaches the size.
        s.Get(R"(/chunked/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            const std::size_t size = std::stoul(request.matches[1]);
            response.set_chunked_content_provider("application/octet-stream",
                                                  [size](std::size_t offset, httplib::DataSink& sink) {
                const std::string piece(std::min<std::size_t>(size - offset, 7000), 'c');
                if (!piece.empty() && !sink.write(piece.data(), piece.size())) return false;
                if (offset + piece.size() == size) sink.done();
                return true;
            });
        });
        // With neither an announced length nor an end, this body can be refused only by counting
        // the bytes received.
        s.Get("/endless", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                return serveUntilDisconnected(sink);
            });
        });
        s.Get("/announced-huge", [this](const httplib::Request&, httplib::Response& response) {
            // Announces 2^34 bytes, which is 16 GiB, so the length in the head alone already
            // exceeds any limit used here.
            response.set_content_provider(std::size_t{1} << 34, "application/octet-stream",
                                          [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                return serveUntilDisconnected(sink);
            });
        });
        s.Get("/broken", [](const httplib::Request&, httplib::Response& response) {
            // Promises 100 bytes and stops after a few: the body breaks off.
            response.set_content_provider(100, "text/plain", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // The first call sends 7 bytes at offset 0. The next call has offset 7 and returns
                // false, which drops the connection 93 bytes short of the promise.
                if (offset > 0) return false;
                sink.write("one\ntwo", 7);
                return true;
            });
        });
    }
};

TEST_F(HTTPTransportTest, DataSendsMethodBodyAndHeadersAndReadsTheWholeResponse) {
    struct Case {
        std::string method;
        std::optional<std::string> body;
        std::string contentType;  ///< none when empty
    };
    const Case cases[] = {
        {"GET", std::nullopt, ""},
        {"POST", R"({"a":1})", "application/json"},
        {"POST", std::string(200'000, 'p'), ""},
        {"PUT", "put body", "text/plain"},
        {"PATCH", "", ""},
        {"DELETE", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // The tag, such as "POST 200000" or "GET 0", names the case in failure messages and also
        // travels as a header field, proving that the reply belongs to this request.
        const std::string tag = c.method + " " + std::to_string(c.body.value_or("").size());
        SCOPED_TRACE(tag);
        HTTPRequest request = get(url("/echo"));
        request.method = c.method;
        request.body = c.body;
        request.headers = {{"X-Test", tag}};
        if (!c.contentType.empty()) request.headers.emplace_back("Content-Type", c.contentType);

        const HTTPDataResult result = transport.data(request, {});
        EXPECT_EQ(result.response.status, 200);
        // The odd capitals check that looking up a field ignores case; the server sent it as
        // X-Reply.
        EXPECT_EQ(result.response.header("x-REPLY"), "yes");
        EXPECT_EQ(result.response.header("Content-Type"), "application/json");
        EXPECT_EQ(result.response.header("X-Missing"), std::nullopt);
        EXPECT_EQ(result.response.finalURL, url("/echo"));
        const JSONValue reply = JSONValue::parse(result.body);
        EXPECT_EQ(*reply["method"].string(), c.method);
        // A missing body and an empty one both reach the server as an empty string, so the two
        // kinds of case share this check.
        EXPECT_EQ(*reply["body"].string(), c.body.value_or(""));
        EXPECT_EQ(*reply["headers"]["x-test"].string(), tag);
        EXPECT_EQ(*reply["headers"]["user-agent"].string(), "MossferryTest/2");
        // Only the caller labels a body, and nothing waits for "100 Continue".
        const JSONValue& type = reply["headers"]["content-type"];
        // An absent field counts as an empty string here. libcurl labels POST data as a form by
        // default, so the POST case without a type fails if that default gets through.
        EXPECT_EQ(type.isNull() ? "" : *type.string(), c.contentType);
        EXPECT_TRUE(reply["headers"]["expect"].isNull());
    }
}

TEST_F(HTTPTransportTest, StatusCodesAreResponsesNotErrors) {
    const HTTPDataResult data = transport.data(get(url("/busy")), {});
    EXPECT_EQ(data.response.status, 503);
    EXPECT_EQ(data.body, "busy\nretry later");

    HTTPLinesResult lines = transport.lines(get(url("/busy")), {});
    EXPECT_EQ(lines.response.status, 503);
    // The last line has no break after it and must still be delivered when the body ends.
    EXPECT_EQ(readAll(*lines.lines), (std::vector<std::string>{"busy", "retry later"}));

    // No route matches this path, so the server library itself answers 404.
    EXPECT_EQ(transport.data(get(url("/nowhere")), {}).response.status, 404);
}

TEST_F(HTTPTransportTest, FollowsRedirectsAndReportsTheFinalResponseOnly) {
    // The path goes from /hop1 by a 301 to /hop2 and by a 302 to /echo?landed=1. The final URL
    // keeps the query, while the path echoed by the server does not include it.
    const HTTPDataResult data = transport.data(get(url("/hop1")), {});
    EXPECT_EQ(data.response.status, 200);
    EXPECT_EQ(data.response.finalURL, url("/echo?landed=1"));
    EXPECT_EQ(data.response.header("X-Hop"), std::nullopt);
    EXPECT_EQ(data.response.header("Location"), std::nullopt);
    EXPECT_EQ(*JSONValue::parse(data.body)["path"].string(), "/echo");

    HTTPLinesResult lines = transport.lines(get(url("/hop1")), {});
    EXPECT_EQ(lines.response.status, 200);
    EXPECT_EQ(lines.response.finalURL, url("/echo?landed=1"));
    EXPECT_EQ(lines.response.header("X-Reply"), "yes");
    EXPECT_EQ(readAll(*lines.lines).size(), 1u);
}

TEST_F(HTTPTransportTest, SplitsStreamedBodiesAtEveryKindOfLineBreak) {
    HTTPLinesResult result = transport.lines(get(url("/mixed-breaks")), {});
    EXPECT_EQ(result.response.status, 200);
    // A CR at the end of one piece and the LF starting the next are one break.
    EXPECT_EQ(readAll(*result.lines), (std::vector<std::string>{"a", "b", "", "c", "d", "", "e", "last"}));
    // Asking again after the end must give the same answer, not block or throw.
    EXPECT_EQ(result.lines->next({}), std::nullopt);
}

TEST_F(HTTPTransportTest, LinesReturnsOnTheHeadBeforeTheBody) {
    HTTPLinesResult result = transport.lines(get(url("/held")), {});
    // The server writes the body only once released (or 30 s on); a call that waited for it
    // would come back with the body sent.
    EXPECT_FALSE(heldBodySent);
    EXPECT_EQ(result.response.status, 200);
    EXPECT_EQ(result.response.header("content-type"), "text/plain");

    release.set();
    EXPECT_EQ(readAll(*result.lines), (std::vector<std::string>{"first", "second"}));
}

TEST_F(HTTPTransportTest, StoppingAStreamMidBodyCancelsPromptlyAndDisconnects) {
    HTTPLinesResult result = transport.lines(get(url("/ticks")), {});
    std::stop_source stop;
    EXPECT_EQ(result.lines->next(stop.get_token()), "tick 0");
    EXPECT_EQ(result.lines->next(stop.get_token()), "tick 1");

    // Written just before the stop is requested, so the catch block measures only the time from
    // the stop to the exception. It is atomic because two threads use it.
    std::atomic<Clock::time_point> stoppedAt{};
    // Declared after the stop source and the time point it refers to, so its destructor joins the
    // thread before either of them goes away.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stoppedAt = Clock::now();
        stop.request_stop();
    });
    try {
        while (result.lines->next(stop.get_token())) {}
        ADD_FAILURE() << "the stream ended normally";
    } catch (const CancellationError&) {
        // The ticks would go on for 30 s.
        EXPECT_LT(since(stoppedAt.load()), 10s);
    }
    // The stream object is still alive here, so the disconnection has to come from the
    // cancellation itself and not from destroying the stream.
    EXPECT_TRUE(disconnected.waitFor(10s)) << "the server never saw the client leave";
}

TEST_F(HTTPTransportTest, DroppingAStreamEndsItsReadingPromptly) {
    // The two paths cover a stream dropped while data flows and one dropped while its reader waits
    // in silence.
    for (const char* path : {"/ticks", "/held"}) {
        SCOPED_TRACE(path);
        HTTPLinesResult result = transport.lines(get(url(path)), {});
        if (std::string(path) == "/ticks") {
            EXPECT_EQ(result.lines->next({}), "tick 0");
        } else {
            std::this_thread::sleep_for(300ms);  // let the reader settle into its long wait
        }
        const auto start = Clock::now();
        // Destroying the stream must interrupt a transfer in progress; the latch is not set, so
        // the server will not end either response by itself in time.
        result.lines.reset();
        EXPECT_LT(since(start), 10s);  // both would go on for 30 s
    }
    // Only the /ticks handler can set this latch, since /held does not look at the result of its
    // write.
    EXPECT_TRUE(disconnected.waitFor(10s));
}

TEST_F(HTTPTransportTest, AStopWhileWaitingForTheHeadOrBodyThrowsCancellation) {
    struct Case {
        const char* path;
        bool lines;
    };
    // With data(), /held stops the wait for the body and /slow-head the wait for the head. With
    // lines() only the head is waited for, so /held has no such case: that call would return
    // normally.
    for (const Case& c : {Case{"/held", false}, Case{"/slow-head", false}, Case{"/slow-head", true}}) {
        SCOPED_TRACE(std::string(c.path) + (c.lines ? " lines" : " data"));
        std::stop_source stop;
        // Late enough that the transfer sits in a long wait for data, not in curl's first steps.
        std::jthread stopper([&] {
            std::this_thread::sleep_for(300ms);
            stop.request_stop();
        });
        const auto start = Clock::now();
        const HTTPRequest request = get(url(c.path));
        if (c.lines) {
            EXPECT_THROW(transport.lines(request, stop.get_token()), CancellationError);
        } else {
            EXPECT_THROW(transport.data(request, stop.get_token()), CancellationError);
        }
        EXPECT_LT(since(start), 10s);  // the server holds its answer for 30 s
    }
    // A token stopped beforehand must win even though /echo would answer at once.
    std::stop_source already;
    already.request_stop();
    EXPECT_THROW(transport.data(get(url("/echo")), already.get_token()), CancellationError);
}

TEST_F(HTTPTransportTest, ABodyThatBreaksOffEndsTheStreamWithATransportError) {
    HTTPLinesResult result = transport.lines(get(url("/broken")), {});
    EXPECT_EQ(result.lines->next({}), "one");
    try {
        // The unfinished "two" has already been sent, but it must not come out as a line: the
        // caller could not tell it from a complete one.
        result.lines->next({});
        ADD_FAILURE() << "no error after the broken body";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.code, CURLE_PARTIAL_FILE) << error.description();
    }
    EXPECT_THROW(transport.data(get(url("/broken")), {}), TransportError);
}

TEST_F(HTTPTransportTest, ABodyLimitPassesABodyOfExactlyThatSizeAndRefusesOneByteMore) {
    constexpr std::size_t limit = 100'000;
    struct Case {
        std::string path;
        bool refused;
    };
    // Each size is tried with an announced length and without one, because the limit must hold on
    // both paths. The empty body checks that zero bytes are not mistaken for an error.
    const Case cases[] = {
        {"/sized/100000", false}, {"/sized/100001", true}, {"/chunked/100000", false}, {"/chunked/100001", true},
        {"/sized/0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HTTPRequest request = get(url(c.path));
        request.maxBodyBytes = limit;
        try {
            const HTTPDataResult result = transport.data(request, {});
            EXPECT_FALSE(c.refused) << "accepted " << result.body.size() << " bytes";
            EXPECT_EQ(result.response.status, 200);
            // The expected size is the number after the last slash, so /sized/100000 must yield
            // 100000 bytes.
            EXPECT_EQ(result.body.size(), std::stoul(c.path.substr(c.path.rfind('/') + 1)));
        } catch (const BodyTooLargeError& error) {
            EXPECT_TRUE(c.refused) << error.description();
            EXPECT_EQ(error.limit, limit);
            EXPECT_EQ(error.code, CURLE_FILESIZE_EXCEEDED);
            EXPECT_NE(error.description().find("100000 bytes"), std::string::npos) << error.description();
        }
    }
    // A streamed response is refused before its head is handed out, since the head announces
    // the length; without a limit the same body is read whole.
    HTTPRequest request = get(url("/sized/100001"));
    request.maxBodyBytes = limit;
    EXPECT_THROW(transport.lines(request, {}), BodyTooLargeError);
    request.maxBodyBytes.reset();
    EXPECT_EQ(transport.data(request, {}).body.size(), 100'001u);
}

TEST_F(HTTPTransportTest, AnEndlessOrOverAnnouncedBodyIsAbandonedAtTheLimitPromptly) {
    constexpr std::size_t limit = 1 << 20;
    for (const char* path : {"/endless", "/announced-huge"}) {
        SCOPED_TRACE(path);
        HTTPRequest request = get(url(path));
        request.maxBodyBytes = limit;
        const auto start = Clock::now();
        try {
            transport.data(request, {});
            ADD_FAILURE() << "the body was accepted";
        } catch (const BodyTooLargeError& error) {
            EXPECT_EQ(error.limit, limit);
        }
        EXPECT_LT(since(start), 10s);  // the server writes for 30 s
    }
    // The latch is shared by both requests, so this shows that at least one of them was seen to
    // disconnect.
    EXPECT_TRUE(disconnected.waitFor(10s)) << "the server never saw the client leave";
    // Only what the socket buffers held beyond the limit was ever sent.
    EXPECT_LT(bytesServed.load(), std::size_t{64} << 20);
}

TEST_F(HTTPTransportTest, ARefusedConnectionIsATransportError) {
    int closedPort = 0;
    {
        // A short-lived server supplies a port number that was just in use; once the block ends,
        // the server is destroyed and nothing should be listening there.
        LoopbackServer gone([](httplib::Server&) {});
        closedPort = gone.port();
    }
    const HTTPRequest request = get("http://127.0.0.1:" + std::to_string(closedPort) + "/");
    for (bool lines : {false, true}) {
        try {
            if (lines) transport.lines(request, {});
            else transport.data(request, {});
            ADD_FAILURE() << "connected to a closed port";
        } catch (const TransportError& error) {
            EXPECT_EQ(error.code, CURLE_COULDNT_CONNECT);
            EXPECT_NE(error.description().find(std::to_string(closedPort)), std::string::npos)
                << error.description();
        }
    }
}

TEST_F(HTTPTransportTest, TimesOutWhenNoDataArrivesOrTheWholeRequestTakesTooLong) {
    // The limit on the whole request is an hour, so only the idle limit of one second can end
    // these transfers.
    URLSessionTransport idle(timeouts(1s, 3600s));
    auto start = Clock::now();
    try {
        idle.data(get(url("/slow-head")), {});
        ADD_FAILURE() << "no idle time-out before the head";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.code, CURLE_OPERATION_TIMEDOUT);
        EXPECT_LT(since(start), 10s);  // the head would come after 30 s
    }

    HTTPLinesResult held = idle.lines(get(url("/held")), {});
    // The head arrived in time, so lines() succeeded; the silence before the body must then end
    // the read in the same way.
    EXPECT_THROW(held.lines->next({}), TransportError);

    // Data keeps flowing here, so only the limit on the whole request can end it.
    URLSessionTransport total(timeouts(60s, 1s));
    start = Clock::now();
    try {
        total.data(get(url("/ticks")), {});
        ADD_FAILURE() << "no total time-out";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.code, CURLE_OPERATION_TIMEDOUT);
        // The lower bound shows that the limit was not applied too early, with 100 ms of slack
        // below the configured second.
        EXPECT_GE(since(start), 900ms);
        EXPECT_LT(since(start), 10s);  // the ticks go on for 30 s
    }

    // A request's own limit takes the place of the transport's.
    HTTPRequest quick = get(url("/ticks"));
    // The shared transport sets no time limits of its own in its options, so an end after about
    // half a second must come from this value.
    quick.timeout = 500ms;
    start = Clock::now();
    try {
        transport.data(quick, {});
        ADD_FAILURE() << "no time-out of the request's own";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.code, CURLE_OPERATION_TIMEDOUT);
        EXPECT_GE(since(start), 400ms);
        EXPECT_LT(since(start), 10s);
    }
}

TEST_F(HTTPTransportTest, ResolveMapsAMadeUpHostToTheLoopbackServer) {
    const std::string host = "site.test:" + std::to_string(server.port());
    URLSessionTransport::Options options;
    // An entry has libcurl's form host:port:address, so with port 8080 it would read
    // site.test:8080:127.0.0.1. The made-up name needs no DNS lookup.
    options.resolve = {host + ":127.0.0.1"};
    URLSessionTransport mapped(options);
    const HTTPDataResult result = mapped.data(get("http://" + host + "/echo"), {});
    EXPECT_EQ(result.response.status, 200);
    EXPECT_EQ(result.response.finalURL, "http://" + host + "/echo");
    const JSONValue reply = JSONValue::parse(result.body);
    // Only the address connected to is replaced; the Host field and the final URL keep the made-up
    // name.
    EXPECT_EQ(*reply["headers"]["host"].string(), host);
    // These options set no user agent, so this checks the transport's default, unlike the
    // fixture's transport, which sends its own.
    EXPECT_EQ(*reply["headers"]["user-agent"].string(), "Mossferry/1.0 (Linux)");
}

}  // namespace
}  // namespace mossferry
