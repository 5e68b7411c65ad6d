/*
 * Checks when a robots.txt text counts as closing the whole site to every crawler. That takes a
 * group for the agent "*" that disallows the root and allows nothing back; rules for a named bot
 * alone don't count. The text is read only up to RobotsRules::maxBytes.
 */
#include "core/capture/RobotsRules.h"

#include <gtest/gtest.h>

#include <string>

namespace mossferry {
namespace {

TEST(RobotsRules, TellsARobotsTxtThatKeepsEveryCrawlerOffTheWholeSite) {
    struct Case {
        std::string text;
        bool everything;
    };
    // The true cases vary the letter case, line endings, spaces before the colon, trailing
    // comments and a missing final newline, none of which may change the answer.
    const Case cases[] = {
        {"User-agent: *\nDisallow: /\n", true},
        {"user-agent: *\r\ndisallow: /\r\n", true},
        {"User-Agent : * # all of them\nDisallow : / # everything\n", true},
        {"User-agent: *\nDisallow: /*\n", true},
        {"User-agent: Googlebot\nUser-agent: *\nDisallow: /\n", true},  // one group, two agents
        {"Sitemap: https://example.com/sitemap.xml\nUser-agent: *\nDisallow: /", true},
        {"User-agent: *\nDisallow: /\nAllow: /public/\n", false},  // something allowed back
        {"User-agent: *\nDisallow: /cart\n", false},
        {"User-agent: *\nDisallow:\n", false},  // an empty rule allows all
        {"User-agent: BadBot\nDisallow: /\n", false},
        {"User-agent: BadBot\nDisallow: /\n\nUser-agent: *\nDisallow: /private\n", false},
        {"User-agent: *\nDisallow: /private\n\nUser-agent: BadBot\nDisallow: /\n", false},
        {"# Disallow: /\n", false},
        {"", false},
        {"<!doctype html><html><body>Not found</body></html>", false},
    };
    for (const auto& c : cases) EXPECT_EQ(RobotsRules::disallowsEverything(c.text), c.everything) << c.text;
}

TEST(RobotsRules, ReadsNoFurtherThanItsLimit) {
    // Blank lines carry no rule, so the padding only moves the group: placed first it pushes the
    // rules past the limit, placed last it leaves them within it.
    const std::string padding(RobotsRules::maxBytes, '\n');
    EXPECT_FALSE(RobotsRules::disallowsEverything(padding + "User-agent: *\nDisallow: /\n"));
    EXPECT_TRUE(RobotsRules::disallowsEverything("User-agent: *\nDisallow: /\n" + padding));
}

}  // namespace
}  // namespace mossferry
