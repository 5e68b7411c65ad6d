/*
 * Pins down how JSONValue turns text into typed values and back. Text goes in through parse, which
 * fixes the case of each scalar; accessors, lookups, equality and hashing then read the value, and
 * encoded() writes it out again. Several tests close the loop by parsing that output and comparing
 * it with the original, so a change on either side shows up here. The tests share no state and can
 * run in any order. The case matters throughout: integer 1 and double 1.0 are different values.
 */
#include "core/common/JSONValue.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <gtest/gtest.h>

#include "core/common/Error.h"

namespace mossferry {
namespace {

using Kind = JSONValue::Kind;

TEST(JSONValueEncode, SortsMembersKeepsSolidusAndAddsNoWhitespace) {
    const JSONValue value = JSONValue::parse(R"( { "b" : 1 , "a" : [ true , null , 2.5 , "v1/messages" ] } )");
    // The input lists b before a, so the expected text shows that members are sorted while array
    // elements keep their order. The solidus stays bare unless escapeSlash is set.
    EXPECT_EQ(value.encoded(), R"({"a":[true,null,2.5,"v1/messages"],"b":1})");
}

TEST(JSONValueEncode, SortsKeysByteWiseAtEveryLevel) {
    const JSONValue value = JSONValue::object({
        {"z", JSONValue::object({{"b", 1}, {"B", 2}, {"a", 3}})},
        {"\xC3\xA9", 1},  // é sorts after every ASCII key
        {"A", JSONValue::array({})},
        {"", JSONValue::object({})},
    });
    // Keys compare as unsigned bytes: "" first, then "A" (0x41), "z" (0x7A) and 0xC3. Compared as
    // signed char, 0xC3 would be negative and the é key would land ahead of "A". The inner object
    // follows the same rule, so "B" (0x42) precedes "a" (0x61).
    EXPECT_EQ(value.encoded(), "{\"\":{},\"A\":[],\"z\":{\"B\":2,\"a\":3,\"b\":1},\"\xC3\xA9\":1}");
}

TEST(JSONValueParse, DecidesTheCaseOfEachScalar) {
    struct Case {
        const char* text;
        JSONValue expected;
    };
    // A fraction or exponent makes a double, and plain digits make an integer as long as they fit
    // 64 signed bits. 9223372036854775807 is the last integer; one more is 2^63 and becomes a
    // double. "-0" has no fraction, so it is the integer 0 and loses its sign.
    const Case cases[] = {
        {"1", JSONValue(1)},
        {"-0", JSONValue(0)},
        {"1.5", JSONValue(1.5)},
        {"-2.5e-3", JSONValue(-0.0025)},
        {"true", JSONValue(true)},
        {"false", JSONValue(false)},
        {"null", JSONValue(nullptr)},
        {R"("3")", JSONValue("3")},
        {"9223372036854775807", JSONValue(std::numeric_limits<long long>::max())},
        {"-9223372036854775808", JSONValue(std::numeric_limits<long long>::min())},
        // Beyond the signed range the number can only be a double.
        {"9223372036854775808", JSONValue(9223372036854775808.0)},
        {"18446744073709551615", JSONValue(18446744073709551615.0)},
        {"123456789012345678901234567890", JSONValue(1.2345678901234568e29)},
    };
    for (const auto& [text, expected] : cases) {
        const JSONValue parsed = JSONValue::parse(text);
        EXPECT_EQ(parsed.kind(), expected.kind()) << text;
        EXPECT_EQ(parsed, expected) << text;
    }
}

TEST(JSONValueParse, ReadsIntegersBeyond64BitsAsDoublesWherever) {
    // Only the 30-digit element leaves the integer range; the 19-digit one beside it must keep
    // every digit as an integer. The last element is a string that opens with an escaped quote:
    // code that took \" for the end of the string would treat the digits after it as a number.
    const JSONValue value = JSONValue::parse(
        R"({"s":"123456789012345678901234567890","n":[-123456789012345678901234567890,-1234567890123456789,)"
        R"(1.12345678901234567890123,1e20,"\"99999999999999999999999"]})");
    EXPECT_EQ(value, JSONValue::object({
                         {"s", "123456789012345678901234567890"},
                         {"n", JSONValue::array({-1.2345678901234568e29, -1234567890123456789LL,
                                                 1.1234567890123457, 1e20, "\"99999999999999999999999"})},
                     }));
    // An integer too big for 64 bits must not hide a syntax error later in the same text: 01 has a
    // leading zero and still has to throw.
    EXPECT_THROW(JSONValue::parse("[123456789012345678901234567890, 01]"), JSONError);
}

