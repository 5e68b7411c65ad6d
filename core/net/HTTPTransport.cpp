#include "core/net/HTTPTransport.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <curl/curl.h>

#include "core/common/Error.h"

namespace mossferry {

namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

void append(Slist& list, const std::string& entry) {
    curl_slist* grown = curl_slist_append(list.get(), entry.c_str());
    if (!grown) throw std::bad_alloc();
    list.release();
    list.reset(grown);
}

bool hasHeader(const HTTPHeaders& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& field) { return equalsIgnoringCase(field.first, name); });
}

/// Receives what a transfer yields, on the thread that runs it.
class TransferSink {
public:
    virtual ~TransferSink() = default;
    /// The head of the final response (after redirects); called once, before any body bytes.
    virtual void onHead(HTTPResponse head) = 0;
    /// False when no more of the body is wanted: the transfer then ends without an error.
    virtual bool onBody(std::string_view bytes) = 0;
};

/// One request over a libcurl easy handle, driven through its own multi handle so that a stop
/// request wakes the wait at once instead of at curl's next progress tick.
class Transfer {
public:
    /// Whether the request outlives the transfer, so that curl may send its body in place
    /// instead of from a copy (upload batches are tens of megabytes).
    enum class Body { copied, borrowed };

    Transfer(const HTTPRequest& request, const URLSessionTransport::Options& options, TransferSink& sink,
             Body body = Body::copied);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    /// Performs the request; throws `TransportError` or, on a requested stop, `CancellationError`.
    void run(std::stop_token stop);

private:
    enum class Abort { none, cancelled, idle, tooLarge, declined };

    void configure(const HTTPRequest& request, const URLSessionTransport::Options& options, Body body);
    void setMethodAndBody(const HTTPRequest& request, Body body);
    void setHeaders(const HTTPRequest& request);
    CURLcode drive(std::stop_token stop);
    [[noreturn]] void fail(CURLcode code) const;
    void headerLine(std::string_view line);
    void endOfHeaderBlock();
    void announceHead();
    bool announcedLengthExceedsLimit() const;
    bool acceptsMoreBody(std::size_t count);
    void touch() { lastActivity_ = std::chrono::steady_clock::now(); }

    static std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t headerCallback(char* data, std::size_t size, std::size_t count, void* self);
    static int progressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);

    TransferSink& sink_;
    std::chrono::seconds idleTimeout_;
    std::optional<std::size_t> maxBodyBytes_;
    std::size_t bodyBytes_ = 0;
    bool headOnly_ = false;
    std::string body_;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    Slist headers_;
    Slist resolve_;
    EasyHandle easy_;
    MultiHandle multi_;
    bool attached_ = false;

    HTTPHeaders blockHeaders_;
    bool blockHasLocation_ = false;
    bool headAnnounced_ = false;
    curl_off_t uploaded_ = 0;
    std::chrono::steady_clock::time_point lastActivity_;
    Abort abort_ = Abort::none;
};

Transfer::Transfer(const HTTPRequest& request, const URLSessionTransport::Options& options, TransferSink& sink,
                   Body body)
    : sink_(sink), idleTimeout_(options.idleTimeout), maxBodyBytes_(request.maxBodyBytes),
      headOnly_(request.method == "HEAD") {
    initCurlOnce();
    easy_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
    if (!easy_ || !multi_) throw TransportError(CURLE_FAILED_INIT, "The HTTP client could not be started.");
    configure(request, options, body);
}

Transfer::~Transfer() {
    if (attached_) curl_multi_remove_handle(multi_.get(), easy_.get());
}

void Transfer::configure(const HTTPRequest& request, const URLSessionTransport::Options& options, Body body) {
    CURL* easy = easy_.get();
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 20L);
    // Every transfer has its own multi handle, so a kept-alive connection would only linger.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // curl reads 0 as "no limit", so a request's own limit is at least one millisecond.
    const long timeoutMs = request.timeout ? std::max<long>(1, static_cast<long>(request.timeout->count()))
                                           : static_cast<long>(options.totalTimeout.count() * 1000);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options.userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::writeCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::headerCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::progressCallback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    for (const std::string& entry : options.resolve) append(resolve_, entry);
    if (resolve_) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve_.get());
    setMethodAndBody(request, body);
    setHeaders(request);
}

