/*
 * Plays several web hosts from one loopback server, telling them apart by the Host header. A
 * single catch-all handler logs each request, holds it if its path is marked, and otherwise lets
 * respond choose between a set failure, a fixed page, a generated image, a redirect and a file
 * from the fixture folder. Images are made in memory, not read from disk. The log, failures, holds
 * and photograph cache are shared between server threads and the test, under mutex_.
 */
#include "fakes/FixtureSite.h"

#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "fakes/Photograph.h"
#include <stdexcept>

namespace mossferry {

namespace {

constexpr std::string_view elsewhereHost = "elsewhere.test";
// Stands in fixture files and redirect targets for the port, which is known only once the server
// runs; withPort fills it in.
constexpr std::string_view portToken = "{{PORT}}";

// The order matters, because respond treats the second entry as the image host. The list also
// decides which hosts are answered at all and which names the resolver rules map.
std::vector<std::string> hostsOf(FixtureSite::Kind kind) {
    if (kind == FixtureSite::Kind::squarespace)
        return {"www.harbour-bakery.test", "images.squarespace-cdn.com", "static1.squarespace.com",
                std::string(elsewhereHost)};
    if (kind == FixtureSite::Kind::multilingual)
        return {"www.sakura-samovar.test", "images.squarespace-cdn.com", "static1.squarespace.com",
                std::string(elsewhereHost)};
    return {"www.lumen-studio.test", "static.wixstatic.com", "static.parastorage.com",
            std::string(elsewhereHost), "7d4c2e.usrfiles.com"};
}

const char* folderOf(FixtureSite::Kind kind) {
    // The multilingual site shares the Squarespace folder; file adds the host name below it, which
    // keeps the two sites' files apart.
    return kind == FixtureSite::Kind::wix ? "wix" : "squarespace";
}

/// Old addresses of the Squarespace site: one moved off the site, one moved within it.
struct Redirect {
    int status;
    std::string location;  // with "{{PORT}}"
};
const std::map<std::string, Redirect>& squarespaceRedirects() {
    static const std::map<std::string, Redirect> redirects{
        {"/old-shop", {302, "http://elsewhere.test:{{PORT}}/shop"}},
        {"/our-story", {301, "http://www.harbour-bakery.test:{{PORT}}/about"}},
        {"/statuses/moved", {301, "http://www.harbour-bakery.test:{{PORT}}/statuses/arrived"}},
    };
    return redirects;
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "Elsewhere.test:8080" becomes "elsewhere.test", the form in which hosts_ is compared.
std::string hostWithoutPort(const std::string& header) {
    const auto colon = header.rfind(':');
    return lowercased(colon == std::string::npos ? header : header.substr(0, colon));
}

std::string queryOf(const httplib::Request& request) {
    const auto mark = request.target.find('?');
    // The raw target keeps the query as the client sent it. Rebuilding it from the parsed
    // parameters is the fallback, and there the order and escaping may differ.
    if (mark != std::string::npos) return request.target.substr(mark + 1);
    std::string query;
    for (const auto& [name, value] : request.params)
        query += (query.empty() ? "" : "&") + name + "=" + value;
    return query;
}

// Both "about" and "photo." give an empty result, which file takes as a sign to add ".html".
std::string extensionOf(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? "" : lowercased(std::string(name.substr(dot + 1)));
}

// Empty pieces are dropped, so "/a//b/" gives a and b, and "/" gives nothing.
std::vector<std::string> pieces(std::string_view text, char separator) {
    std::vector<std::string> result;
    std::string piece;
    std::istringstream stream{std::string(text)};
    while (std::getline(stream, piece, separator))
        if (!piece.empty()) result.push_back(piece);
    return result;
}

std::string contentTypeFor(const std::string& extension) {
    static const std::map<std::string, std::string> types{
        {"html", "text/html; charset=utf-8"},   {"xml", "text/xml; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},     {"js", "application/javascript; charset=utf-8"},
        {"jpg", "image/jpeg"},                  {"jpeg", "image/jpeg"},
        {"png", "image/png"},                   {"pdf", "application/pdf"}};
    const auto found = types.find(extension);
    return found == types.end() ? "application/octet-stream" : found->second;
}

std::vector<unsigned char> solidPixels(int width, int height, std::string_view seed) {
    // The colour comes from three bytes of the seed's hash, so within one run the same name gives
    // the same colour at any size.
    const auto hash = std::hash<std::string_view>{}(seed);
    const unsigned char rgb[3] = {static_cast<unsigned char>(hash), static_cast<unsigned char>(hash >> 8),
                                  static_cast<unsigned char>(hash >> 16)};
    // The cast comes first so that the product is computed in size_t and not in int.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = rgb[i % 3];
    return pixels;
}

std::string encodeJPEG(int width, int height, std::string_view seed) {
    auto pixels = solidPixels(width, height, seed);
    std::unique_ptr<void, decltype(&tjDestroy)> encoder(tjInitCompress(), tjDestroy);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and no flags, the library allocates the output itself. A pitch of 0 means
    // the rows are tightly packed.
    if (!encoder || tjCompress2(encoder.get(), pixels.data(), width, 0, height, TJPF_RGB, &buffer, &size,
                                TJSAMP_420, 85, 0) != 0)
        throw std::runtime_error("FixtureSite: JPEG encoding failed");
    // The buffer belongs to the library's allocator and must go back through tjFree; the string
    // returned below is a copy.
    std::unique_ptr<unsigned char, decltype(&tjFree)> owned(buffer, tjFree);
    return std::string(reinterpret_cast<const char*>(buffer), size);
}

std::string encodePNG(int width, int height, std::string_view seed) {
    auto pixels = solidPixels(width, height, seed);
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(width);
    header.height = static_cast<std::uint32_t>(height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    // Starts as 1 if there is no context, and each later step runs only while error is 0, so the
    // first failure skips the rest.
    int error = !context;
    if (!error) error = spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);
    if (!error) error = spng_set_ihdr(context.get(), &header);
    if (!error) error = spng_encode_image(context.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG,
                                          SPNG_ENCODE_FINALIZE);
    std::size_t size = 0;
    void* buffer = error ? nullptr : spng_get_png_buffer(context.get(), &size, &error);
    if (!buffer) throw std::runtime_error("FixtureSite: PNG encoding failed");
    // The PNG buffer now belongs to the caller, and since the context uses the default allocator,
    // std::free releases it.
    std::unique_ptr<void, decltype(&std::free)> owned(buffer, std::free);
    return std::string(static_cast<const char*>(buffer), size);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// The number in "500w"; absent for "original" and anything else.
std::optional<int> formatWidth(const std::string& query) {
    for (const auto& item : pieces(query, '&')) {
        if (!item.starts_with("format=") || !item.ends_with('w')) continue;
        // "format=500w" has 11 characters, so 3 are taken from position 7: "500". For "format=w"
        // nothing is left, and the result is absent.
        const auto digits = item.substr(7, item.size() - 8);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) return std::nullopt;
        return std::stoi(digits);
    }
    return std::nullopt;
}

/// The size a Wix transform such as "w_600,h_400,al_c,q_80" asks for.
std::optional<ImageSize> transformSize(const std::string& transform) {
    ImageSize size;
    for (const auto& item : pieces(transform, ',')) {
        // Keeps items with a one-letter key and at least one character of value: "w_600" and
        // "q_80" pass, "al_c" does not. Of those that pass, only w and h are used.
        if (item.size() < 3 || item[1] != '_') continue;
        const auto digits = item.substr(2);
        if (!std::all_of(digits.begin(), digits.end(), isDigit)) continue;
        if (item[0] == 'w') size.width = std::stoi(digits);
        if (item[0] == 'h') size.height = std::stoi(digits);
    }
    // The upper bound also limits the pixel buffer, to 4000 x 4000 x 3 bytes, or 48 MB.
    if (size.width <= 0 || size.height <= 0 || size.width > 4000 || size.height > 4000) return std::nullopt;
    return size;
}

}  // namespace

FixtureSite::FixtureSite(Kind kind, std::filesystem::path fixtures)
    : kind_(kind), root_(std::move(fixtures) / folderOf(kind)), hosts_(hostsOf(kind)) {
    // Checked before the server starts, so a wrong fixture path shows up as an error here and not
    // as a 404 on every page.
    if (!std::filesystem::is_directory(root_))
        throw std::runtime_error("FixtureSite: no fixture folder at " + root_.string());
    server_ = std::make_unique<LoopbackServer>([this](httplib::Server& server) {
        // A browser keeps several connections open per host and the downloader six more;
        // the default pool of eight threads would leave some of them waiting.
        server.new_task_queue = [] { return new httplib::ThreadPool(64); };
        // An idle kept-alive connection occupies a pool thread until it times out, so the wait is
        // kept to two seconds.
        server.set_keep_alive_timeout(2);
        server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            Request seen{hostWithoutPort(request.get_header_value("Host")), request.path, queryOf(request),
                         request.get_header_value("User-Agent")};
            // Logged before any hold, so a test can see that a held request has arrived.
            record(seen);
            // A held request does not reach respond, even once it is released.
            if (holdIfAsked(seen.path)) return;
            const Response answer = respond(seen.host, seen.path, seen.query);
            response.status = answer.status;
            // As the builders' CDNs do: pages of other hosts may read what their images cost.
            response.set_header("Timing-Allow-Origin", "*");
            if (!answer.location.empty()) response.set_header("Location", answer.location);
            response.set_content(answer.body, answer.contentType);
        });
    });
}

FixtureSite::~FixtureSite() {
    {
        // The flag is set under the lock so that a handler cannot check it, miss the notification
        // and then go to sleep. This has to come before the server is reset, or held handlers
        // could sleep on for up to a minute during shutdown.
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    releasedChanged_.notify_all();
    server_.reset();  // before the state its handlers use goes away
}

std::filesystem::path FixtureSite::defaultFixtures() {
    return std::filesystem::path(MOSSFERRY_FIXTURES) / "sites";
}

std::string FixtureSite::url(std::string_view host, std::string_view pathAndQuery) const {
    return "http://" + std::string(host) + ":" + std::to_string(port()) + std::string(pathAndQuery);
}

std::string FixtureSite::hostResolverRules() const {
    std::string rules;
    for (const auto& host : hosts_) rules += "MAP " + host + " 127.0.0.1:" + std::to_string(port()) + ", ";
    // Names outside hosts_ fail to resolve, so a page cannot reach the real network through them.
    // The catch-all stands after the named hosts.
    return rules + "MAP * ^NOTFOUND";
}

std::vector<std::string> FixtureSite::transportResolve() const {
    std::vector<std::string> entries;
    for (const auto& host : hosts_) entries.push_back(host + ":" + std::to_string(port()) + ":127.0.0.1");
    return entries;
}

std::vector<FixtureSite::Request> FixtureSite::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FixtureSite::clearRequests() {
    std::lock_guard lock(mutex_);
    // Only the log is emptied; failures, holds and the photograph setting stay.
    requests_.clear();
}

void FixtureSite::failPath(const std::string& path, int status) {
    std::lock_guard lock(mutex_);
    // Keyed by path alone, without host or query, so the failure applies on each host. A second
    // call for the same path replaces the status.
    failures_[path] = status;
}

void FixtureSite::record(Request request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

void FixtureSite::holdPath(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.insert(path);
}

bool FixtureSite::holdIfAsked(const std::string& path) {
    std::unique_lock lock(mutex_);
    if (!held_.contains(path)) return false;
    // Waiting gives up the mutex, so other handlers carry on meanwhile. The predicate covers
    // spurious wake-ups and a release that came earlier; the minute bounds the wait if no release
    // comes.
    releasedChanged_.wait_for(lock, std::chrono::minutes(1), [this] { return released_; });
    return true;
}

std::optional<int> FixtureSite::failure(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = failures_.find(path);
    if (found == failures_.end()) return std::nullopt;
    return found->second;
}

FixtureSite::Response FixtureSite::respond(const std::string& host, const std::string& path,
                                           const std::string& query) const {
    // The link is relative, so it depends on the address asked for: from "/statuses/gone" it leads
    // to "/statuses/see-also".
    static const std::string notFound =
        "<!DOCTYPE html><html><head><title>Page Not Found</title></head>"
        "<body><h1>Page Not Found</h1><p>We couldn't find the page you were looking for.</p>"
        "<p><a href=\"see-also\">Perhaps this page</a></p></body></html>";
    // Comes before the host checks, so a set failure also overrides images, redirects and the
    // elsewhere host.
    if (auto status = failure(path)) return {*status, "text/html; charset=utf-8", notFound, {}};
    if (std::find(hosts_.begin(), hosts_.end(), host) == hosts_.end())
        return {404, "text/html; charset=utf-8", notFound, {}};
    if (host == elsewhereHost)
        return {200, "text/html; charset=utf-8",
                "<!DOCTYPE html><html lang=\"en\"><head><title>Elsewhere</title></head><body>"
                "<h1>Elsewhere</h1><p>This shop has a new home.</p><a href=\"/\">Home</a></body></html>",
                {}};
    if (host == hosts_[1]) return image(host, path, query);  // the image CDN, second in hostsOf
    // Redirects are looked up before files, and only for the Squarespace kind; the multilingual
    // site shares the folder but not these addresses.
    if (host == siteHost() && kind_ == Kind::squarespace && squarespaceRedirects().contains(path))
        return redirect(path);
    Response answer = file(host, path);
    // The empty 404 from file is given the common not-found page here. Image errors return earlier
    // and keep their short plain text.
    if (answer.status == 404) answer = {404, "text/html; charset=utf-8", notFound, {}};
    return answer;
}

FixtureSite::Response FixtureSite::redirect(const std::string& path) const {
    // The path must be a key of the table, which respond checks first; at throws otherwise.
    const Redirect& target = squarespaceRedirects().at(path);
    const std::string location = withPort(target.location);
    return {target.status, "text/html; charset=utf-8",
            "<html><body><a href=\"" + location + "\">Moved</a></body></html>", location};
}

FixtureSite::Response FixtureSite::file(const std::string& host, const std::string& path) const {
    auto parts = pieces(path, '/');
    // A ".." piece would let the path climb out of the host's folder, so it is answered as not
    // found.
    if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return {404, "", "", {}};
    if (parts.empty()) parts.push_back("index.html");
    // "/" maps to index.html, "/about" to about.html and "/blog/post" to blog/post.html, each
    // below root_/host. A last piece with an extension is used as it stands.
    if (extensionOf(parts.back()).empty()) parts.back() += ".html";
    std::filesystem::path location = root_ / host;
    for (const auto& part : parts) location /= part;
    std::ifstream stream(location, std::ios::binary);
    if (!stream) return {404, "", "", {}};
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return {200, contentTypeFor(extensionOf(parts.back())), withPort(bytes.str()), {}};
}

FixtureSite::Response FixtureSite::image(const std::string& host, const std::string& path,
                                         const std::string& query) const {
    const auto parts = pieces(path, '/');
    std::string name;
    // Two results are worked out side by side: size is for the plain coloured images, asked is the
    // width passed on for photographs.
    ImageSize size{fullWidth, fullHeight};
    int asked = 0;  // the width the address asks for; 0: the original
    if (kind_ != Kind::wix && parts.size() >= 3 && parts[0] == "content" && parts[1] == "v1") {
        // images.squarespace-cdn.com/content/v1/<site>/<id>/<file>?format=500w; "original" or none: full size
        name = parts.back();
        if (auto width = formatWidth(query)) asked = *width;
        // Widths of fullWidth or more keep the full size, so nothing is enlarged. The height
        // follows the original proportions in integer division, and max keeps a very small width
        // from giving a height of 0.
        if (auto width = formatWidth(query); width && *width < fullWidth)
            size = {*width, std::max(1, *width * fullHeight / fullWidth)};
    } else if (kind_ == Kind::wix && parts.size() >= 2 && parts[0] == "media") {
        // static.wixstatic.com/media/<file>[/v1/fill/w_600,h_400,.../<file>]
        name = parts[1];
        // "/media/a.jpg" has two pieces and means the original.
        // "/media/a.jpg/v1/fill/w_600,h_400/a.jpg" has six, with the size in the fifth; other
        // shapes are 404. The name comes from the second piece, and the last is not compared with
        // it.
        if (parts.size() != 2) {
            const bool transform = parts.size() == 6 && parts[2] == "v1" &&
                                   (parts[3] == "fill" || parts[3] == "fit" || parts[3] == "crop");
            auto transformed = transform ? transformSize(parts[4]) : std::nullopt;
            if (!transformed) return {404, "text/plain", "no such transform", {}};
            size = *transformed;
            asked = size.width;
        }
    }
    const auto extension = extensionOf(name);
    // The name is still empty if the path had neither builder's shape, so such paths end here as
    // well.
    if (name.empty() || (extension != "jpg" && extension != "jpeg" && extension != "png"))
        return {404, "text/plain", "not found on " + host, {}};
    bool photographs = false;
    {
        // The lock ends with this block because photographBytes takes the same mutex, and so that
        // plain images are encoded without holding it.
        std::lock_guard lock(mutex_);
        photographs = photographs_;
    }
    // PNG files stay plain even when photographs are on. Only the width is passed on, so the
    // height in a Wix transform has no effect here.
    if (photographs && extension != "png") {
        // The CDN's own sizes of a 2400 px original; a full-size request gets the original.
        return {200, contentTypeFor(extension), photographBytes(name, asked), {}};
    }
    // Every variant of one file shares its colour, so resized copies look like the original.
    std::string bytes = extension == "png" ? encodePNG(size.width, size.height, name)
                                           : encodeJPEG(size.width, size.height, name);
    return {200, contentTypeFor(extension), std::move(bytes), {}};
}

void FixtureSite::servePhotographs() {
    std::lock_guard lock(mutex_);
    photographs_ = true;
}

std::string FixtureSite::photographBytes(const std::string& name, int width) const {
    // Held while encoding too, so each picture is made once even if several requests for it arrive
    // together; other handlers that need the mutex wait meanwhile.
    std::lock_guard lock(mutex_);
    const auto key = std::make_pair(name, width);
    if (auto found = photographCache_.find(key); found != photographCache_.end()) return found->second;
    // Width 0 is the key of the original, from which the smaller copies are made. The reference
    // stays valid when the resized copy is inserted below.
    auto& full = photographCache_[{name, 0}];
    if (full.empty()) full = photograph(photoWidth, photoHeight, name);
    if (width == 0 || width >= photoWidth) return full;
    return photographCache_[key] = resizedJPEG(full, width);
}

std::string FixtureSite::withPort(std::string text) const {
    const std::string port = std::to_string(this->port());
    for (auto at = text.find(portToken); at != std::string::npos; at = text.find(portToken, at + port.size()))
        text.replace(at, portToken.size(), port);
    return text;
}

std::optional<ImageSize> imageSize(std::string_view bytes) {
    constexpr std::string_view pngSignature("\x89PNG\r\n\x1a\n", 8);
    // A PNG's width and height sit at bytes 16 and 20, so 24 bytes are enough. Shorter input falls
    // through to the JPEG reader.
    if (bytes.starts_with(pngSignature) && bytes.size() >= 24) {
        auto big = [&](std::size_t at) {
            int value = 0;
            // Most significant byte first: 00 00 02 58 gives 2 * 256 + 88 = 600. The cast keeps
            // bytes above 127 from turning negative and spoiling the higher bits.
            for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
            return value;
        };
        return ImageSize{big(16), big(20)};
    }
    std::unique_ptr<void, decltype(&tjDestroy)> decoder(tjInitDecompress(), tjDestroy);
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    // Reads only the header, without decoding pixels. Input that is not a readable JPEG gives an
    // absent result and not an exception.
    if (!decoder ||
        tjDecompressHeader3(decoder.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<unsigned long>(bytes.size()), &width, &height, &subsampling,
                            &colourspace) != 0)
        return std::nullopt;
    return ImageSize{width, height};
}

}  // namespace mossferry
