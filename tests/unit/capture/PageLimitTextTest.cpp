/*
 * Pins the exact wording for pages left out by the page limit, in a full sentence and in a short
 * form, where 1 takes "page" and larger counts take "pages" with a matching verb.
 */
#include "core/capture/PageLimitText.h"

#include <gtest/gtest.h>

namespace mossferry {
namespace {

TEST(PageLimitTextTest, TheCutCountsOneAndManyApart) {
    const std::pair<std::string, const char*> cases[] = {
        {PageLimitText::reached(1), "Page limit reached: 1 more page was found but not captured."},
        {PageLimitText::reached(37), "Page limit reached: 37 more pages were found but not captured."},
        {PageLimitText::notCaptured(1), "1 more page found but not captured"},
        {PageLimitText::notCaptured(2), "2 more pages found but not captured"},
    };
    for (const auto& [shown, expected] : cases) EXPECT_EQ(shown, expected);
}

}  // namespace
}  // namespace mossferry
