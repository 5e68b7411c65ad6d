#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Error.h"
#include "core/common/JSONValue.h"
#include "core/net/URL.h"

namespace mossferry {

/// A document that is valid JSON but not of the shape its reader expects. `path` names the
/// key (e.g. "captures[2].flags[0]", `builtPages["/about"].title`; "document" for the whole),
/// `reason` what is wrong with it, including the offending value; the description is
/// "path: reason".
class DecodingError : public JSONError {
public:
    DecodingError(std::string path, std::string reason)
        : JSONError(path + ": " + reason), path(std::move(path)), reason(std::move(reason)) {}
    std::string path;
    std::string reason;
};

/// Typed reads of a JSON document that say where a value of the wrong shape sits.
namespace JSONReader {

/// Where a value sits in the document. Kept as a chain of stack frames so that the text of
/// the path is only built when something fails.
struct Location {
    const Location* parent = nullptr;
    std::string_view key;     ///< member name or map key, when `index` < 0
    std::int64_t index = -1;  ///< array element
    bool isMapKey = false;    ///< written as ["key"] rather than .key

    std::string text() const;
};

/// A value and where it sits; the root's location is empty.
struct Node {
    const JSONValue& value;
    Location where;
};

/// Throws `DecodingError` for the value at `where`.
[[noreturn]] void fail(const Location& where, std::string reason);
/// A string for an error message, quoted; long texts (a whole page, say) are cut short.
std::string quoted(std::string_view text);
/// Throws "expected <expected>, found <the value>".
[[noreturn]] void failType(const Node& node, std::string_view expected);

const JSONValue::Object& asObject(const Node& node);
const JSONValue::Array& asArray(const Node& node);
const std::string& asStringRef(const Node& node);
std::string asString(const Node& node);
bool asBool(const Node& node);
std::int64_t asInteger(const Node& node);
double asNumber(const Node& node);
/// An absolute URL, written as its text.
URL asURL(const Node& node);

/// A required member of an object.
Node member(const Node& parent, std::string_view key);
/// A member that may be missing; a JSON null counts as missing too.
std::optional<Node> optionalMember(const Node& parent, std::string_view key);

/// Every element of an array, decoded by `decodeElement(Node)`.
template <class Decode>
auto decodeList(const Node& node, Decode decodeElement) {
    const JSONValue::Array& array = asArray(node);
    std::vector<decltype(decodeElement(node))> items;
    items.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i)
        items.push_back(decodeElement(Node{array[i], Location{&node.where, {}, static_cast<std::int64_t>(i)}}));
    return items;
}

/// Every member of an object, its value decoded by `decodeValue(Node)`, by key.
template <class Decode>
auto decodeMap(const Node& node, Decode decodeValue) {
    std::map<std::string, decltype(decodeValue(node))> map;
    for (const auto& [key, value] : asObject(node))
        map.emplace_hint(map.end(), key, decodeValue(Node{value, Location{&node.where, key, -1, true}}));
    return map;
}

}  // namespace JSONReader

}  // namespace mossferry
