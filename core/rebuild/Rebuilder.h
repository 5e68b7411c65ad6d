#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/claude/ClaudeRequest.h"
#include "core/common/JSONValue.h"
#include "core/project/Project.h"
#include "core/project/SitePlatform.h"
#include "core/rebuild/RebuildSchemas.h"

/// The request builders of the rebuild: pure functions from captured data to requests.
/// The answer parsers of the same namespace are declared in core/RebuildSchemas.h.
namespace mossferry::Rebuilder {

/// Original asset address (absolute string) → site-relative local path.
using AssetMap = std::map<std::string, std::string>;
/// JPEG tiles of one page, top to bottom, as `ProjectStore::screenshots` returns them.
using Screenshots = std::vector<std::string>;

/// Appended to a page content block when the capture was cut at the reduction limit.
inline constexpr std::string_view truncationSentence =
    "\n(The page content above was truncated because the page is very long.)";

/// The system blocks of every page and revision call: the page prompt, then the design block
/// carrying the only cache marker of any request.
JSONValue::Array pageSystem(const DesignSystem& design);

/// The call that designs the shared look from the home page.
ClaudeRequest designRequest(const PageCapture& home, const Screenshots& screenshots,
                            std::string_view siteName, SitePlatform platform,
                            const std::vector<PageCapture>& pages, const AssetMap& assetMap);

/// The call that rebuilds one page with the shared design.
ClaudeRequest pageRequest(const PageCapture& page, const Screenshots& screenshots,
                          const DesignSystem& design, const std::vector<PageCapture>& pages,
                          const AssetMap& assetMap);

/// The call that revises one rebuilt page on the site owner's `instruction`.
ClaudeRequest tweakRequest(const PageCapture& page, const BuiltPage& built,
                           std::string_view instruction, const Screenshots& screenshots,
                           const DesignSystem& design, const std::vector<PageCapture>& pages,
                           const AssetMap& assetMap);

/// A rebuilt page with the capture's own title and description, where it had them: search
/// engines and bookmarks know the page by them. Applied to every page call's answer.
BuiltPage keepingOriginalHead(BuiltPage page, const PageCapture& capture);
/// A revised page whose answer left its title or description empty keeps the current one;
/// a revision changes them only when its answer does (the owner asked for it).
BuiltPage keepingCurrentHead(BuiltPage revised, const BuiltPage& current);

// The shared pieces of the user texts.

/// "- path  (title)  was url" per page, joined with "\n"; empty for no pages.
std::string pageList(const std::vector<PageCapture>& pages);
/// "- original → local" per asset of `page` found in `assetMap` directly or through its
/// full-resolution address; "(none)" when no asset was found.
std::string assetLines(const PageCapture& page, const AssetMap& assetMap);
/// "Form N: field; field…" per form; "(none)" for a page without forms.
std::string formLines(const PageCapture& page);
/// "- text: href" per navigation item; empty when there are none.
std::string navigationLines(const PageCapture& page);
/// The page's reduced HTML wrapped in <page_content>, plus the truncation sentence when cut.
std::string pageContentBlock(const PageCapture& page);

}  // namespace mossferry::Rebuilder
