#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/JSONValue.h"
#include "core/project/Project.h"

namespace mossferry {

/// What the in-page reduction script reports about one page.
struct ReducedDOM {
    std::string title;
    std::string description;
    std::string html;
    bool truncated = false;
    std::vector<std::string> links;
    std::vector<std::string> assets;
    std::vector<CapturedForm> forms;
    std::vector<std::string> flags;
    std::vector<NavItem> nav;
    std::string lang;
    double docHeight = 0;
    /// The head data ("head"); the one optional key, absent in older script output.
    std::optional<PageHead> head;

    /// All keys but "head" are required; a missing key or a wrong type throws `DecodingError`.
    static ReducedDOM decode(const JSONValue& json);
    bool operator==(const ReducedDOM&) const = default;
};

/// The persisted capture of a reduced page found at `url` during a crawl under `basePath`.
PageCapture pageCapture(const ReducedDOM& dom, const URL& url, std::string_view basePath,
                        std::vector<std::string> screenshotFiles);

}  // namespace mossferry
