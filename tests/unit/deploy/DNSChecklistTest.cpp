/*
 * Fixes the wording of the go-live checklist that DNSChecklist::steps builds from a project name
 * and a host. The host is first reduced to its bare domain, which then fills the steps, while the
 * project name goes in as given. Tests pick steps by index, so adding or reordering steps means
 * updating those indexes as well as the full text.
 */
#include "core/deploy/DNSChecklist.h"

#include "core/common/Settings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace mossferry {
namespace {

TEST(DNSChecklist, SevenStepsWordForWord) {
    // The suffix is read from Settings, so changing it there does not break these tests.
    const std::string pages = std::string("https://acme-studio") + Settings::pagesDomainSuffix;
    const std::vector<std::string> expected = {
        "Open " + pages + " and check every page, form, and gallery.",
        "Cloudflare dashboard → Workers & Pages → acme-studio → Custom domains → Set up a custom domain → "
        "add example.com and www.example.com.",
        "If example.com is not yet on Cloudflare: add it as a site (Free plan) and change the nameservers at "
        "your registrar to the two Cloudflare gives you. If the domain was bought through Squarespace or Wix, "
        "either transfer it out or edit its nameservers in their domain settings.",
        "Recreate any non-website DNS records (MX for email, TXT for verification/SPF/DKIM) in Cloudflare "
        "BEFORE switching nameservers, or email will break. Copy them from the Squarespace/Wix DNS settings.",
        "Once Cloudflare shows the custom domain as Active (usually minutes, up to 24 h), load "
        "https://example.com and https://www.example.com.",
        "Contact form: in Resend, verify example.com as a sending domain and set CONTACT_FROM to an address "
        "on it (until then only test sends to your own Resend account email work).",
        "Keep the Squarespace/Wix site for a week while you confirm traffic and forms, then cancel the plan "
        "(keep the domain registration if it's there).",
    };
    // Upper case and a leading "www." both fold into the bare domain.
    for (const char* host : {"example.com", "www.example.com", "WWW.Example.COM"})
        EXPECT_EQ(DNSChecklist::steps("acme-studio", host), expected) << host;
}

TEST(DNSChecklist, OnlyOneLeadingWwwIsRemoved) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"www.www.example.com", "www.example.com"},
        {"wwwexample.com", "wwwexample.com"},
        {"shop.www.example.com", "shop.www.example.com"},
        {"www.", ""},
        {"B\xC3\x9C" "CHER.de", "b\xC3\xBC" "cher.de"},  // BÜCHER.de → bücher.de
    };
    for (const auto& [host, domain] : cases) {
        EXPECT_EQ(DNSChecklist::bareDomain(host), domain) << host;
        // Index 5 is the contact form step, which shows the bare domain in running text.
        EXPECT_EQ(DNSChecklist::steps("p", host)[5],
                  "Contact form: in Resend, verify " + domain +
                      " as a sending domain and set CONTACT_FROM to an address on it (until then only test "
                      "sends to your own Resend account email work).")
            << host;
    }
}

TEST(DNSChecklist, EmptyHostStillGivesSevenSteps) {
    const auto steps = DNSChecklist::steps("site", "");
    // Must be an ASSERT, as the lines below index into the list.
    ASSERT_EQ(steps.size(), 7u);
    EXPECT_EQ(steps[1], "Cloudflare dashboard → Workers & Pages → site → Custom domains → Set up a custom domain "
                        "→ add  and www..");
    EXPECT_EQ(steps[4], "Once Cloudflare shows the custom domain as Active (usually minutes, up to 24 h), load "
                        "https:// and https://www..");
}

TEST(DNSChecklist, ProjectNameIsInsertedUnchanged) {
    const std::string name = "My Site_2 \xC3\xA9";  // not a valid Pages name: still not altered
    const auto steps = DNSChecklist::steps(name, "Example.org");
    EXPECT_EQ(steps[0], "Open https://" + name + Settings::pagesDomainSuffix +
                            " and check every page, form, and gallery.");
    EXPECT_NE(steps[1].find("Pages → " + name + " → Custom"), std::string::npos) << steps[1];
    // Only the first two steps mention the project, so the loop starts at 2.
    for (std::size_t i = 2; i < steps.size(); ++i) EXPECT_EQ(steps[i].find(name), std::string::npos) << i;
}

}  // namespace
}  // namespace mossferry
