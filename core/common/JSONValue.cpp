/*
 * Turns JSON text into JSONValue trees and back, and answers typed lookups on them. Reading runs
 * simdjson over the text, then recurses through fromElement, which copies every string and number
 * out of the decoder's buffers into values that own their data. Writing goes the other way: a
 * Writer walks the tree by kind and appends to a single string. The accessors never throw on a
 * wrong case but return an empty optional, a null pointer or a shared null value. Lookups and
 * hashing are built on those accessors.
 */
#include "core/common/JSONValue.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>

#include <simdjson.h>

#include "core/common/Error.h"

namespace mossferry {

namespace {

// Reading

JSONValue fromElement(simdjson::dom::element element);

JSONValue fromArray(simdjson::dom::array array) {
    JSONValue::Array elements;
    // The decoder's count saturates for very large arrays, so it serves only as a reservation hint
    // and the loop decides the real length.
    elements.reserve(array.size());
    for (simdjson::dom::element child : array) elements.push_back(fromElement(child));
    return JSONValue(std::move(elements));
}

JSONValue fromObject(simdjson::dom::object object) {
    JSONValue::Object members;
    // Duplicate keys: the last occurrence wins.
    for (auto field : object) members.insert_or_assign(std::string(field.key), fromElement(field.value));
    return JSONValue(std::move(members));
}

// Each value_unsafe() relies on the case label having just confirmed the type; a new case must
// keep that pairing. Arrays and objects call back into this function, so the recursion is as deep
// as the document's nesting.
JSONValue fromElement(simdjson::dom::element element) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
    case Type::NULL_VALUE: return JSONValue(nullptr);
    case Type::BOOL: return JSONValue(element.get_bool().value_unsafe());
    case Type::INT64: return JSONValue(static_cast<long long>(element.get_int64().value_unsafe()));
    // simdjson reports UINT64 only for integers above the signed range, which the integer case
    // can't hold. They become the nearest double: 18446744073709551615 turns into 2^64.
    case Type::UINT64: return JSONValue(static_cast<double>(element.get_uint64().value_unsafe()));
    case Type::DOUBLE: return JSONValue(element.get_double().value_unsafe());
    case Type::STRING: return JSONValue(element.get_string().value_unsafe());
    case Type::ARRAY: return fromArray(element.get_array().value_unsafe());
    case Type::OBJECT: return fromObject(element.get_object().value_unsafe());
    }
    throw JSONError("Unknown JSON element type");
}

// Writing

/// Which bytes a JSON string cannot hold literally: '"', '\\' and the control characters.
constexpr std::array<bool, 256> makeEscapeTable(bool slash) {
    // Indexed by the byte as unsigned. Entries from 0x80 up stay false, so multi-byte UTF-8
    // sequences pass through unchanged.
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    table['/'] = slash;
    return table;
}
constexpr auto plainEscapes = makeEscapeTable(false);
constexpr auto slashEscapes = makeEscapeTable(true);

void writeEscape(std::string& out, unsigned char c) {
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '/': out += "\\/"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    default: {
        constexpr char hex[] = "0123456789abcdef";
        const char text[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        // The array has no terminating zero, so the length must be passed.
        out.append(text, sizeof text);
    }
    }
}

// Appends to a string owned by the caller, which must outlive the writer. The escape table is held
// by reference to one of the two constants above, so no table is copied per call.
class Writer {
public:
    Writer(std::string& out, JSONValue::WriteOptions options)
        : out_(out), options_(options), escapes_(options.escapeSlash ? slashEscapes : plainEscapes) {}

