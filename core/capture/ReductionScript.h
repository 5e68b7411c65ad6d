#pragma once
#include <string>

namespace mossferry::ReductionScript {

/// The expression `Runtime.evaluate` runs to reduce a rendered page: the in-page reduction
/// function applied to what every row of `SiteBuilders::all()` tells of a page (the section
/// selectors of a blog, store, members' area and gallery, and where an image's size is
/// recorded). Built once, on first use.
const std::string& expression();

}  // namespace mossferry::ReductionScript
