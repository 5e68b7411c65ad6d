#pragma once
#include <string_view>

#include "core/project/SitePlatform.h"

namespace mossferry::PlatformDetector {

/// The builder behind a page, from the markers its HTML carries, ignoring case.
/// Squarespace wins when a page carries markers of both; `unknown` when it carries none.
SitePlatform detect(std::string_view html);

}  // namespace mossferry::PlatformDetector
