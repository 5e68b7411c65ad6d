#pragma once
#include <string>
#include <string_view>

namespace mossferry::Text {

/// `text` without white space and line breaks at either end.
std::string_view trimmed(std::string_view text);
/// ASCII lower case; other bytes are left alone.
std::string lowercased(std::string_view text);

}  // namespace mossferry::Text
