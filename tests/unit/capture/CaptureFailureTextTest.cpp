/*
 * Pins down the sentences a user reads when a page cannot be loaded or a whole capture yields
 * nothing. Each table row pairs a raw error and the page address with the complete expected text,
 * so a change in wording, spacing or punctuation fails the test. The second test covers the
 * summary for a crawl without pages, which appends the same explanation to its own sentence.
 */
#include "core/capture/CaptureFailureText.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace mossferry {
namespace {

TEST(CaptureFailureTextTest, EachFailureIsSaidInPlainWordsWithItsCodeAndAFixWhereOneIsKnown) {
    // The page address is an input because the advice can depend on it: in the first row https
    // becomes http while host and port stay, so the suggested address can be opened as it stands.
    struct Case {
        std::string error;
        std::string page;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // A bare host got https:// in front, and the server speaks plain HTTP.
        {"net::ERR_SSL_PROTOCOL_ERROR", "https://localhost:18590/",
         "A secure (HTTPS) connection to the server failed (net::ERR_SSL_PROTOCOL_ERROR). The server may not "
         "speak HTTPS: if the site is served over plain HTTP, try http://localhost:18590/ instead."},
        // Already plain HTTP: nothing to suggest.
        {"net::ERR_EMPTY_RESPONSE", "http://localhost:18590/about",
         "The server closed the connection without answering (net::ERR_EMPTY_RESPONSE)."},
        {"net::ERR_NAME_NOT_RESOLVED", "https://www.harbour-bakery.con/",
         "The site's address could not be found; check its spelling and that the domain is still registered "
         "(net::ERR_NAME_NOT_RESOLVED)."},
        {"net::ERR_CONNECTION_REFUSED", "https://localhost:1/",
         "The server refused the connection; nothing answers at that address and port (net::ERR_CONNECTION_REFUSED)."},
        {"net::ERR_CERT_DATE_INVALID", "https://old.example/",
         "The site's security certificate is not valid (expired, or made out for another name) "
         "(net::ERR_CERT_DATE_INVALID)."},
        {"the server answered 404", "https://www.example.com/",
         "The server says the page does not exist (the server answered 404)."},
        {"the server answered 403", "https://www.example.com/",
         "The server refused to show the page (it may need a password or block crawlers) (the server answered 403)."},
        {"the server answered 503", "https://www.example.com/",
         "The server had an internal error (the server answered 503)."},
        {"net::ERR_BLOCKED_BY_CLIENT", "https://www.example.com/",
         "The page could not be loaded (net::ERR_BLOCKED_BY_CLIENT)."},
    };
    // All rows share one assertion, so the raw error is added to the message to show which row
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(CaptureFailureText::explain(c.error, test::url(c.page)), c.expected) << c.error;
}

TEST(CaptureFailureTextTest, NoPagesCapturedCarriesTheFirstFailureWhenThereWasOne) {
    const URL source = test::url("https://localhost:18590/");
    // With neither an error nor a failed address, the text ends after its first sentence, without
    // a trailing space.
    EXPECT_EQ(CaptureFailureText::noPagesCaptured(source, std::nullopt, std::nullopt),
              "No pages could be captured from https://localhost:18590/.");
    // The added part is word for word what explain gives for this error and address in the table
    // above, joined by one space.
    EXPECT_EQ(CaptureFailureText::noPagesCaptured(source, "net::ERR_SSL_PROTOCOL_ERROR", source),
              "No pages could be captured from https://localhost:18590/. A secure (HTTPS) connection to the server "
              "failed (net::ERR_SSL_PROTOCOL_ERROR). The server may not speak HTTPS: if the site is served over "
              "plain HTTP, try http://localhost:18590/ instead.");
}

}  // namespace
}  // namespace mossferry
