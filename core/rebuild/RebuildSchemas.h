#pragma once
#include <string>
#include <string_view>

#include "core/common/JSONValue.h"
#include "core/project/Project.h"

/// The JSON schemas that the rebuild's answers must follow.
namespace mossferry::RebuildSchemas {

/// Schema of the design answer: css, headerHTML, footerHTML, headHTML, notes (all strings).
/// Built once, on first use; safe under concurrent first use.
const JSONValue& design();

/// Schema of a page or revision answer: title, metaDescription, bodyHTML, pageCSS, notes.
/// Built once, on first use; safe under concurrent first use.
const JSONValue& page();

/// Keeps only the <link> tags of `headHTML` that point at the Google Fonts stylesheet or
/// font-file host, joined with "\n"; everything else is dropped.
std::string headFilter(std::string_view headHTML);

}  // namespace mossferry::RebuildSchemas

/// The parsers of the rebuild's answers (the request builders are in core/Rebuilder.h).
namespace mossferry::Rebuilder {

/// The design answer `text` (the answer exactly as received) as a `DesignSystem`, with its
/// head HTML cleaned by `RebuildSchemas::headFilter`. Throws `ClaudeError::badOutput`
/// ("design system JSON") when it is not JSON or css, headerHTML or footerHTML is not a string.
DesignSystem parseDesign(std::string_view text);

/// The page answer `text` as a `BuiltPage` for `path` and `sourceHash` (never taken from the
/// answer). Throws `ClaudeError::badOutput` ("page JSON for " + path) when it is not JSON or
/// bodyHTML is not a string; the other texts default to empty.
BuiltPage parsePage(std::string_view text, std::string_view path, std::string_view sourceHash);

}  // namespace mossferry::Rebuilder
