/*
 * Checks that a project survives the trip to JSON and back, and that a broken document fails with
 * the exact place and reason. goldenProject() and goldenDocument() are the same project, one built
 * in memory and one read from the fixture, so they must change together. edited() derives the
 * missing, null, unknown and broken variants from that document, while roundTrip() sends a project
 * through actual JSON text. The last tests cover date formatting and parsing on their own.
 */
#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <variant>

#include "core/project/ProjectJSON.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;
using std::chrono::year;

using test::url;

// The day must exist in its month: the conversion to sys_days carries an excess day over, so 29
// February 2023 would silently become 1 March. The sum is counted in nanoseconds before the cast,
// which with a 64-bit count reaches from about 1677 to 2262.
Date utc(int y, unsigned m, unsigned d, std::chrono::nanoseconds time = {}) {
    return std::chrono::time_point_cast<Date::duration>(
        sys_days{year{y} / static_cast<int>(m) / static_cast<int>(d)} + time);
}

/// The record written by hand in tests/fixtures/project-golden.json.
Project goldenProject() {
    // Fields not named here, such as pagesOverLimit or a capture's audit, keep their defaults, and
    // decoding the fixture has to give the same values. createdAt is a whole second because the
    // written form has no fraction.
    return {
        .id = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
        .sourceURL = url("https://example.com/"),
        .displayName = "example.com",
        .platform = SitePlatform::squarespace,
        .pagesProjectName = "example-com",
        .pageLimit = 50,
        .ownershipConfirmed = true,
        .contactTo = "owner@example.com",
        .contactFrom = "",
        .createdAt = utc(2026, 12, 17, 19h + 27min + 32s),
        .captures = {{
            .url = url("https://example.com/about-us"),
            .path = "/about",
            .originalPath = "/about-us",
            .title = "About \"us\"",
            .metaDescription = "Café & more",
            .reducedHTML = "<main><a href=\"/contact\">Contact</a></main>",
            .truncated = false,
            .assetURLs = {url("https://images.example.com/a.jpg")},
            .links = {url("https://example.com/contact")},
            .forms = {{.fields = {{"email", "email", "Email", true}}}},
            .flags = {FeatureFlag::form, FeatureFlag::gallery},
            .nav = {{"Home", "/"}},
            .lang = "en",
            .screenshotFiles = {"about-0.jpg"},
        }},
        .design = std::nullopt,
        .builtPages = {{"/about",
                        {"/about", "About", "Café & more", "<section class=\"about\">Hi</section>",
                         ".about{color:red}", "", "0123abcd"}}},
        .assetMap = {{"https://images.example.com/a.jpg", "assets/a.jpg"}},
        .failedAssets = {},
        .lastDeploymentURL = std::nullopt,
        .productionURL = url("https://example-com.pages.dev/"),
        .totalUsage = {1200, 340, 0, 55},
    };
}

// Reads the file anew on each call, so a test can change its copy freely. The fixture directory is
// a string literal from a macro, joined to the file name at compile time.
JSONValue goldenDocument() {
    return JSONValue::parse(test::readFile(MOSSFERRY_FIXTURES "/project-golden.json"));
}

/// One step into a document: a member name or an array index.
using Step = std::variant<std::string, int>;

/// A copy of `value` with the value at `path` replaced, or removed when `replacement` is empty.
JSONValue edited(const JSONValue& value, std::span<const Step> path,
                 std::optional<JSONValue> replacement) {
    // Ends the recursion, and also handles a path that was empty from the start, which replaces
    // the whole document. It must come before subspan(1), which needs at least one step.
    if (path.empty()) return replacement.value_or(JSONValue());
    const auto rest = path.subspan(1);
    // The kind of each step must match the value it enters, a name for an object and an index for
    // an array, because the pointers from object() and array() are dereferenced unchecked.
    if (const auto* key = std::get_if<std::string>(&path[0])) {
        JSONValue::Object object = *value.object();
        // Removal happens in the parent, since a value cannot take itself out. At any other step
        // the child is edited and stored back, so a last step with a new name, such as
        // "futureField", adds the key.
        if (rest.empty() && !replacement)
            object.erase(*key);
        else
            object[*key] = edited(value[*key], rest, std::move(replacement));
        return JSONValue(std::move(object));
    }
    JSONValue::Array array = *value.array();
    // The element must already exist, as the array is never extended here.
    const int index = std::get<int>(path[0]);
    array[index] = edited(array[index], rest, std::move(replacement));
    return JSONValue(std::move(array));
}

// Lets tests write a path as a braced list such as {"captures", 0, "extra"}; the vector owns the
// steps while the span overload only views them.
JSONValue edited(const JSONValue& value, std::vector<Step> path, std::optional<JSONValue> replacement) {
    // The explicit span selects the other overload. Passing the vector itself would match this
    // function again and recurse without end.
    return edited(value, std::span<const Step>(path), std::move(replacement));
}