TEST(JSONValueParse, KeepsTheLastOfDuplicateKeys) {
    EXPECT_EQ(JSONValue::parse(R"({"a":1,"b":2,"a":3})"), JSONValue::object({{"a", 3}, {"b", 2}}));
}

TEST(JSONValueParse, RejectsTextThatIsNotOneCompleteJSONValue) {
    // The less obvious entries are "\xFF", which is not valid UTF-8, and 1e400, which is correct
    // JSON grammar but exceeds the largest double, about 1.8e308. Blank text is an error too, not
    // null.
    const char* const texts[] = {"", "   ", "{", "[1,]", "1 2", R"({"a"})", "nul", "'a'", "\"\xFF\"", "01", "[1e400]"};
    for (const char* text : texts) {
        try {
            JSONValue::parse(text);
            ADD_FAILURE() << "parsed: " << text;
        } catch (const JSONError& error) {
            // The description must be longer than the bare prefix, so an error that gives no
            // detail fails.
            EXPECT_GT(error.description().size(), std::string("Invalid JSON: ").size()) << text;
        }
    }
}

TEST(JSONValueAccess, IntegerAcceptsBothNumberCasesTruncatingTowardZero) {
    struct Case {
        JSONValue value;
        std::optional<std::int64_t> expected;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    // The bounds are uneven because a double can hold -2^63 and 2^63 exactly, but only -2^63 fits
    // in int64. The range has to be tested before the cast, since converting a NaN or out-of-range
    // double to an integer is undefined behaviour. In the last row the literal 2^53 + 1 has no
    // double of its own and is already 9007199254740992 before integer() sees it.
    const Case cases[] = {
        {JSONValue(7), 7},
        {JSONValue(2.9), 2},
        {JSONValue(-2.9), -2},
        {JSONValue(-0.5), 0},
        {JSONValue("3"), std::nullopt},
        {JSONValue(true), std::nullopt},
        {JSONValue(nullptr), std::nullopt},
        {JSONValue(std::nan("")), std::nullopt},
        {JSONValue(infinity), std::nullopt},
        {JSONValue(-infinity), std::nullopt},
        {JSONValue(9223372036854775808.0), std::nullopt},
        {JSONValue(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min()},
        {JSONValue(-1e19), std::nullopt},
        {JSONValue(9007199254740993.0), 9007199254740992},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(value.integer(), expected) << value.encoded();
}

TEST(JSONValueAccess, EachAccessorAnswersOnlyForItsOwnCase) {
    const JSONValue text("x");
    const JSONValue flag(true);
    const JSONValue list = JSONValue::array({1});
    const JSONValue map = JSONValue::object({{"k", 1}});
    EXPECT_EQ(flag.boolean(), true);
    EXPECT_EQ(JSONValue(1).boolean(), std::nullopt);
    EXPECT_EQ(text.boolean(), std::nullopt);
    // Must be an ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(text.string(), nullptr);
    EXPECT_EQ(*text.string(), "x");
    EXPECT_EQ(list.string(), nullptr);
    EXPECT_EQ(map.array(), nullptr);
    EXPECT_EQ(list.object(), nullptr);
    // The exception to the test's name: number() also answers for an integer, widening 1 to 1.0.
    EXPECT_EQ(JSONValue(1).number(), 1.0);
    EXPECT_EQ(text.number(), std::nullopt);
}

TEST(JSONValueAccess, LookupsOnTheWrongCaseOrOutOfRangeAreAbsent) {
    const JSONValue value = JSONValue::parse(R"({"list":[10,20,30],"error":{"message":"boom"}})");
    const JSONValue& list = value["list"];
    EXPECT_EQ(list[std::int64_t{0}].integer(), 10);
    EXPECT_EQ(list[2].integer(), 30);
    EXPECT_EQ(list.at(-1), nullptr);
    EXPECT_EQ(list.at(3), nullptr);
    EXPECT_EQ(list.find("0"), nullptr);  // member lookup on an array
    EXPECT_EQ(value.at(0), nullptr);     // element lookup on an object
    EXPECT_EQ(value.find("List"), nullptr);
    EXPECT_EQ(*value["error"]["message"].string(), "boom");
    // A failed operator[] yields a null value, so lookups can be chained without a check at each
    // step and the absence surfaces only at the final accessor. find and at report the same
    // absence as a null pointer.
    EXPECT_EQ(value["missing"]["message"].string(), nullptr);
    EXPECT_EQ(value["list"]["message"].string(), nullptr);
    EXPECT_EQ(value["error"]["message"][0].string(), nullptr);
    EXPECT_TRUE(value["list"][-1].isNull());
}

TEST(JSONValueEquality, ComparesCaseAndPayloadAndHashesAlike) {
    // No numeric coercion takes place: 1, 1.0, false and null differ by case even where their
    // payloads would convert to each other.
    EXPECT_NE(JSONValue(1), JSONValue(1.0));
    EXPECT_NE(JSONValue(0), JSONValue(false));
    EXPECT_NE(JSONValue(nullptr), JSONValue(0));
    EXPECT_NE(JSONValue::array({}), JSONValue::object({}));
    EXPECT_EQ(JSONValue::parse(R"({"a":[1,"x"]})"), JSONValue::object({{"a", JSONValue::array({1, "x"})}}));

    const JSONValue a = JSONValue::parse(R"({"x":[1,2.5,"s",null,true]})");
    const JSONValue b = JSONValue::parse(R"({ "x" : [1, 2.5, "s", null, true] })");
    EXPECT_EQ(std::hash<JSONValue>{}(a), std::hash<JSONValue>{}(b));
    // Five elements go in and four stay: a and b are equal and merge, while 1, 1.0 and "1" remain
    // separate. The merge needs equal hashes as well as equality.
    const std::unordered_set<JSONValue> set = {a, b, JSONValue(1), JSONValue(1.0), JSONValue("1")};
    EXPECT_EQ(set.size(), 4u);
}

TEST(JSONValueEncode, EscapesOnlyWhatJSONRequires) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Required escapes are the quote, the backslash and everything below 0x20, with short forms
    // where JSON has them. DEL, multi-byte UTF-8 and U+2028 pass through as they are. The explicit
    // length 3 keeps the leading zero byte, which would otherwise end the literal at once.
    const Case cases[] = {
        {"quote \" backslash \\", R"("quote \" backslash \\")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8", "\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8\""},
        {"</script> a/b", R"("</script> a/b")"},
        {"", R"("")"},
    };
    for (const auto& [text, expected] : cases) {
        const JSONValue value(text);
        EXPECT_EQ(value.encoded(), expected);
        EXPECT_EQ(JSONValue::parse(value.encoded()), value) << expected;
    }
}

TEST(JSONValueEncode, EscapeSlashAndPrettyOutputParseBackEqual) {
    const JSONValue value = JSONValue::parse(
        R"({"html":"<a href=\"/x/y\">a/b</a>","n":[1,-2.5,{"deep":{"k":null}},[]],"e":{},"t":"tab\tend"})");

    const std::string slashed = value.encoded({.escapeSlash = true});
    // The text between the tags becomes a\/b, so the bare form must be gone. Parsing drops the
    // added backslashes, which is why the value still compares equal.
    EXPECT_EQ(slashed.find("a/b"), std::string::npos);
    EXPECT_NE(slashed.find(R"(<\/a>)"), std::string::npos);
    EXPECT_EQ(JSONValue::parse(slashed), value);

    const std::string pretty = value.encoded({.pretty = true});
    // Sorting puts "e" first, at one level of two spaces, and an empty object stays on a single
    // line.
    EXPECT_NE(pretty.find("\n  \"e\": {},\n"), std::string::npos) << pretty;
    // Six spaces are three levels: the root object, the array "n" and the object inside it.
    EXPECT_NE(pretty.find("\n      \"deep\": {\n"), std::string::npos) << pretty;
    EXPECT_EQ(pretty.back(), '}');
    EXPECT_EQ(JSONValue::parse(pretty), value);

    const std::string compact = value.encoded();
    EXPECT_EQ(std::count(compact.begin(), compact.end(), ' '), 1) << "only the one inside the string";
    EXPECT_EQ(compact.find('\n'), std::string::npos);
}

