/*
 * Checks both ends of the exchange with the model: the JSON schemas sent with a request, and the
 * parsing of the answers that come back. Schemas are compared with stored files, while the parsers
 * run through tables of good and unusable answers. A design answer passes its head markup through
 * the link filter on the way to a DesignSystem; a page answer is combined with the path and hash
 * the caller supplies. Unusable answers must end in one specific error for each parser.
 */
#include "core/rebuild/RebuildSchemas.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/claude/ClaudeError.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

// The directory comes from a macro that the build has to define. Wrapping it in a string first
// lets the suffix be appended with +.
const std::string fixtures = std::string(MOSSFERRY_FIXTURES) + "/rebuild/";

// The encoder's output has no final line feed but the stored files end in one, so it is added
// before comparing. Spacing and member order count too, as the whole text is compared.
TEST(RebuildSchemas, MatchGoldenFiles) {
    EXPECT_EQ(RebuildSchemas::design().encoded({.pretty = true}) + "\n",
              test::readFile(fixtures + "design-schema.json"));
    EXPECT_EQ(RebuildSchemas::page().encoded({.pretty = true}) + "\n",
              test::readFile(fixtures + "page-schema.json"));
}

// A tag survives when its name is link, in either case, and one of the two font hosts appears in
// lower case anywhere before its closing bracket. Kept tags are copied unchanged and joined by
// single line feeds; whatever lies between them is lost. A script tag is dropped even when it
// loads from a font host.
TEST(RebuildSchemas, HeadFilterKeepsOnlyGoogleFontsLinks) {
    const std::string sheet =
        R"(<link rel="stylesheet" href="https://fonts.googleapis.com/css2?family=Lora&display=swap">)";
    const std::string preconnect = R"(<link rel="preconnect" href="https://fonts.gstatic.com" crossorigin>)";
    struct Case {
        const char* name;
        std::string head;
        std::string expected;
    };
    // In the boundary case, "linkfoo" carries on the word and is refused, while the hyphen in
    // "link-x" ends it and so that tag is kept.
    const Case cases[] = {
        {"empty", "", ""},
        {"fonts links kept, script and other host dropped",
         sheet + "\n" + preconnect + "\n<script src=\"https://fonts.googleapis.com/x.js\"></script>\n" +
             R"(<link rel="stylesheet" href="https://use.typekit.net/abc.css">)",
         sheet + "\n" + preconnect},
        {"upper-case tag kept as written",
         R"(<LINK REL="stylesheet" HREF="https://fonts.googleapis.com/css?family=Inter">)",
         R"(<LINK REL="stylesheet" HREF="https://fonts.googleapis.com/css?family=Inter">)"},
        {"style import dropped",
         "<style>@import url('https://fonts.googleapis.com/css2?family=Lora');</style>", ""},
        {"host name compared case-sensitively",
         R"(<link rel="stylesheet" href="https://FONTS.GOOGLEAPIS.COM/css2?family=Lora">)", ""},
        {"tag name must end at a word boundary",
         R"(<linkfoo href="https://fonts.googleapis.com/css2"><link-x href="https://fonts.gstatic.com">)",
         R"(<link-x href="https://fonts.gstatic.com">)"},
        {"text and meta dropped, adjacent kept tags joined by one line feed",
         "text " + sheet + sheet + " <meta charset=\"utf-8\">", sheet + "\n" + sheet},
        {"tag spanning lines",
         "<link\n  rel=\"stylesheet\"\n  href=\"https://fonts.googleapis.com/css2?family=Lora\">",
         "<link\n  rel=\"stylesheet\"\n  href=\"https://fonts.googleapis.com/css2?family=Lora\">"},
        {"unclosed tag is no match", R"(<link href="https://fonts.googleapis.com/css2")", ""},
        {"host anywhere in the tag counts",
         R"(<link rel="icon" href="/x.ico" data-from="fonts.gstatic.com">)",
         R"(<link rel="icon" href="/x.ico" data-from="fonts.gstatic.com">)"},
    };
    for (const auto& c : cases) {
        // Adds the case name to each failure message in this scope, since all rows share one
        // expectation line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RebuildSchemas::headFilter(c.head), c.expected);
    }
}

TEST(RebuildSchemas, ParseDesignReadsTheFieldsExactlyAsReceived) {
    struct Case {
        const char* name;
        std::string answer;
        DesignSystem expected;
    };
    // The expected values stand in the order css, header, footer, head, notes. In the first row
    // the script after the font link disappears, because the head goes through the filter, while
    // the spaces and line feeds around css and notes stay.
    const Case cases[] = {
        {"all fields, nothing trimmed",
         R"({"css":" body{} \n","headerHTML":"<header>H</header>","footerHTML":"<footer>F</footer>",)"
         R"("headHTML":"<link rel=\"stylesheet\" href=\"https://fonts.googleapis.com/css2?family=Lora\"><script>x()</script>",)"
         R"("notes":"\n- .hero\n"})",
         {" body{} \n", "<header>H</header>", "<footer>F</footer>",
          R"(<link rel="stylesheet" href="https://fonts.googleapis.com/css2?family=Lora">)", "\n- .hero\n"}},
        {"no notes and no head", R"({"css":"a{}","headerHTML":"","footerHTML":""})", {"a{}", "", "", "", ""}},
        {"wrongly typed head and notes become empty, extra members ignored",
         R"({"css":"a{}","headerHTML":"h","footerHTML":"f","headHTML":7,"notes":["x"],"extra":true})",
         {"a{}", "h", "f", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Rebuilder::parseDesign(c.answer), c.expected);
    }
}

// The css, headerHTML and footerHTML members must be present as strings, and the answer must be a
// bare JSON object. Head and notes are not among the reasons for refusal; the previous test shows
// them falling back to empty. A correct object inside a Markdown code fence is refused as well.
TEST(RebuildSchemas, ParseDesignRejectsUnusableAnswers) {
    const std::string cases[] = {
        R"({"css":12,"headerHTML":"h","footerHTML":"f"})",
        R"({"headerHTML":"h","footerHTML":"f","headHTML":"","notes":""})",
        R"({"css":"a{}","footerHTML":"f"})",
        R"({"css":"a{}","headerHTML":"h","footerHTML":null})",
        R"(["css","headerHTML","footerHTML"])",
        R"("just a string")",
        "<header>plain HTML</header>",
        "```json\n{\"css\":\"a{}\",\"headerHTML\":\"h\",\"footerHTML\":\"f\"}\n```",
        "",
    };
    for (const auto& answer : cases) {
        SCOPED_TRACE(answer);
        try {
            Rebuilder::parseDesign(answer);
            // Reached only when parsing returned normally. An exception of another type is not
            // caught here, and GoogleTest then reports the test as failed.
            ADD_FAILURE() << "parsed";
        } catch (const ClaudeError& error) {
            EXPECT_EQ(error, ClaudeError::badOutput("design system JSON"));
            // The message names what was being parsed and does not repeat the answer itself, so it
            // is the same for each row.
            EXPECT_EQ(error.description(),
                      "Claude returned output that couldn't be parsed: design system JSON");
        }
    }
}

TEST(RebuildSchemas, ParsePageTakesPathAndHashFromTheCaller) {
    struct Case {
        const char* name;
        std::string answer;
        BuiltPage expected;
    };
    // The expected values are path, title, description, body, page CSS, notes and source hash.
    // Only bodyHTML is required, and it may be empty, as the last row shows; the other texts
    // become empty when absent or of another type.
    const Case cases[] = {
        {"only bodyHTML", R"({"bodyHTML":"<p>x</p>"})", {"/about", "", "", "<p>x</p>", "", "", "hash-1"}},
        {"all fields exactly as received",
         R"({"title":" About ","metaDescription":"D\n","bodyHTML":"\n<h1>A</h1>\n","pageCSS":"h1{}",)"
         R"("notes":"Map kept as iframe."})",
         {"/about", " About ", "D\n", "\n<h1>A</h1>\n", "h1{}", "Map kept as iframe.", "hash-1"}},
        {"path and hash in the answer are ignored, wrong types become empty",
         R"({"bodyHTML":"","path":"/evil","sourceHash":"zzz","title":5,"pageCSS":null,"notes":{}})",
         {"/about", "", "", "", "", "", "hash-1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Rebuilder::parsePage(c.answer, "/about", "hash-1"), c.expected);
    }
}

TEST(RebuildSchemas, ParsePageRejectsUnusableAnswers) {
    // In order: an array around the object, plain HTML, no body, a body that is a number, and an
    // object whose closing brace is missing.
    const std::string cases[] = {
        R"([{"bodyHTML":"<p>x</p>"}])",
        "<main><p>x</p></main>",
        R"({"title":"About"})",
        R"({"bodyHTML":42})",
        R"({"bodyHTML":"<p>x</p>")",
    };
    for (const auto& answer : cases) {
        SCOPED_TRACE(answer);
        try {
            Rebuilder::parsePage(answer, "/about", "hash-1");
            ADD_FAILURE() << "parsed";
        } catch (const ClaudeError& error) {
            // The path is part of the error, so a failure among several page calls can be traced
            // to its page.
            EXPECT_EQ(error, ClaudeError::badOutput("page JSON for /about"));
            EXPECT_EQ(error.description(),
                      "Claude returned output that couldn't be parsed: page JSON for /about");
        }
    }
}

}  // namespace
}  // namespace mossferry