    // Dispatches on kind() rather than probing the accessors, because integer() and number() each
    // answer for both number cases. Here `depth` is the nesting level of the value itself; its
    // children are written at depth + 1.
    void write(const JSONValue& value, int depth) {
        switch (value.kind()) {
        case JSONValue::Kind::boolean: out_ += *value.boolean() ? "true" : "false"; return;
        case JSONValue::Kind::integer: writeInteger(*value.integer()); return;
        case JSONValue::Kind::number: writeDouble(*value.number()); return;
        case JSONValue::Kind::string: writeString(*value.string()); return;
        case JSONValue::Kind::array: writeArray(*value.array(), depth); return;
        case JSONValue::Kind::object: writeObject(*value.object(), depth); return;
        case JSONValue::Kind::null: out_ += "null"; return;
        }
    }

private:
    void writeInteger(std::int64_t i) {
        // The longest value, the minimum of 64 bits, takes 20 characters. to_chars writes no
        // terminating zero, hence the append up to result.ptr.
        char buffer[24];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, i);
        out_.append(buffer, result.ptr);
    }

    void writeDouble(double d) {
        // JSON has no spelling for NaN or the infinities.
        if (!std::isfinite(d)) {
            out_ += "null";
            return;
        }
        // "-0" would read back as the integer 0 and lose its sign.
        if (d == 0 && std::signbit(d)) {
            out_ += "-0.0";
            return;
        }
        // Without a precision, to_chars gives the shortest text that reads back as the same
        // double, at most 24 characters.
        char buffer[32];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
        out_.append(buffer, result.ptr);
    }

    void writeString(std::string_view s) {
        out_ += '"';
        // Copy runs of plain bytes in one append; only the rare escaped byte goes alone.
        std::size_t runStart = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (!escapes_[c]) continue;
            out_.append(s.data() + runStart, i - runStart);
            writeEscape(out_, c);
            // For a"b the quote at index 1 flushes "a", is escaped, and moves the run start to 2,
            // so the append after the loop adds "b".
            runStart = i + 1;
        }
        out_.append(s.data() + runStart, s.size() - runStart);
        out_ += '"';
    }

    // Pretty output of [1,2] puts each element on its own line, indented by two spaces, and the
    // closing bracket back at the array's own level.
    void writeArray(const JSONValue::Array& elements, int depth) {
        out_ += '[';
        bool first = true;
        for (const JSONValue& element : elements) {
            separate(first, depth + 1);
            write(element, depth + 1);
        }
        close(']', elements.empty(), depth);
    }

    void writeObject(const JSONValue::Object& members, int depth) {
        out_ += '{';
        bool first = true;
        // The map iterates in ascending key order, which makes the text the same however the
        // object was built.
        for (const auto& [key, member] : members) {
            separate(first, depth + 1);
            writeString(key);
            out_ += options_.pretty ? ": " : ":";
            write(member, depth + 1);
        }
        close('}', members.empty(), depth);
    }

    // Writes the comma before an element instead of after it, so there is no trailing one to
    // remove. It clears the caller's `first`.
    void separate(bool& first, int depth) {
        if (!first) out_ += ',';
        first = false;
        newline(depth);
    }

    void close(char bracket, bool empty, int depth) {
        // Skipped for an empty container, so pretty output still shows [] or {} on one line.
        if (!empty) newline(depth);
        out_ += bracket;
    }

    void newline(int depth) {
        if (!options_.pretty) return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }

    std::string& out_;
    JSONValue::WriteOptions options_;
    const std::array<bool, 256>& escapes_;
};

// Gives operator[] something with static lifetime to refer to; a reference to a local null would
// dangle.
const JSONValue& sharedNull() {
    static const JSONValue null;
    return null;
}

bool isNumberChar(char c) {
    // The cast matters: isdigit is undefined for negative char values, which non-ASCII bytes can
    // be.
    return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

/// The text with ".0" after every integer literal too long for 64 bits, so that the decoder
/// reads it as a double; empty when there is none.
std::string widenBigIntegers(std::string_view text) {
    std::string out;
    bool changed = false;
    std::size_t i = 0;
    // Each pass consumes one whole string, one run of number characters or one other byte. Strings
    // are taken whole so that digits inside them are never altered. The "e" of true also counts as
    // a run, but is copied unchanged.
    while (i < text.size()) {
        std::size_t end = i + 1;
        if (text[i] == '"') {
            // A whole string literal, escapes included.
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            // A backslash at the end or a missing closing quote can push `end` past the text; the
            // clamp keeps the copy below in range.
            end = std::min(end + 1, text.size());
        } else if (isNumberChar(text[i])) {
            while (end < text.size() && isNumberChar(text[end])) ++end;
            const std::string_view token = text.substr(i, end - i);
            const bool integer = token.find_first_of(".eE+") == std::string_view::npos;
            const auto digits = std::count_if(token.begin(), token.end(), [](char c) { return c != '-'; });
            // The largest unsigned 64-bit value has 20 digits. A 20-digit literal that would still
            // fit is widened as well, which yields the same double as the UINT64 case in
            // fromElement.
            if (integer && digits >= 20) {
                out.append(token).append(".0");
                changed = true;
                i = end;
                continue;
            }
        }
        out.append(text.substr(i, end - i));
        i = end;
    }
    return changed ? out : std::string();
}

// The returned element points into `parser`, so it is valid only until that parser is used again
// or destroyed.
simdjson::dom::element parseElement(simdjson::dom::parser& parser, std::string_view bytes) {
    simdjson::dom::element root;
    auto error = parser.parse(bytes.data(), bytes.size()).get(root);
    // The decoder rejects integers beyond 64 bits; such numbers are doubles to us.
    if (error == simdjson::NUMBER_ERROR) {
        // Scanning happens only after a failure, so ordinary documents don't pay for it. The
        // widened text may die with this block, since the decoder keeps its own copy of strings
        // and numbers. An empty result leaves the first error in place.
        const std::string widened = widenBigIntegers(bytes);
        if (!widened.empty()) error = parser.parse(widened).get(root);
    }
    if (error) throw JSONError(std::string("Invalid JSON: ") + simdjson::error_message(error));
    return root;
}

}  // namespace