TEST(JSONValueEncode, DoublesRoundTripAndNonFiniteBecomesNull) {
    // These include the smallest subnormal (5e-324) and the largest finite double, where too few
    // digits or a careless conversion would change the value.
    const double values[] = {0.1, 1.0 / 3, -1.5e-7, 1e300, 5e-324, 1.7976931348623157e308, 2.5, 9007199254740993.0};
    for (double d : values) {
        const std::string text = JSONValue(d).encoded();
        // number() answers for both numeric cases, so this checks the value and not which case the
        // text was read back as.
        EXPECT_EQ(JSONValue::parse(text).number(), d) << text;
    }
    EXPECT_EQ(JSONValue(0.1).encoded(), "0.1");
    // Found by fuzzing: "-0" read back as the integer 0.
    const auto negativeZero = JSONValue::parse(JSONValue(-0.0).encoded());
    ASSERT_TRUE(negativeZero.number().has_value());
    // -0.0 == 0.0 is true, so an equality check could not see a lost sign; signbit can. Since
    // parse reads "-0" as an integer, the encoder has to write negative zero in a form that reads
    // back as a double.
    EXPECT_TRUE(std::signbit(*negativeZero.number()));
    EXPECT_EQ(negativeZero.encoded(), JSONValue(-0.0).encoded());
    EXPECT_EQ(JSONValue(std::nan("")).encoded(), "null");
    EXPECT_EQ(JSONValue::array({std::numeric_limits<double>::infinity()}).encoded(), "[null]");
    EXPECT_EQ(JSONValue(std::numeric_limits<long long>::min()).encoded(), "-9223372036854775808");
}

