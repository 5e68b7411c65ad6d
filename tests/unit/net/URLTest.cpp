/*
 * Checks how URLs are parsed, resolved against a base, taken apart, rebuilt, decoded and compared.
 * Most tests walk a table of rows: each input gives an optional URL, which is then compared with
 * the expected canonical text from absoluteString(), with its components, or with no value at all.
 * The component tests also run the other way, from parts to a URL, and one test feeds a URL's own
 * text back to the parser. The tests share no state, and SCOPED_TRACE names the row that failed,
 * since all rows of a loop share the same assertions.
 */
#include "core/net/URL.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace mossferry {
namespace {

using namespace std::string_literals;

// The parts are positional: scheme, user, password, host, port, path, query, fragment, with {} for
// a part that is not present. A new row must state the result twice, as text and as parts, and the
// two must agree.
struct ParseCase {
    std::string text;
    std::string absolute;
    URL::Components parts;
};

TEST(URLParse, SplitsAbsoluteURLsIntoComponents) {
    // Dot segments are resolved while parsing: in "/a/./b/../c" the "." goes and ".." takes "b"
    // with it, which leaves "/a/c". Bytes that the parser escapes get lower-case hex ("%c3%a4"),
    // while escapes already in the input keep their case.
    const std::vector<ParseCase> cases = {
        {"https://example.com", "https://example.com/", {"https", {}, {}, "example.com", {}, "/", {}, {}}},
        // The scheme is lower-cased by the parser; the host keeps its case.
        {"HTTPS://Example.COM:8080/a/?q=1#f",
         "https://Example.COM:8080/a/?q=1#f",
         {"https", {}, {}, "Example.COM", 8080, "/a/", "q=1", "f"}},
        {"https://user:pw@h.example/p", "https://user:pw@h.example/p", {"https", "user", "pw", "h.example", {}, "/p", {}, {}}},
        {"ftp://files.example.com/x.zip", "ftp://files.example.com/x.zip", {"ftp", {}, {}, "files.example.com", {}, "/x.zip", {}, {}}},
        {"file:///etc/hosts", "file:///etc/hosts", {"file", {}, {}, {}, {}, "/etc/hosts", {}, {}}},
        {"https://[::1]:8443/x", "https://[::1]:8443/x", {"https", {}, {}, "[::1]", 8443, "/x", {}, {}}},
        // A typed address with spaces or non-ASCII letters is encoded, not refused.
        {"https://example.com/About Us", "https://example.com/About%20Us", {"https", {}, {}, "example.com", {}, "/About%20Us", {}, {}}},
        {"https://example.com/a#top of page", "https://example.com/a#top%20of%20page", {"https", {}, {}, "example.com", {}, "/a", {}, "top%20of%20page"}},
        {"https://example.com/\xC3\xA4", "https://example.com/%c3%a4", {"https", {}, {}, "example.com", {}, "/%c3%a4", {}, {}}},
        // Existing escapes, even malformed ones, are kept exactly as written.
        {"https://example.com/Caf%C3%A9/%zz", "https://example.com/Caf%C3%A9/%zz", {"https", {}, {}, "example.com", {}, "/Caf%C3%A9/%zz", {}, {}}},
        {"https://example.com/a/./b/../c", "https://example.com/a/c", {"https", {}, {}, "example.com", {}, "/a/c", {}, {}}},
        // A lone "?" is dropped from the text, so it is not reported as an empty query either.
        {"https://example.com/a?", "https://example.com/a", {"https", {}, {}, "example.com", {}, "/a", {}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = URL::parse(c.text);
        // Fatal on purpose: the lines below dereference the optional, which is undefined when it
        // is empty. A failure here also ends the loop, so later rows are not tried.
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->absoluteString(), c.absolute);
        EXPECT_EQ(url->components(), c.parts);
    }
}

TEST(URLParse, RefusesWhatIsNotAnAbsoluteURL) {
    const std::vector<std::string> cases = {
        "",
        "example.com",  // no scheme is guessed
        "/relative/path",
        "//host/x",
        // Scheme-only forms have no authority; curl refuses them rather than guessing one.
        "mailto:a@example.com",
        "javascript:void(0)",
        "tel:+15550100",
        "data:text/plain,hi",
        "http://",
        "http://?q",
        "https://exa mple.com/",
        "https://example.com:99999/",
        "https://example.com/a\0b"s,
        " https://example.com/",  // callers trim; the parser does not
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(URL::parse(text).has_value());
    }
}

TEST(URLResolve, FollowsRFC3986Examples) {
    // The base has a parameter and a query so that the rows show what each reference replaces: "g"
    // takes the place of the whole last segment "d;p" and drops "?q", "?y" keeps the path, and
    // "#s" keeps both path and query.
    const auto base = URL::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base.has_value());
    // The base directory is "/b/c/", so "../../g" climbs twice to the root and gives "/g". A
    // further ".." has nothing left to remove and stays at the root.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Normal examples (RFC 3986 section 5.4.1).
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g/"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples (section 5.4.2).
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        // Absolute references ignore the base.
        {"https://other.example/x", "https://other.example/x"},
        {"About Us", "http://a/b/c/About%20Us"},
    };
    for (const auto& [reference, expected] : cases) {
        SCOPED_TRACE(reference);
        const auto resolved = base->resolve(reference);
        ASSERT_TRUE(resolved.has_value());
        EXPECT_EQ(resolved->absoluteString(), expected);
    }
}