// Goes through text rather than handing the encoded value straight to the decoder, so string
// escapes and number formatting are tested too.
JSONValue roundTrip(const Project& project) {
    return JSONValue::parse(
        ProjectJSON::encode(project).encoded({.pretty = true, .escapeSlash = true}));
}

TEST(ProjectJSONTest, DecodesTheHandWrittenDocument) {
    EXPECT_EQ(ProjectJSON::decode(goldenDocument()), goldenProject());
}

TEST(ProjectJSONTest, RoundTripsAFullProject) {
    Project project = goldenProject();
    project.platform = SitePlatform::wix;
    // The largest 64-bit integer, 9223372036854775807, is far above 2^53, so a detour through a
    // double would change it.
    project.pageLimit = std::numeric_limits<std::int64_t>::max();
    project.createdAt = utc(1999, 1, 2, 3h);
    project.design = DesignSystem{"body{}", "<header/>", "<footer/>", "", "notes\n\t\"x\""};
    project.lastDeploymentURL = url("https://abc123.example-com.pages.dev/");
    project.failedAssets = {url("https://images.example.com/gone.png?w=100")};
    // Copies the plain capture so that the first one stays as it was, and the optional fields set
    // below are tested both present and absent.
    project.captures.push_back(project.captures[0]);
    // The path mixes non-ASCII letters with a control character, which JSON allows in a string
    // only as an escape.
    project.captures[1].path = "/ünïcode-\x01";
    project.captures[1].truncated = true;
    project.captures[1].flags = {FeatureFlag::blog, FeatureFlag::store, FeatureFlag::members,
                                 FeatureFlag::video, FeatureFlag::embed};
    project.totalUsage = {std::numeric_limits<std::int64_t>::max(), 0, -1, 7};
    project.pagesOverLimit = 37;
    project.captures[1].transferBytes = 1'234'567;
    // Zero is a recorded count and must not come back as absent.
    project.captures[1].requestCount = 0;
    project.captures[1].head = PageHead{
        .canonical = "https://example.com/about",
        .meta = {{"og:title", "About \"us\""}, {"twitter:card", "summary"}},
        .jsonLD = {R"({"@type":"Bakery","name":"</script>"})"},
        .jsonLDDropped = 2,
        .icons = {{"apple-touch-icon", "https://example.com/t.png", "180x180", "image/png"}},
        .alternates = {{"de", "https://example.com/de/about"}},
        .feeds = {{"application/rss+xml", "News", "https://example.com/feed"}},
    };
    project.captures.push_back(project.captures[0]);
    project.captures[2].head = PageHead{};  // recorded, with nothing in it: not the same as absent
    // 4'000'000'000 does not fit a signed 32-bit integer. The fractions 1234.5 and 0.125 are exact
    // in binary, so the strict comparison at the end does not hinge on rounding.
    LoadMeasurement measured{
        .costs = {{"document", {12'345, 1}}, {"image", {4'000'000'000, 17}}},
        .lcpMilliseconds = 1234.5,
        .fcpMilliseconds = std::nullopt,
        .cumulativeLayoutShift = 0.125,
        .failedRequests = {"https://example.com/gone.css (HTTP 404)"},
        .redirects = {"https://example.com/a -> https://example.com/b"},
        .outsideRequests = {"https://fonts.example/f.woff2"},
        .findings = {{"label", "critical", {"form > input#email"}}, {"region", "", {}}},
        .screenFile = "captures/audit/about-phone-original.jpg",
    };
    // The full and the empty measurement swap places between the two groups, and only the first
    // group has a last value, so mixing up any of them would break the equality.
    project.captures[2].audit = PageAudit{utc(2026, 12, 1, 5h), "abc", "def",
                                          {measured, LoadMeasurement{}, 0.75}, {LoadMeasurement{}, measured, std::nullopt}};
    EXPECT_EQ(ProjectJSON::decode(roundTrip(project)), project);
}

TEST(ProjectJSONTest, AbsentOptionalsWriteNoKey) {
    Project project = goldenProject();
    // The golden project has this one set, while design and lastDeploymentURL are already absent.
    project.productionURL.reset();
    const JSONValue document = ProjectJSON::encode(project);
    // A crawl that the page limit did not cut writes no count, so older readers see no change.
    for (const char* key : {"design", "lastDeploymentURL", "productionURL", "pagesOverLimit"})
        EXPECT_EQ(document.find(key), nullptr) << key;
    // A capture made before its weight was measured writes no weight.
    for (const char* key : {"transferBytes", "requestCount", "head", "audit"})
        EXPECT_EQ((*document["captures"].array())[0].find(key), nullptr) << key;
    // Presence decides, not content: a design whose fields are all at their defaults still writes
    // its key.
    project.design = DesignSystem{};
    EXPECT_NE(ProjectJSON::encode(project).find("design"), nullptr);
}

