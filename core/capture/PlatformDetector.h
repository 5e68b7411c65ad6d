#pragma once
#include <string_view>

#include "core/project/SitePlatform.h"

namespace mossferry::PlatformDetector {

/// The builder behind a page, from the markers its HTML carries, ignoring case.
/// The first builder of `SiteBuilders::all()` whose marker the page carries wins (Squarespace
/// before Wix); `unknown` when it carries none.
SitePlatform detect(std::string_view html);

}  // namespace mossferry::PlatformDetector
