/*
 * Checks the detail line of a project row: the platform's name, a middle dot, and the page count
 * with its singular or plural noun.
 */
#include "core/project/ProjectText.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace mossferry {
namespace {

TEST(ProjectTextTest, ARowCountsItsPagesOneAndMany) {
    Project project = Project::fromSourceURL(test::url("https://www.bakery.example"));
    project.platform = SitePlatform::squarespace;
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "Squarespace \u00B7 0 pages"}, {1, "Squarespace \u00B7 1 page"}, {2, "Squarespace \u00B7 2 pages"}};
    for (const auto& [pages, text] : cases) {
        // Replaces the captures of the previous case, so their number is exactly `pages`.
        project.captures.assign(pages, test::pageCapture("https://www.bakery.example/", "/"));
        EXPECT_EQ(ProjectText::rowDetail(project), text);
    }
}

}  // namespace
}  // namespace mossferry
