#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/net/URL.h"

namespace mossferry {

/// Words for a page the crawl could not capture, for the site owner rather than the browser
/// engine: shared by the app's alert and the command-line tool.
namespace CaptureFailureText {

/// The failure `error` (the engine's error text, e.g. "net::ERR_NAME_NOT_RESOLVED", or a
/// description such as "the server answered 404") of loading `page`, as one sentence that
/// says what went wrong, keeps the engine's code in brackets, and suggests a fix where one
/// is known: for a secure connection the server does not speak, the `http://` address.
std::string explain(std::string_view error, const URL& page);

/// The crawl's failure when it captured nothing from `source`: "No pages could be captured
/// from <source>." followed by the first page's failure (`explain`) when there was one.
std::string noPagesCaptured(const URL& source, const std::optional<std::string>& firstFailure,
                            const std::optional<URL>& firstFailedPage);

}  // namespace CaptureFailureText

}  // namespace mossferry
