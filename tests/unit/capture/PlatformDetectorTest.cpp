/*
 * Checks how the website builder behind a page is recognised from its HTML alone. Most tests put a
 * marker into the head of a minimal page and compare what detect answers. The host names come from
 * Settings, so the test pages follow when a host changes there.
 */
#include "core/capture/PlatformDetector.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/common/Settings.h"

namespace mossferry {
namespace {

std::string upper(std::string text) {
    // The lambda takes an unsigned char because passing a negative char to toupper is undefined,
    // which bytes above 127 could cause.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string page(const std::string& head) { return "<!DOCTYPE html><html><head>" + head + "</head><body></body></html>"; }

const std::string squarespaceStatic = Settings::squarespaceStaticHost;
const std::string squarespaceCDN = Settings::squarespaceCDNDomain;
const std::string squarespaceDomain = Settings::squarespaceDomain;
const std::string wixMedia = Settings::wixMediaHost;
const std::string wixScript = Settings::wixScriptHost;
const std::string wixDomain = Settings::wixDomain;
const std::string wixFreeSite = Settings::wixFreeSiteDomain;

TEST(PlatformDetector, RecognisesEachSquarespaceMarker) {
    // Each head must be enough by itself to decide the answer. Bare literals are wrapped in
    // std::string because the loop can deduce the list only if its elements share one type.
    for (const std::string& head : {
             "<link rel=\"stylesheet\" href=\"https://" + squarespaceStatic + "/static/site.css\">",
             "<img src=\"https://images." + squarespaceCDN + "/content/v1/photo.jpg\">",
             std::string("<!-- This is Squarespace. --><title>Studio</title>"),
             "<script src=\"https://assets." + squarespaceDomain + "/universal/scripts-compressed/site.js\"></script>",
             std::string("<meta name=\"generator\" content=\"Squarespace\">"),
         }) {
        SCOPED_TRACE(head);
        EXPECT_EQ(PlatformDetector::detect(page(head)), SitePlatform::squarespace);
    }
}

TEST(PlatformDetector, RecognisesEachWixMarker) {
    for (const std::string& head : {
             "<img src=\"https://" + wixMedia + "/media/abc~mv2.jpg\">",
             "<script src=\"https://" + wixScript + "/services/thunderbolt.js\"></script>",
             std::string("<div id=\"SITE_CONTAINER\" class=\"wix-bolt\"></div>"),
             std::string("<meta http-equiv=\"X-Wix-Meta-Site-Id\" content=\"123\">"),
             "<meta name=\"generator\" content=\"" + wixDomain + " Website Builder\">",
             "<link rel=\"canonical\" href=\"https://someone." + wixFreeSite + "/portfolio\">",
         }) {
        SCOPED_TRACE(head);
        EXPECT_EQ(PlatformDetector::detect(page(head)), SitePlatform::wix);
    }
}

TEST(PlatformDetector, IgnoresCaseOfPageAndMarkers) {
    // Here tag, attribute and value are all in capitals; the next check does the same to a host
    // name taken from Settings.
    EXPECT_EQ(PlatformDetector::detect(page("<META NAME=\"GENERATOR\" CONTENT=\"SQUARESPACE\">")),
              SitePlatform::squarespace);
    EXPECT_EQ(PlatformDetector::detect(page("<script src=\"https://" + upper(wixScript) + "/a.js\"></script>")),
              SitePlatform::wix);
}

TEST(PlatformDetector, PrefersSquarespaceWhenBothAppear) {
    // The Wix marker stands first, so the expected answer shows a fixed priority and not the first
    // match in the page.
    const std::string both = "<img src=\"https://" + wixMedia + "/a.jpg\"><meta content=\"squarespace\">";
    EXPECT_EQ(PlatformDetector::detect(page(both)), SitePlatform::squarespace);
}

TEST(PlatformDetector, AnswersUnknownWithoutAMarker) {
    // Empty HTML is valid input and gives unknown, as does another builder's generator tag. The
    // www links contrast with the assets subdomain and the generator text above, where the same
    // domains do count.
    for (const std::string& html : {
             std::string(),
             page("<meta name=\"generator\" content=\"WordPress 6.4\">"),
             // The main domains alone are no markers: any page may link to them.
             page("<a href=\"https://www." + squarespaceDomain + "/pricing\">Made with a builder</a>"),
             page("<a href=\"https://www." + wixDomain + "\">Wix</a>"),
         }) {
        SCOPED_TRACE(html);
        EXPECT_EQ(PlatformDetector::detect(html), SitePlatform::unknown);
    }
}

}  // namespace
}  // namespace mossferry