void Transfer::setMethodAndBody(const HTTPRequest& request, Body body) {
    CURL* easy = easy_.get();
    if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        return;
    }
    if (request.body || request.method == "POST") {
        const std::string* sent = &body_;
        if (body == Body::borrowed && request.body)
            sent = &*request.body;
        else
            body_ = request.body.value_or("");
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, sent->data());
    }
    // A plain POST keeps curl's own method handling, which switches to GET on a 303 as
    // browsers do; a custom method would be repeated on every redirect.
    if (request.method != "POST" && request.method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET" && request.body) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
    }
}

void Transfer::setHeaders(const HTTPRequest& request) {
    for (const auto& [name, value] : request.headers) {
        // "Name;" is curl's spelling of a header with an empty value.
        append(headers_, value.empty() ? name + ";" : name + ": " + value);
    }
    // curl would otherwise wait for "100 Continue" before large bodies and label every body
    // as a form; the request says what it sends.
    if (!hasHeader(request.headers, "Expect")) append(headers_, "Expect:");
    if (!hasHeader(request.headers, "Content-Type")) append(headers_, "Content-Type:");
    curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, headers_.get());
}

void Transfer::run(std::stop_token stop) {
    if (stop.stop_requested()) throw CancellationError();
    const CURLcode code = drive(stop);
    // Detaching ends an unfinished transfer now, so the server sees the connection close
    // even while the stream object lives on.
    curl_multi_remove_handle(multi_.get(), easy_.get());
    attached_ = false;
    if (abort_ == Abort::cancelled) throw CancellationError();
    if (abort_ == Abort::tooLarge) throw BodyTooLargeError(*maxBodyBytes_);
    if (abort_ == Abort::declined) return;
    if (code != CURLE_OK) fail(code);
    // A response without a body (or with one curl did not pass on) still has a head.
    announceHead();
}

CURLcode Transfer::drive(std::stop_token stop) {
    CURLM* multi = multi_.get();
    if (curl_multi_add_handle(multi, easy_.get()) != CURLM_OK) return CURLE_FAILED_INIT;
    attached_ = true;
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    touch();
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) return CURLE_FAILED_INIT;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) return message->data.result;
        }
        if (stop.stop_requested()) {
            abort_ = Abort::cancelled;
            return CURLE_ABORTED_BY_CALLBACK;
        }
        if (std::chrono::steady_clock::now() - lastActivity_ >= idleTimeout_) {
            abort_ = Abort::idle;
            return CURLE_OPERATION_TIMEDOUT;
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}

void Transfer::fail(CURLcode code) const {
    std::string description = curl_easy_strerror(code);
    if (abort_ == Abort::idle) {
        description += ": no data arrived for " + std::to_string(idleTimeout_.count()) + " seconds";
    } else if (errorBuffer_[0] != '\0') {
        description += std::string(": ") + errorBuffer_;
    }
    throw TransportError(static_cast<int>(code), description);
}

std::size_t Transfer::writeCallback(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    transfer.touch();
    // Returning less than was handed over makes curl abandon the transfer.
    if (!transfer.acceptsMoreBody(size * count)) return 0;
    transfer.announceHead();
    if (!transfer.sink_.onBody(std::string_view(data, size * count))) {
        transfer.abort_ = Abort::declined;
        return 0;
    }
    return size * count;
}

std::size_t Transfer::headerCallback(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    transfer.touch();
    // Trailers after a chunked body also come here; the head is already settled by then.
    if (!transfer.headAnnounced_) transfer.headerLine(std::string_view(data, size * count));
    return transfer.abort_ == Abort::tooLarge ? 0 : size * count;
}

int Transfer::progressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    // Sending a large body is activity too, even while nothing comes back yet.
    auto& transfer = *static_cast<Transfer*>(self);
    if (uploaded != transfer.uploaded_) {
        transfer.uploaded_ = uploaded;
        transfer.touch();
    }
    return 0;
}

