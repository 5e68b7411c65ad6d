// The host's routing as its own local server does it: the table of cases that the preview
// and the desktop's scheme are held to, run against `wrangler pages dev` serving the folder
// the table describes.

#include <gtest/gtest.h>
#include <httplib.h>

#include "fakes/WranglerPagesDev.h"
#include "support/HostRoutingCases.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

/// A redirect's target as a site path: the host may write it with the request's origin.
std::string sitePath(std::string location, const std::string& origin) {
    if (location.starts_with(origin)) location.erase(0, origin.size());
    return location;
}

TEST(HostServingTest, TheHostsOwnServerAnswersTheTableOfRouting) {
    test::TempDir dir;
    const auto site = dir.path() / "site";
    test::HostRoutingCases::write(site);
    WranglerPagesDev host(site);
    httplib::Client client("127.0.0.1", host.port());
    client.set_read_timeout(60, 0);
    for (const auto& c : test::HostRoutingCases::cases()) {
        if (!c.onLocalServer) continue;
        SCOPED_TRACE(c.target);
        const auto answer = client.Get(c.target);
        ASSERT_TRUE(answer) << httplib::to_string(answer.error()) << "\n" << host.output();
        if (c.status == 500) {
            EXPECT_GE(answer->status, 500);
            continue;
        }
        EXPECT_EQ(answer->status, c.status);
        if (!c.location.empty()) {
            // The client library hands the field over decoded.
            EXPECT_EQ(sitePath(answer->get_header_value("Location"), host.baseURL()),
                      httplib::detail::decode_url(c.location, false));
        } else {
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

}  // namespace
}  // namespace mossferry