TEST(ProjectJSONTest, MissingOrNullOptionalsLoadAsAbsent) {
    JSONValue document = edited(goldenDocument(), {"productionURL"}, std::nullopt);
    EXPECT_FALSE(ProjectJSON::decode(document).productionURL);
    // Each pass edits the result of the one before, so the single decode below sees all three keys
    // as null, including productionURL, which was removed above and is now added back.
    for (const char* key : {"design", "lastDeploymentURL", "productionURL"})
        document = edited(document, {key}, JSONValue(nullptr));
    const Project project = ProjectJSON::decode(document);
    EXPECT_FALSE(project.design || project.lastDeploymentURL || project.productionURL);
}

TEST(ProjectJSONTest, UnknownKeysAreIgnored) {
    JSONValue document = goldenDocument();
    // The edits build on each other and put an unknown key at four depths, from the top level down
    // to a form field, so one decode covers them all.
    document = edited(document, {"futureField"}, JSONValue::array({1, "x"}));
    document = edited(document, {"captures", 0, "extra"}, JSONValue::object({{"a", nullptr}}));
    document = edited(document, {"totalUsage", "serviceTier"}, "batch");
    document = edited(document, {"captures", 0, "forms", 0, "fields", 0, "placeholder"}, "you@x");
    EXPECT_EQ(ProjectJSON::decode(document), goldenProject());
}

TEST(ProjectJSONTest, BrokenDocumentsFailNamingTheKeyAndValue) {
    struct Case {
        std::vector<Step> path;
        std::optional<JSONValue> replacement;  // empty: the key is removed
        // Member names are joined with dots, array positions stand in brackets, and keys of a map
        // are quoted in brackets, as in builtPages["/about"].sourceHash.
        std::string errorPath;
        // The reason leaves out the path; description() joins them, as in pageLimit: expected an
        // integer, found "50". A wrong scalar is shown by value, an object or array only by its
        // kind.
        std::string reason;
    };
    // An empty design object is not the same as a missing or null one: it counts as a design and
    // fails on its key "css". The row with the empty path replaces the whole document, which the
    // error calls "document".
    const Case cases[] = {
        {{"captures"}, std::nullopt, "captures", "missing key"},
        {{"contactFrom"}, std::nullopt, "contactFrom", "missing key"},
        {{"totalUsage", "cacheReadTokens"}, std::nullopt, "totalUsage.cacheReadTokens", "missing key"},
        {{"captures", 0, "nav", 0, "href"}, std::nullopt, "captures[0].nav[0].href", "missing key"},
        {{"captures", 0, "forms", 0, "fields", 0, "required"}, "yes",
         "captures[0].forms[0].fields[0].required", "expected a boolean, found \"yes\""},
        {{"builtPages", "/about", "sourceHash"}, 7, "builtPages[\"/about\"].sourceHash",
         "expected a string, found 7"},
        {{"assetMap", "https://images.example.com/a.jpg"}, nullptr,
         "assetMap[\"https://images.example.com/a.jpg\"]", "expected a string, found null"},
        {{"captures"}, JSONValue::object({}), "captures", "expected an array, found an object"},
        {{"pageLimit"}, "50", "pageLimit", "expected an integer, found \"50\""},
        {{"productionURL"}, 5, "productionURL", "expected a string, found 5"},
        {{"sourceURL"}, "example dot com", "sourceURL", "not a valid URL \"example dot com\""},
        {{"captures", 0, "links", 0}, "::", "captures[0].links[0]", "not a valid URL \"::\""},
        {{"createdAt"}, "2026-12-17 19:27:32", "createdAt",
         "not an ISO 8601 date \"2026-12-17 19:27:32\""},
        {{"id"}, "E621E1F8", "id", "not a UUID \"E621E1F8\""},
        {{"captures", 0, "flags", 1}, "shop", "captures[0].flags[1]", "unknown feature flag \"shop\""},
        {{"platform"}, "weebly", "platform", "unknown platform \"weebly\""},
        {{"design"}, JSONValue::object({}), "design.css", "missing key"},
        {{}, JSONValue::array({}), "document", "expected an object, found an array"},
    };
    for (const Case& c : cases) {
        const JSONValue document = edited(goldenDocument(), c.path, c.replacement);
        try {
            ProjectJSON::decode(document);
            // Reached only when decode did not throw. Without it a row that decodes would pass
            // unnoticed, and as it is not fatal the remaining rows still run.
            ADD_FAILURE() << "decoded despite a broken " << c.errorPath;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.path, c.errorPath);
            EXPECT_EQ(error.reason, c.reason);
            EXPECT_EQ(error.description(), c.errorPath + ": " + c.reason);
        }
    }
}

