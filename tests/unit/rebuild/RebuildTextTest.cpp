/*
 * Checks that the design key gets a readable label, while a page that happens to be called
 * "/design" keeps its path.
 */
#include "core/rebuild/RebuildText.h"

#include <gtest/gtest.h>

namespace mossferry {
namespace {

TEST(RebuildTextTest, TheDesignCallIsNamedAndAPageCallIsItsPath) {
    EXPECT_EQ(RebuildText::callLabel(RebuildText::designKey), "Shared design (CSS, header, footer)");
    EXPECT_EQ(RebuildText::callLabel("/design"), "/design");
}

}  // namespace
}  // namespace mossferry