void Transfer::headerLine(std::string_view line) {
    if (line.starts_with("HTTP/")) {
        // Each response (interim, redirect, final) begins with its status line.
        blockHeaders_.clear();
        blockHasLocation_ = false;
        return;
    }
    if (trimmed(line).empty()) {
        endOfHeaderBlock();
        return;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !blockHeaders_.empty()) {
        blockHeaders_.back().second += " " + std::string(trimmed(line));  // folded continuation
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string name(trimmed(line.substr(0, colon)));
    if (equalsIgnoringCase(name, "Location")) blockHasLocation_ = true;
    blockHeaders_.emplace_back(std::move(name), std::string(trimmed(line.substr(colon + 1))));
}

void Transfer::endOfHeaderBlock() {
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    // Interim responses and redirects that curl is about to follow are not the answer.
    // curl follows exactly the 3xx responses that carry a Location.
    if (status / 100 == 1) return;
    if (status / 100 == 3 && blockHasLocation_) return;
    if (announcedLengthExceedsLimit()) {
        abort_ = Abort::tooLarge;
        return;
    }
    announceHead();
}

bool Transfer::announcedLengthExceedsLimit() const {
    if (!maxBodyBytes_ || headOnly_) return false;
    for (const auto& [name, value] : blockHeaders_) {
        if (!equalsIgnoringCase(name, "Content-Length")) continue;
        unsigned long long length = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        // An unreadable length is left to the count of the bytes that arrive.
        if (end != value.data() + value.size()) continue;
        if (error == std::errc::result_out_of_range || (error == std::errc() && length > *maxBodyBytes_)) return true;
    }
    return false;
}

bool Transfer::acceptsMoreBody(std::size_t count) {
    if (maxBodyBytes_ && count > *maxBodyBytes_ - bodyBytes_) {
        abort_ = Abort::tooLarge;
        return false;
    }
    bodyBytes_ += count;
    return true;
}

void Transfer::announceHead() {
    if (headAnnounced_) return;
    headAnnounced_ = true;
    HTTPResponse head;
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    head.status = static_cast<int>(status);
    head.headers = std::move(blockHeaders_);
    const char* url = nullptr;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.finalURL = url;
    sink_.onHead(std::move(head));
}

/// Collects a whole response.
class DataSink final : public TransferSink {
public:
    void onHead(HTTPResponse head) override { result.response = std::move(head); }
    bool onBody(std::string_view bytes) override {
        result.body.append(bytes);
        return true;
    }
    HTTPDataResult result;
};

/// Hands each piece of the body on as it arrives. The handler's exceptions are held until the
/// transfer has ended, so that none crosses libcurl.
class ChunkSink final : public TransferSink {
public:
    explicit ChunkSink(const BodyChunkHandler& onBody) : onBody_(onBody) {}

    void onHead(HTTPResponse head) override { head_ = std::move(head); }

    bool onBody(std::string_view bytes) override {
        try {
            return onBody_(head_, bytes);
        } catch (...) {
            error_ = std::current_exception();
            return false;
        }
    }

    HTTPResponse finish() {
        if (error_) std::rethrow_exception(error_);
        return std::move(head_);
    }

private:
    const BodyChunkHandler& onBody_;
    HTTPResponse head_;
    std::exception_ptr error_;
};

/// Splits a byte stream into lines at LF, CR or CR LF, also when CR and LF arrive in
/// different chunks.
class LineSplitter {
public:
    void feed(std::string_view chunk, std::vector<std::string>& lines) {
        std::size_t start = 0;
        if (afterCR_ && !chunk.empty()) {
            if (chunk.front() == '\n') start = 1;
            afterCR_ = false;
        }
        while (start < chunk.size()) {
            const auto end = chunk.find_first_of("\r\n", start);
            if (end == std::string_view::npos) {
                partial_.append(chunk.substr(start));
                return;
            }
            partial_.append(chunk.substr(start, end - start));
            lines.push_back(std::move(partial_));
            partial_.clear();
            start = end + 1;
            if (chunk[end] == '\r') {
                if (start == chunk.size()) afterCR_ = true;
                else if (chunk[start] == '\n') ++start;
            }
        }
    }

    /// The last line when the body did not end with a line break.
    std::optional<std::string> finish() {
        if (partial_.empty()) return std::nullopt;
        return std::exchange(partial_, {});
    }

private:
    std::string partial_;
    bool afterCR_ = false;
};

/// The body of one streamed response, read by its own thread into an unbounded queue.
class CurlLineStream final : public LineStream, private TransferSink {
public:
    CurlLineStream(const HTTPRequest& request, const URLSessionTransport::Options& options)
        : transfer_(request, options, *this),
          reader_([this](std::stop_token stop) { read(stop); }) {}

    /// Waits until the response head has arrived; throws what ended the transfer before that.
    HTTPResponse waitForHead(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait(lock, stop, [this] { return head_.has_value() || finished_; })) {
            throw CancellationError();
        }
        if (head_) return *head_;
        if (error_) std::rethrow_exception(error_);
        throw TransportError(CURLE_RECV_ERROR, "The response ended without a head.");
    }

    std::optional<std::string> next(std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        if (stop.stop_requested() ||
            !changed_.wait(lock, stop, [this] { return !lines_.empty() || finished_; })) {
            reader_.request_stop();
            throw CancellationError();
        }
        if (!lines_.empty()) {
            std::string line = std::move(lines_.front());
            lines_.pop_front();
            return line;
        }
        if (error_) std::rethrow_exception(error_);
        return std::nullopt;
    }

private:
    void read(std::stop_token stop) {
        std::exception_ptr error;
        try {
            transfer_.run(stop);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(mutex_);
        if (!error) {
            if (auto last = splitter_.finish()) lines_.push_back(std::move(*last));
        }
        error_ = error;
        finished_ = true;
        changed_.notify_all();
    }

    void onHead(HTTPResponse head) override {
        std::lock_guard lock(mutex_);
        head_ = std::move(head);
        changed_.notify_all();
    }

    bool onBody(std::string_view bytes) override {
        std::vector<std::string> lines;
        splitter_.feed(bytes, lines);  // only this reader thread touches the splitter
        if (lines.empty()) return true;
        std::lock_guard lock(mutex_);
        for (std::string& line : lines) lines_.push_back(std::move(line));
        changed_.notify_all();
        return true;
    }

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<HTTPResponse> head_;
    std::deque<std::string> lines_;
    bool finished_ = false;
    std::exception_ptr error_;
    LineSplitter splitter_;
    Transfer transfer_;
    std::jthread reader_;  // last: stopped and joined before anything it uses is destroyed
};

}  // namespace

