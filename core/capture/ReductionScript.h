#pragma once
#include <string>

namespace mossferry::ReductionScript {

/// The expression `Runtime.evaluate` runs to reduce a rendered page: the in-page reduction
/// function applied to the section selectors (blog, store, members, gallery) of every row of
/// `SiteBuilders::all()`. Built once, on first use.
const std::string& expression();

}  // namespace mossferry::ReductionScript