JSONValue JSONValue::parse(std::string_view bytes) {
    // One parser per thread keeps its buffers between documents.
    thread_local simdjson::dom::parser parser;
    // The tree is copied out completely before returning, so a later parse on this thread can
    // reuse the buffers without touching earlier results.
    return fromElement(parseElement(parser, bytes));
}

std::string JSONValue::encoded(WriteOptions options) const {
    std::string out;
    Writer(out, options).write(*this, 0);
    return out;
}

std::optional<bool> JSONValue::boolean() const {
    if (const bool* b = std::get_if<bool>(&value_)) return *b;
    return std::nullopt;
}

std::optional<std::int64_t> JSONValue::integer() const {
    if (const auto* i = std::get_if<std::int64_t>(&value_)) return *i;
    if (const double* d = std::get_if<double>(&value_)) {
        // 2^63 is exact as a double; every double in [-2^63, 2^63) truncates into range.
        constexpr double limit = 9223372036854775808.0;
        // The check must precede the cast, which is undefined for values out of range. -2^63
        // itself is allowed, 2^63 is not.
        if (std::isfinite(*d) && *d >= -limit && *d < limit) return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

std::optional<double> JSONValue::number() const {
    // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
    if (const auto* i = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*i);
    if (const double* d = std::get_if<double>(&value_)) return *d;
    return std::nullopt;
}

// The pointers from this and the next two accessors lead into this value and must not outlive it.
const std::string* JSONValue::string() const { return std::get_if<std::string>(&value_); }

const JSONValue::Array* JSONValue::array() const { return std::get_if<Array>(&value_); }

const JSONValue::Object* JSONValue::object() const { return std::get_if<Object>(&value_); }

const JSONValue* JSONValue::find(std::string_view key) const {
    const Object* members = object();
    if (!members) return nullptr;
    // The map's transparent comparator accepts the view directly, without building a temporary
    // string.
    auto it = members->find(key);
    return it == members->end() ? nullptr : &it->second;
}

const JSONValue* JSONValue::at(std::int64_t index) const {
    const Array* elements = array();
    if (!elements || index < 0 || static_cast<std::uint64_t>(index) >= elements->size()) return nullptr;
    return &(*elements)[static_cast<std::size_t>(index)];
}

// A member that is null and one that is absent look alike here; find() tells them apart.
const JSONValue& JSONValue::operator[](std::string_view key) const {
    const JSONValue* member = find(key);
    return member ? *member : sharedNull();
}

const JSONValue& JSONValue::operator[](std::int64_t index) const {
    const JSONValue* element = at(index);
    return element ? *element : sharedNull();
}

std::size_t JSONValue::hash() const {
    // Starting from the case index separates values with similar payloads, such as true and 1, or
    // an empty array (4) and an empty object (5).
    std::size_t seed = value_.index();
    // Each step depends on the seed so far, so [1,2] and [2,1] are combined differently.
    auto combine = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    switch (kind()) {
    case Kind::boolean: combine(std::hash<bool>{}(*boolean())); break;
    case Kind::integer: combine(std::hash<std::int64_t>{}(*integer())); break;
    case Kind::number: combine(std::hash<double>{}(*number())); break;
    case Kind::string: combine(std::hash<std::string>{}(*string())); break;
    case Kind::array:
        for (const JSONValue& element : *array()) combine(element.hash());
        break;
    case Kind::object:
        // Equal objects iterate in the same key order, so insertion order can't influence the
        // hash.
        for (const auto& [key, member] : *object()) {
            combine(std::hash<std::string>{}(key));
            combine(member.hash());
        }
        break;
    case Kind::null: break;
    }
    return seed;
}

}  // namespace mossferry
