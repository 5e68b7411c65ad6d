#include "core/common/Regex.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace mossferry {
namespace {

TEST(Regex, GroupsTellAnEmptyMatchFromOneThatTookNoPart) {
    const Regex pattern(R"((a)(b?)(c)?)");
    Regex::Search search(pattern);
    const std::string_view subject = "xxa";
    ASSERT_TRUE(search.find(subject));
    EXPECT_EQ(search.start(), 2u);
    EXPECT_EQ(search.end(), 3u);
    EXPECT_EQ(search.group(0), "a");
    EXPECT_TRUE(search.took(2));  // "b?" matched, emptily
    EXPECT_EQ(search.group(2), "");
    EXPECT_FALSE(search.took(3));  // "(c)?" took no part
    EXPECT_FALSE(search.took(9));  // no such group
    EXPECT_EQ(search.group(9), "");
    // A search from past the end finds nothing; from the end, an empty pattern still matches.
    EXPECT_FALSE(search.find(subject, subject.size() + 1));
    Regex::Search empty(Regex("x*"));
    EXPECT_TRUE(empty.find(subject, subject.size()));
    EXPECT_EQ(empty.start(), subject.size());
}

TEST(Regex, FlagsAndNamedGroups) {
    Regex::Search plain(Regex("<link.>"));
    EXPECT_FALSE(plain.find("<LINK\n>"));
    Regex::Search folded(Regex("<link.>", Regex::caseless | Regex::dotAll));
    EXPECT_TRUE(folded.find("<LINK\n>"));

    const Regex named("^/(?<year>[0-9]+)/(x)/(?<slug>[^/]+)$");
    EXPECT_EQ(named.groupNames(), (std::vector<std::string>{"", "year", "", "slug"}));
}

TEST(Regex, PatternsThatDoNotCompile) {
    // From outside data: absent. Written in the program: a programming error.
    EXPECT_FALSE(Regex::compiled("(?<a>x)(?<a>y)").has_value());
    EXPECT_FALSE(Regex::compiled("(").has_value());
    EXPECT_TRUE(Regex::compiled("(a)").has_value());
    EXPECT_THROW(Regex("("), std::logic_error);
}

}  // namespace
}  // namespace mossferry