TEST(ProjectJSONTest, LongOffendingValuesAreShortenedInTheMessage) {
    // A string is the right type for a platform, so this fails as an unknown value, whose message
    // quotes the text. The limit below is in bytes, of which the ellipsis takes three in UTF-8.
    const std::string page(5000, 'x');
    try {
        ProjectJSON::decode(edited(goldenDocument(), {"platform"}, page));
        ADD_FAILURE() << "decoded an unknown platform";
    } catch (const DecodingError& error) {
        EXPECT_LT(error.reason.size(), 100u);
        // The cut falls inside the quotes: the ellipsis comes before the closing quote.
        EXPECT_NE(error.reason.find("xxx…\""), std::string::npos) << error.reason;
    }
}

// ---------------------------------------------------------------- dates

TEST(ProjectJSONTest, DatesAreWrittenInUTCWithoutTheFraction) {
    // 32.999 seconds is written as 32, not rounded to 33. The 1969 row lies half a second before
    // the epoch: cutting toward zero would give 1970-01-01T00:00:00Z, rounding down gives
    // 23:59:59.
    const struct {
        Date date;
        const char* text;
    } cases[] = {
        {utc(2026, 12, 17, 19h + 27min + 32s + 999ms), "2026-12-17T19:27:32Z"},
        {utc(1970, 1, 1), "1970-01-01T00:00:00Z"},
        // Before 1970 the fraction is still dropped downward, not toward zero.
        {utc(1969, 12, 31, 23h + 59min + 59s + 500ms), "1969-12-31T23:59:59Z"},
        {utc(2024, 2, 29, 5min), "2024-02-29T00:05:00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(ProjectJSON::formatDate(c.date), c.text);
}

TEST(ProjectJSONTest, CreatedAtLosesItsFractionThroughTheDocument) {
    Project project = goldenProject();
    project.createdAt = utc(2026, 12, 17, 19h + 27min + 32s + 750ms);
    EXPECT_EQ(*roundTrip(project)["createdAt"].string(), "2026-12-17T19:27:32Z");
    // The 750 ms are gone for good, so a project with a fraction in createdAt does not equal its
    // own round trip. Tests that compare whole projects therefore need whole seconds.
    EXPECT_EQ(ProjectJSON::decode(roundTrip(project)).createdAt, utc(2026, 12, 17, 19h + 27min + 32s));
}

TEST(ProjectJSONTest, ParsesISO8601DatesWithFractionsAndOffsets) {
    const auto at = utc(2026, 12, 17, 19h + 27min + 32s);
    // The offset is subtracted to reach UTC: 20:27:32+01:00 and 14:57:32-04:30 are both 19:27:32,
    // and 00:27:32.5+05:00 falls back to the previous day. Of the ten fraction digits nine count,
    // and the tenth is dropped rather than refused.
    const struct {
        const char* text;
        Date date;
    } cases[] = {
        {"2026-12-17T19:27:32Z", at},
        {"2026-12-17T19:27:32.25Z", at + 250ms},
        {"2026-12-17T19:27:32.1234567891Z", at + 123456789ns},
        {"2026-12-17T20:27:32+01:00", at},
        {"2026-12-17T14:57:32-04:30", at},
        {"2026-12-18T00:27:32.5+05:00", at + 500ms},
        {"2024-02-29T00:00:00Z", utc(2024, 2, 29)},
    };
    for (const auto& c : cases) EXPECT_EQ(ProjectJSON::parseDate(c.text), c.date) << c.text;
}

TEST(ProjectJSONTest, RejectsMalformedDates) {
    // The rows miss the accepted form in small ways: no zone, a space for the "T", a dot without
    // digits, an offset without its colon, text after the zone. Ranges are checked too: 29
    // February passes for 2024 but not for 2023, and hour 24, second 60 and an offset of 24 hours
    // are refused.
    for (const char* text : {
             "", "2026-12-17", "2026-12-17T19:27:32",  // no zone
             "2026-12-17 19:27:32Z", "2026-12-17T19:27Z", "2026-12-17T19:27:32.Z",
             "2026-12-17T19:27:32+0100", "2026-12-17T19:27:32+1:00", "2026-12-17T19:27:32Zjunk",
             "2026-12-17T19:27:32z", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z",
             "2023-02-29T00:00:00Z", "2026-12-17T24:00:00Z", "2026-12-17T19:60:00Z",
             "2026-12-17T19:27:60Z", "+2026-12-17T19:27:32Z", "2026-12-17T19:27:32+24:00",
         })
        EXPECT_FALSE(ProjectJSON::parseDate(text)) << text;
}

}  // namespace
}  // namespace mossferry
