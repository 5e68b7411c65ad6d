#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "core/net/HTTPTransport.h"
#include "core/net/URL.h"

namespace mossferry {

/// What one sitemap document lists: page locations of a URL set and child sitemaps of a
/// sitemap index, each in document order with duplicates kept.
struct SitemapResult {
    std::vector<URL> pageURLs;
    std::vector<URL> childSitemaps;
    bool operator==(const SitemapResult&) const = default;
};

/// Reads the "loc" of every "url" and "sitemap" entry of one sitemap document, fed in pieces
/// as it arrives. Never fails: a location that is not a URL is skipped, and a malformed
/// document yields what came before the first error (empty or non-XML input yields two empty
/// lists). Like the sitemaps protocol, it reads at most `maxDocumentBytes` of a document and
/// takes at most `maxLocations` locations from it; a document that declares entities yields
/// nothing from there on.
class SitemapParser {
public:
    static constexpr std::size_t maxDocumentBytes = 50 * 1024 * 1024;
    static constexpr std::size_t maxLocations = 50'000;

    SitemapParser();
    ~SitemapParser();
    SitemapParser(const SitemapParser&) = delete;
    SitemapParser& operator=(const SitemapParser&) = delete;

    /// Parses the next piece of the document. False once nothing more will be read: the
    /// document ended or broke, or a limit was reached.
    bool feed(std::string_view bytes);
    /// Ends the document and hands over what it listed.
    SitemapResult finish();

    /// The whole document at once.
    static SitemapResult parse(std::string_view bytes);

    /// GETs the document at `request` and parses its body as it streams in, leaving the rest
    /// of the transfer once a limit is reached. A gzip-compressed body (a ".xml.gz" document,
    /// or one sent gzip-encoded) is inflated first, within the same limits on the inflated
    /// text. Absent when the status is not 200. Throws what the transport throws.
    static std::optional<SitemapResult> fetch(HTTPTransport& transport, const HTTPRequest& request,
                                              std::stop_token stop);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace mossferry