TEST(URLResolve, ReplacesOrDropsTheBaseFragment) {
    const auto base = URL::parse("https://example.com/dir/page?x=1#old");
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(base->resolve("#new")->absoluteString(), "https://example.com/dir/page?x=1#new");
    // A bare "#" leaves no trailing "#" in the text, and the empty reference below also drops
    // "#old"; both keep the query.
    EXPECT_EQ(base->resolve("#")->absoluteString(), "https://example.com/dir/page?x=1");
    EXPECT_EQ(base->resolve("")->absoluteString(), "https://example.com/dir/page?x=1");
    // fragment() returns the escaped text, not the decoded one.
    EXPECT_EQ(base->resolve("#a b")->fragment(), "a%20b");
    EXPECT_EQ(base->resolve("#a%20b%C3%A9")->fragment(), "a%20b%C3%A9");  // escapes kept, not re-encoded
    EXPECT_EQ(base->resolve("g#a%20b")->fragment(), "a%20b");
    EXPECT_EQ(base->resolve("other")->absoluteString(), "https://example.com/dir/other");
}

TEST(URLResolve, RefusesSchemeOnlyReferences) {
    const auto base = URL::parse("https://example.com/page");
    ASSERT_TRUE(base.has_value());
    for (const auto* reference : {"mailto:a@example.com", "javascript:void(0)", "tel:+15550100"}) {
        SCOPED_TRACE(reference);
        // A reference with its own scheme must not fall back to a relative path, which would turn
        // "tel:+15550100" into a page below the base.
        EXPECT_FALSE(base->resolve(reference).has_value());
    }
}

TEST(URLComponents, RebuildTheSameURL) {
    // Between them the texts cover credentials, a port, a query, a fragment, a missing host and a
    // bracketed address. The "%20" would come back as "%2520" if rebuilding escaped the parts
    // again.
    for (const auto* text : {"https://user:pw@Example.com:8080/a%20b/?q=1#f", "ftp://files.example.com/x",
                             "file:///etc/hosts", "https://[::1]/x", "https://example.com/"}) {
        SCOPED_TRACE(text);
        const auto url = URL::parse(text);
        ASSERT_TRUE(url.has_value());
        const auto rebuilt = URL::fromComponents(url->components());
        ASSERT_TRUE(rebuilt.has_value());
        EXPECT_EQ(*rebuilt, *url);
        EXPECT_EQ(rebuilt->components(), url->components());
    }
}

