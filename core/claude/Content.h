#pragma once
#include <string_view>

#include "core/common/JSONValue.h"

/// Builders of the content blocks and messages of a Messages request.
namespace mossferry::Content {

/// A text block; `cache` marks it as the end of a cached prefix ("cache_control" ephemeral).
JSONValue text(std::string_view text, bool cache = false);

/// An image block holding `bytes` (a JPEG file) as standard Base64 without line breaks.
JSONValue jpeg(std::string_view bytes);

/// A user message whose content is `blocks`.
JSONValue user(JSONValue::Array blocks);

/// `bytes` in standard Base64 with padding and without line breaks.
std::string base64(std::string_view bytes);

}  // namespace mossferry::Content
