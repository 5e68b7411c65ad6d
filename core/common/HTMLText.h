#pragma once
#include <string>
#include <string_view>

namespace mossferry::HTMLText {

/// `text` with "&", "<", ">", the double quote and the apostrophe escaped, so that it is safe
/// as element content and as an attribute value in either kind of quotes.
std::string escaped(std::string_view text);

}  // namespace mossferry::HTMLText