TEST(URLComponents, BuildFromParts) {
    URL::Components parts{"https", {}, {}, "example.com", 8443, "/a%20b", "x=1", "top"};
    EXPECT_EQ(URL::fromComponents(parts)->absoluteString(), "https://example.com:8443/a%20b?x=1#top");

    // An empty path is written as "/", so the query still follows a slash, and without a port the
    // colon goes too. Query and fragment carry over from the parts above.
    parts.path = "";
    parts.port.reset();
    EXPECT_EQ(URL::fromComponents(parts)->absoluteString(), "https://example.com/?x=1#top");

    // Escapes keep their text, and a path that starts with "//" is not read as a host.
    URL::Components escaped{"https", {}, {}, "example.com", {}, "//Caf%C3%A9/%2F", "q=%C3%A9", "%C3%A9"};
    EXPECT_EQ(URL::fromComponents(escaped)->absoluteString(), "https://example.com//Caf%C3%A9/%2F?q=%C3%A9#%C3%A9");

    // Each refused set below is wrong in one part only. This path lacks its leading slash and
    // would run into the host as "example.coma".
    URL::Components relativePath{"https", {}, {}, "example.com", {}, "a", {}, {}};
    EXPECT_FALSE(URL::fromComponents(relativePath).has_value());
    // Written out, this path would read back as path "/a" with query "b".
    URL::Components delimiterInPath{"https", {}, {}, "example.com", {}, "/a?b", {}, {}};
    EXPECT_FALSE(URL::fromComponents(delimiterInPath).has_value());
    URL::Components noHost{"https", {}, {}, {}, {}, "/a", {}, {}};
    EXPECT_FALSE(URL::fromComponents(noHost).has_value());
    URL::Components noScheme{"", {}, {}, "example.com", {}, "/a", {}, {}};
    EXPECT_FALSE(URL::fromComponents(noScheme).has_value());
}

TEST(URLDecodedPath, ResolvesEscapesAsBytes) {
    // "%2F" decodes to a slash, so one segment "a%2Fb" looks like two afterwards: split a path
    // before decoding it. A "%" without two hex digits after it stays as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://example.com", "/"},
        {"https://example.com/Caf%C3%A9", "/Caf\xC3\xA9"},
        {"https://example.com/About%20Us/", "/About Us/"},
        {"https://example.com/a%2Fb", "/a/b"},
        {"https://example.com/latin%E9", "/latin\xE9"},  // not UTF-8: kept as the byte
        {"https://example.com/a%zz%", "/a%zz%"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(URL::parse(text)->decodedPath(), expected);
    }
    // Found by fuzzing: an empty view into a longer text decoded the text after it.
    EXPECT_EQ(URL::percentDecoded(std::string_view("abc", 0)), "");
}

TEST(URLParse, TextReadsBackAsTheSameURL) {
    // curl decodes escapes in a host but takes the result for an address only when it reads
    // it again: the first reading must already be the URL that its text reads back as.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"hs:/333%3331661:39#l", "hs://19.222.60.205:39/#l"},
        {"https://%31%32%37.0.0.1/a%20b", "https://127.0.0.1/a%20b"},
        {"https://example.com/Caf%C3%A9", "https://example.com/Caf%C3%A9"},
    };
    const auto base = *URL::parse("https://example.com/dir/page");
    // In the first row "%33" is the digit 3, which makes the host 333331661. Read as a 32-bit
    // address that is 19·2^24 + 222·2^16 + 60·2^8 + 205, hence 19.222.60.205. The single slash is
    // also written out as "//".
    for (const auto& [text, absolute] : cases) {
        SCOPED_TRACE(text);
        const auto url = URL::parse(text);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->absoluteString(), absolute);
        EXPECT_EQ(URL::parse(url->absoluteString()), url);
        // The rows are absolute, so resolving them must give the same text as parsing and take
        // nothing from the base.
        const auto resolved = base.resolve(text);
        ASSERT_TRUE(resolved.has_value());
        EXPECT_EQ(resolved->absoluteString(), absolute);
    }
}

TEST(URLEquality, ComparesTheCanonicalText) {
    EXPECT_EQ(*URL::parse("HTTPS://example.com"), *URL::parse("https://example.com/"));
    EXPECT_NE(*URL::parse("https://example.com/a"), *URL::parse("https://example.com/A"));
    // Equal URLs must also hash alike: with different hashes the set could keep both and have size
    // 2.
    std::unordered_set<URL> set{*URL::parse("https://example.com"), *URL::parse("https://example.com/")};
    EXPECT_EQ(set.size(), 1u);
}

}  // namespace
}  // namespace mossferry
