/*
 * Reads typed values out of a JSON document and, when one has the wrong shape, throws an error
 * that names its place and what was found. Each typed read asks the value for one kind and hands a
 * mismatch to failType, which ends in fail. A child node's location points at its parent's, so the
 * parent node must outlive the child.
 */
#include "core/project/JSONReader.h"

namespace mossferry::JSONReader {

// Builds the parent's text first and then adds its own piece: "pages", index 2 and "title" give
// "pages[2].title". Index 0 is an element too; only a negative index means a key.
std::string Location::text() const {
    std::string prefix = parent ? parent->text() : std::string();
    if (index >= 0) return prefix + "[" + std::to_string(index) + "]";
    // Encoding the map key as a JSON string keeps dots, brackets and quotes inside it apart from
    // the path's own.
    if (isMapKey) return prefix + "[" + JSONValue(key).encoded() + "]";
    return prefix.empty() ? std::string(key) : prefix + "." + std::string(key);
}

void fail(const Location& where, std::string reason) {
    std::string path = where.text();
    throw DecodingError(path.empty() ? "document" : std::move(path), std::move(reason));
}

std::string quoted(std::string_view text) {
    constexpr std::size_t limit = 60;
    if (text.size() <= limit) return JSONValue(text).encoded();
    // When byte 60 continues a character, the cut moves back to where that character starts: one
    // taking bytes 59 to 61 is left out whole and the cut is 59. Half a character would make the
    // message invalid UTF-8.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // UTF-8
    return JSONValue(std::string(text.substr(0, cut)) + "…").encoded();
}

namespace {

std::string describe(const JSONValue& value) {
    switch (value.kind()) {
    case JSONValue::Kind::string: return quoted(*value.string());
    case JSONValue::Kind::array: return "an array";
    case JSONValue::Kind::object: return "an object";
    default: return value.encoded();
    }
}

}  // namespace

void failType(const Node& node, std::string_view expected) {
    fail(node.where, "expected " + std::string(expected) + ", found " + describe(node.value));
}

const JSONValue::Object& asObject(const Node& node) {
    if (const JSONValue::Object* object = node.value.object()) return *object;
    failType(node, "an object");
}

const JSONValue::Array& asArray(const Node& node) {
    if (const JSONValue::Array* array = node.value.array()) return *array;
    failType(node, "an array");
}

const std::string& asStringRef(const Node& node) {
    if (const std::string* text = node.value.string()) return *text;
    failType(node, "a string");
}

std::string asString(const Node& node) { return asStringRef(node); }

bool asBool(const Node& node) {
    if (auto flag = node.value.boolean()) return *flag;
    failType(node, "a boolean");
}

std::int64_t asInteger(const Node& node) {
    if (auto number = node.value.integer()) return *number;
    failType(node, "an integer");
}

double asNumber(const Node& node) {
    if (auto number = node.value.number()) return *number;
    failType(node, "a number");
}

URL asURL(const Node& node) {
    const std::string& text = asStringRef(node);
    if (auto url = URL::parse(text)) return std::move(*url);
    fail(node.where, "not a valid URL " + quoted(text));
}

Node member(const Node& parent, std::string_view key) {
    const JSONValue::Object& object = asObject(parent);
    // The location includes the key before the lookup, so the error names the missing member and
    // not the object around it.
    Location where{&parent.where, key};
    auto found = object.find(key);
    if (found == object.end()) fail(where, "missing key");
    return {found->second, where};
}

std::optional<Node> optionalMember(const Node& parent, std::string_view key) {
    // Only the member may be absent; a parent that is not an object still throws.
    const JSONValue::Object& object = asObject(parent);
    auto found = object.find(key);
    if (found == object.end() || found->second.isNull()) return std::nullopt;
    return Node{found->second, Location{&parent.where, key}};
}

}  // namespace mossferry::JSONReader
