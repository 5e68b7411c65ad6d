/*
 * Assembles one JavaScript expression of the form "(function)({...})". The builder table is folded
 * into a JSON object, which is passed as the function's argument, so a new table row reaches the
 * script without a change to its text.
 */
#include "core/capture/ReductionScript.h"

#include <string_view>

#include "core/common/JSONValue.h"
#include "core/common/Templates.h"
#include "core/project/SiteBuilder.h"

namespace mossferry::ReductionScript {

namespace {

/// Every builder's selectors of one section, joined into one selector list.
std::string joined(std::string BuilderSelectors::*section) {
    // Builders without a selector for the section are skipped, because an empty item between
    // commas would make the whole CSS selector list invalid: ".a", "" and ".b" give ".a, .b".
    std::string list;
    for (const auto& builder : SiteBuilders::all()) {
        const std::string& selectors = builder.selectors.*section;
        if (selectors.empty()) continue;
        if (!list.empty()) list += ", ";
        list += selectors;
    }
    return list;
}

/// Every builder's records of an image's size, in the table's order.
JSONValue imageSizes() {
    JSONValue::Array records;
    for (const auto& builder : SiteBuilders::all())
        for (const auto& record : builder.imageSizes)
            records.push_back(JSONValue::object({{"attribute", record.attribute}, {"key", record.jsonKey}}));
    return JSONValue::array(std::move(records));
}

std::string built() {
    const JSONValue builders = JSONValue::object({
        {"blog", joined(&BuilderSelectors::blog)},
        {"store", joined(&BuilderSelectors::store)},
        {"members", joined(&BuilderSelectors::members)},
        {"gallery", joined(&BuilderSelectors::gallery)},
        {"sizes", imageSizes()},
    });
    return "(" + std::string(Templates::reduceDOMJS) + ")(" + builders.encoded() + ")";
}

}  // namespace

const std::string& expression() {
    // A local static is initialised once even when several threads call first, and the returned
    // reference stays valid afterwards.
    static const std::string text = built();
    return text;
}

}  // namespace mossferry::ReductionScript
