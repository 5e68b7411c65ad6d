#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mossferry {

struct JSONWriteOptions {
    bool pretty = false;       ///< indented, one member per line
    bool escapeSlash = false;  ///< write "/" as "\/" inside strings
};

/// The one in-memory form of arbitrary JSON: an immutable value of seven cases.
/// An `int` never equals a `double`, even of the same numeric value.
class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue, std::less<>>;
    enum class Kind { boolean, integer, number, string, array, object, null };

    JSONValue() : value_(nullptr) {}
    JSONValue(std::nullptr_t) : value_(nullptr) {}
    JSONValue(bool b) : value_(b) {}
    JSONValue(int i) : value_(std::int64_t{i}) {}
    JSONValue(long i) : value_(std::int64_t{i}) {}
    JSONValue(long long i) : value_(std::int64_t{i}) {}
    JSONValue(unsigned i) : value_(std::int64_t{i}) {}
    JSONValue(unsigned long i) : value_(static_cast<std::int64_t>(i)) {}
    JSONValue(double d) : value_(d) {}
    JSONValue(const char* s) : value_(std::string(s)) {}
    JSONValue(std::string_view s) : value_(std::string(s)) {}
    JSONValue(std::string s) : value_(std::move(s)) {}
    JSONValue(Array a) : value_(std::move(a)) {}
    JSONValue(Object o) : value_(std::move(o)) {}

    /// Literal helpers: `JSONValue::object({{"a", 1}})`, `JSONValue::array({1, "x"})`.
    static JSONValue object(Object members) { return JSONValue(std::move(members)); }
    static JSONValue array(Array elements) { return JSONValue(std::move(elements)); }

    /// Parses one complete JSON text; throws `JSONError` (with the decoder's reason) otherwise.
    static JSONValue parse(std::string_view bytes);

    using WriteOptions = JSONWriteOptions;
    /// UTF-8 JSON text with object keys in ascending order at every level. By default compact
    /// with "/" unescaped, as every request body is written.
    std::string encoded(WriteOptions options = {}) const;

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool isNull() const { return kind() == Kind::null; }

    std::optional<bool> boolean() const;
    /// The payload of an `int`; a `double` truncated toward zero (absent when not finite or
    /// out of range); absent for every other case.
    std::optional<std::int64_t> integer() const;
    std::optional<double> number() const;  ///< either number case as a double
    const std::string* string() const;
    const Array* array() const;
    const Object* object() const;

    /// Member of an object; nullptr when this is not an object or has no such member.
    const JSONValue* find(std::string_view key) const;
    /// Element of an array; nullptr when this is not an array or `index` is out of range.
    const JSONValue* at(std::int64_t index) const;
    /// Chainable lookups: an absent step yields a shared null value, so
    /// `v["error"]["message"].string()` is nullptr as soon as any step is missing.
    const JSONValue& operator[](std::string_view key) const;
    const JSONValue& operator[](std::int64_t index) const;

    bool operator==(const JSONValue& other) const = default;
    /// Hash of case and payload, consistent with `==`.
    std::size_t hash() const;

private:
    // Index order is the order of `Kind`.
    std::variant<bool, std::int64_t, double, std::string, Array, Object, std::nullptr_t> value_;
};

}  // namespace mossferry

template <>
struct std::hash<mossferry::JSONValue> {
    std::size_t operator()(const mossferry::JSONValue& value) const { return value.hash(); }
};
