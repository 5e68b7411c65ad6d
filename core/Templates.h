#pragma once
#include <string_view>

/// Texts kept as real files under core/templates/ and embedded at build time.
namespace mossferry::Templates {

/// Body of an async function run in the page: scrolls through it so lazy content loads,
/// returns the final document height.
extern const std::string_view scrollForLazyLoadJS;
/// One expression evaluated in the page: reduces it to small semantic HTML and facts, and
/// returns them as one JSON text.
extern const std::string_view reduceDOMJS;

}  // namespace mossferry::Templates