BodyTooLargeError::BodyTooLargeError(std::size_t limit)
    : TransportError(CURLE_FILESIZE_EXCEEDED,
                     "The response body is larger than the limit of " + std::to_string(limit) + " bytes."),
      limit(limit) {}

std::optional<std::string> HTTPResponse::header(std::string_view name) const {
    for (const auto& [fieldName, value] : headers) {
        if (equalsIgnoringCase(fieldName, name)) return value;
    }
    return std::nullopt;
}

URLSessionTransport::URLSessionTransport(Options options) : options_(std::move(options)) { initCurlOnce(); }

URLSessionTransport& URLSessionTransport::shared() {
    static URLSessionTransport instance;
    return instance;
}

HTTPDataResult URLSessionTransport::data(const HTTPRequest& request, std::stop_token stop) {
    DataSink sink;
    // The caller's request outlives this call, and with it the transfer.
    Transfer transfer(request, options_, sink, Transfer::Body::borrowed);
    transfer.run(stop);
    return std::move(sink.result);
}

HTTPResponse HTTPTransport::stream(const HTTPRequest& request, const BodyChunkHandler& onBody,
                                   std::stop_token stop) {
    HTTPDataResult result = data(request, stop);
    if (!result.body.empty()) onBody(result.response, result.body);
    return std::move(result.response);
}

HTTPResponse URLSessionTransport::stream(const HTTPRequest& request, const BodyChunkHandler& onBody,
                                         std::stop_token stop) {
    ChunkSink sink(onBody);
    Transfer transfer(request, options_, sink, Transfer::Body::borrowed);
    transfer.run(stop);  // a handler that threw has ended the transfer as declined
    return sink.finish();
}

HTTPLinesResult URLSessionTransport::lines(const HTTPRequest& request, std::stop_token stop) {
    auto stream = std::make_unique<CurlLineStream>(request, options_);
    HTTPResponse head = stream->waitForHead(stop);
    return {std::move(head), std::move(stream)};
}

}  // namespace mossferry