TEST(JSONValueLiterals, IntegerLiteralsGiveIntAndFloatingOnesGiveDouble) {
    EXPECT_EQ(JSONValue(2).kind(), Kind::integer);
    EXPECT_EQ(JSONValue(2L).kind(), Kind::integer);
    EXPECT_EQ(JSONValue(2u).kind(), Kind::integer);
    EXPECT_EQ(JSONValue(2.0).kind(), Kind::number);
    EXPECT_EQ(JSONValue(false).kind(), Kind::boolean);
    EXPECT_EQ(JSONValue().kind(), Kind::null);
    EXPECT_EQ(JSONValue(std::string_view("s")).kind(), Kind::string);
    // The "x" in the array guards overload choice: a const char* converts to bool by a built-in
    // conversion, which would win over a std::string constructor and encode as true.
    EXPECT_EQ(JSONValue::object({{"a", 1}, {"b", JSONValue::array({true, nullptr, "x"})}}).encoded(),
              R"({"a":1,"b":[true,null,"x"]})");
}

TEST(JSONValueParse, HandlesDeepNestingAndRejectsExcessiveDepth) {
    const int depth = 500;
    const std::string nested = std::string(depth, '[') + "1" + std::string(depth, ']');
    const JSONValue value = JSONValue::parse(nested);
    EXPECT_EQ(value.encoded(), nested);
    const JSONValue* inner = &value;
    // Each step goes one array inward, so after 500 steps the pointer must rest on the 1.
    for (int i = 0; i < depth; ++i) inner = inner->at(0);
    EXPECT_EQ(inner->integer(), 1);

    // Brackets balance here, so depth alone is the reason to refuse. The limit may lie anywhere
    // from 500 to 4999 levels for this test to pass.
    const std::string tooDeep = std::string(5000, '[') + std::string(5000, ']');
    EXPECT_THROW(JSONValue::parse(tooDeep), JSONError);
}

TEST(JSONValueParse, RoundTripsALargeDocumentOfLongStrings) {
    // Page HTML as the revise requests carry it: long strings full of solidi and quotes.
    std::string html;
    while (html.size() < 60'000) html += "<p class=\"x\"><a href=\"/path/to/page\">caf\xC3\xA9</a></p>\n";
    JSONValue::Array pages;
    // The index is added to both the string and "n", so no two pages are equal and a swapped or
    // repeated page would break the comparison.
    for (int i = 0; i < 200; ++i) pages.push_back(JSONValue::object({{"html", html + std::to_string(i)}, {"n", i}}));
    const JSONValue document = JSONValue::object({{"pages", std::move(pages)}});

    const std::string compact = document.encoded();
    // 200 pages of at least 60,000 bytes each give the 12,000,000 floor.
    EXPECT_GT(compact.size(), 12'000'000u);
    EXPECT_EQ(JSONValue::parse(compact), document);
    EXPECT_EQ(JSONValue::parse(document.encoded({.escapeSlash = true})), document);
}

}  // namespace
}  // namespace mossferry
