/*
 * Turns the error text of a failed page load into sentences a site owner can act on. The text's
 * opening words tell a status answer from an engine error; the first is worded by number, the
 * second by a search of the table of causes. The raw error then follows in brackets and, where the
 * secure handshake failed, an http address to try. The wording for a crawl that captured nothing
 * builds on the same path.
 */
#include "core/capture/CaptureFailureText.h"

#include <array>

namespace mossferry::CaptureFailureText {

namespace {

// The search stops at the first entry whose code occurs in the error, so a narrower code has to
// stand before a broader one. Codes that end in an underscore, such as ERR_CERT_, match a whole
// family.
struct Cause {
    std::string_view code;  ///< found anywhere in the engine's error text
    std::string_view words;
};

// The engine's failures a site owner meets most, by the part of its text that names them.
constexpr std::array<Cause, 12> causes = {{
    {"ERR_NAME_NOT_RESOLVED", "The site's address could not be found; check its spelling and that the domain is still registered"},
    {"ERR_CONNECTION_REFUSED", "The server refused the connection; nothing answers at that address and port"},
    {"ERR_CONNECTION_TIMED_OUT", "The server did not answer in time"},
    {"ERR_TIMED_OUT", "The server did not answer in time"},
    {"ERR_ADDRESS_UNREACHABLE", "The server cannot be reached from this computer"},
    {"ERR_INTERNET_DISCONNECTED", "This computer is not connected to the internet"},
    {"ERR_CERT_", "The site's security certificate is not valid (expired, or made out for another name)"},
    {"ERR_TOO_MANY_REDIRECTS", "The site keeps redirecting to itself"},
    {"ERR_CONNECTION_RESET", "The server broke off the connection"},
    {"ERR_CONNECTION_CLOSED", "The server closed the connection without answering"},
    {"ERR_EMPTY_RESPONSE", "The server closed the connection without answering"},
    {"ERR_SSL_", "A secure (HTTPS) connection to the server failed"},
}};

/// Whether `error` says that the secure handshake itself failed, as it does when the
/// server speaks plain HTTP on that port.
bool handshakeFailed(std::string_view error) {
    return error.find("ERR_SSL_PROTOCOL_ERROR") != std::string_view::npos ||
           error.find("ERR_SSL_VERSION_OR_CIPHER_MISMATCH") != std::string_view::npos ||
           error.find("ERR_CONNECTION_CLOSED") != std::string_view::npos ||
           error.find("ERR_EMPTY_RESPONSE") != std::string_view::npos;
}

// Absent for a page that is not https, so an address that is already plain brings no suggestion.
std::optional<URL> plainAddress(const URL& page) {
    auto parts = page.components();
    if (parts.scheme != "https") return std::nullopt;
    parts.scheme = "http";
    return URL::fromComponents(parts);
}

std::string statusWords(std::string_view error) {
    // The leading space ties the match to the start of a number: "the server answered 404"
    // contains " 404", but " 1404" does not.
    if (error.find(" 404") != std::string_view::npos || error.find(" 410") != std::string_view::npos)
        return "The server says the page does not exist";
    if (error.find(" 401") != std::string_view::npos || error.find(" 403") != std::string_view::npos)
        return "The server refused to show the page (it may need a password or block crawlers)";
    // Matches a number that begins with 5, so 500, 502 and 503 share one wording.
    if (error.find(" 5") != std::string_view::npos) return "The server had an internal error";
    return "The server answered with an error";
}

}  // namespace

std::string explain(std::string_view error, const URL& page) {
    std::string text;
    if (error.starts_with("the server answered ")) {
        text = statusWords(error);
    } else {
        for (const auto& cause : causes) {
            if (error.find(cause.code) != std::string_view::npos) {
                text = cause.words;
                break;
            }
        }
        // An engine code outside the table still gets a sentence, and the brackets added next keep
        // the code itself.
        if (text.empty()) text = "The page could not be loaded";
    }
    text += " (" + std::string(error) + ").";
    if (handshakeFailed(error)) {
        if (auto plain = plainAddress(page))
            text += " The server may not speak HTTPS: if the site is served over plain HTTP, try " +
                    plain->absoluteString() + " instead.";
    }
    return text;
}

std::string noPagesCaptured(const URL& source, const std::optional<std::string>& firstFailure,
                            const std::optional<URL>& firstFailedPage) {
    std::string text = "No pages could be captured from " + source.absoluteString() + ".";
    // The page that failed may not be the source, and a suggested http address must belong to the
    // failed page.
    if (firstFailure) text += " " + explain(*firstFailure, firstFailedPage.value_or(source));
    return text;
}

}  // namespace mossferry::CaptureFailureText
