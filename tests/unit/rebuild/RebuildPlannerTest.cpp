/*
 * Checks how captured pages are compared with built ones to decide what a rebuild must do. A plan
 * holds whether the design is needed, then the paths to build, the unchanged paths and the removed
 * ones. The comparison goes by path and content hash, so the helpers make captures whose hash
 * follows from path and HTML, and built pages whose stored hash the test chooses.
 */
#include <gtest/gtest.h>

#include "core/rebuild/RebuildPlanner.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

// The title comes from the path and enters the hash, so calling this again with the same arguments
// gives the same hash. The fixture relies on that for /a.
PageCapture capture(const std::string& path, const std::string& html = "<p>text</p>") {
    PageCapture page = test::pageCapture("https://example.com" + path, path);
    page.title = "Title of " + path;
    page.reducedHTML = html;
    return page;
}

BuiltPage built(const std::string& path, std::string sourceHash) {
    BuiltPage page;
    page.path = path;
    page.bodyHTML = "<main></main>";
    page.sourceHash = std::move(sourceHash);
    return page;
}

using Built = std::map<std::string, BuiltPage>;
using Paths = std::vector<std::string>;

// /a is current, /b changed since it was built, /c was never built, /gone lost its capture.
struct Fixture {
    std::vector<PageCapture> captures{capture("/a"), capture("/b", "<p>new</p>"), capture("/c")};
    Built builtPages{{"/a", built("/a", capture("/a").contentHash())},
                     {"/b", built("/b", capture("/b", "<p>old</p>").contentHash())},
                     {"/gone", built("/gone", "abc")}};
};

TEST(RebuildPlannerTest, SortsPagesByWhetherTheirContentChanged) {
    struct Case {
        const char* name;
        bool hasDesign;
        bool forceAll;
        RebuildPlan expected;
    };
    // The design is needed when it is missing or when everything is forced. Forcing also moves /a
    // from unchanged to build, but leaves /gone as removed, since there is no capture to build it
    // from.
    const Case cases[] = {
        {"incremental with a design", true, false, {false, {"/b", "/c"}, {"/a"}, {"/gone"}}},
        {"incremental without a design", false, false, {true, {"/b", "/c"}, {"/a"}, {"/gone"}}},
        {"forced with a design", true, true, {true, {"/a", "/b", "/c"}, {}, {"/gone"}}},
        {"forced without a design", false, true, {true, {"/a", "/b", "/c"}, {}, {"/gone"}}},
    };
    Fixture f;
    for (const auto& c : cases)
        EXPECT_EQ(RebuildPlanner::plan(f.captures, f.builtPages, c.hasDesign, c.forceAll), c.expected)
            << c.name;
}

TEST(RebuildPlannerTest, NothingChangedStillNeedsTheMissingDesign) {
    std::vector<PageCapture> captures{capture("/"), capture("/about")};
    Built builtPages{{"/", built("/", captures[0].contentHash())},
                     {"/about", built("/about", captures[1].contentHash())}};
    auto plan = RebuildPlanner::plan(captures, builtPages, false, false);
    EXPECT_EQ(plan, (RebuildPlan{true, {}, {"/", "/about"}, {}}));
}

// A content hash is a 64-digit digest, so a built page with an empty one counts as changed.
TEST(RebuildPlannerTest, AnEmptySourceHashNeverMatches) {
    auto plan = RebuildPlanner::plan({capture("/a")}, {{"/a", built("/a", "")}}, true, false);
    EXPECT_EQ(plan.toBuild, Paths{"/a"});
    EXPECT_TRUE(plan.unchanged.empty());
}

TEST(RebuildPlannerTest, DuplicatePathsKeepCaptureOrder) {
    std::vector<PageCapture> captures{capture("/x"), capture("/y"), capture("/x", "<p>other</p>")};
    // The built page matches the first /x only; the second /x has different content.
    Built builtPages{{"/x", built("/x", captures[0].contentHash())}};
    auto plan = RebuildPlanner::plan(captures, builtPages, true, false);
    // Each capture is judged on its own, so /x stands in both lists, and in the build list it
    // follows /y as in the captures.
    EXPECT_EQ(plan.toBuild, (Paths{"/y", "/x"}));
    EXPECT_EQ(plan.unchanged, Paths{"/x"});
    EXPECT_TRUE(plan.removed.empty());
}

TEST(RebuildPlannerTest, RemovedPathsAreInCodePointOrder) {
    Built builtPages{{"/b", built("/b", "1")}, {"/a", built("/a", "2")}, {"/A", built("/A", "3")},
                     {"/\u00e9", built("/\u00e9", "4")}, {"/z", built("/z", "5")}};
    auto plan = RebuildPlanner::plan({capture("/z")}, builtPages, true, true);
    // The accented letter starts with byte C3 in UTF-8 and therefore sorts after the ASCII
    // letters. /z is forced to build, yet it still has a capture and so is not removed.
    EXPECT_EQ(plan.removed, (Paths{"/A", "/a", "/b", "/\u00e9"}));
}

TEST(RebuildPlannerTest, NoCapturesAndNothingBuilt) {
    EXPECT_EQ(RebuildPlanner::plan({}, {}, true, false), RebuildPlan{});
    // A missing design is reported even when there are no pages.
    EXPECT_EQ(RebuildPlanner::plan({}, {}, false, false), (RebuildPlan{true, {}, {}, {}}));
}

}  // namespace
}  // namespace mossferry
