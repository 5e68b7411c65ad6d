#include "core/capture/RobotsRules.h"

#include <string>

#include "core/common/Text.h"

namespace mossferry::RobotsRules {

namespace {

struct Line {
    std::string field;  ///< lower case
    std::string value;
};

/// "Field: value", without its comment; absent fields come back empty.
Line parse(std::string_view line) {
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    return {Text::lowercased(Text::trimmed(line.substr(0, colon))), std::string(Text::trimmed(line.substr(colon + 1)))};
}

/// The rules of the groups for every agent ("*"), as they are read.
struct AnyAgent {
    bool inGroup = false;       ///< the current group names "*"
    bool readingAgents = false;  ///< agent lines are still coming: they belong to one group
    bool disallowsRoot = false;
    bool allowsSomething = false;

    void take(const Line& line) {
        if (line.field == "user-agent") {
            if (!readingAgents) inGroup = false;
            readingAgents = true;
            if (line.value == "*") inGroup = true;
            return;
        }
        if (line.field != "allow" && line.field != "disallow") return;
        readingAgents = false;
        if (!inGroup) return;
        if (line.field == "disallow" && (line.value == "/" || line.value == "/*")) disallowsRoot = true;
        if (line.field == "allow" && !line.value.empty()) allowsSomething = true;
    }
};

}  // namespace

bool disallowsEverything(std::string_view text) {
    text = text.substr(0, maxBytes);
    AnyAgent rules;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        rules.take(parse(text.substr(start, end - start)));
        start = end + 1;
    }
    return rules.disallowsRoot && !rules.allowsSomething;
}

}  // namespace mossferry::RobotsRules
