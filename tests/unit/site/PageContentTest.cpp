/*
 * Checks what PageContent reads out of a page's HTML: the visible text, the head, links, files,
 * images and forms. Each test parses one dense piece of markup that mixes what must be read with
 * near misses that must be left out. The last test calls the srcset reader directly, since the
 * commas within addresses need cases of their own.
 */
#include "core/site/PageContent.h"

#include <gtest/gtest.h>

namespace mossferry {
namespace {

using Strings = std::vector<std::string>;

TEST(PageContentTest, VisibleText) {
    const auto page = PageContent::parse(
        "<html><head><meta charset=\"iso-8859-1\"><title>Caf\u00E9 <b>menu</b></title><style>p{color:red}</style>"
        "</head><body><p>One</p><p>Caf<b>\u00E9</b> two<br>three</p><script>var hidden = 'script';</script>"
        "<div hidden>hidden attribute</div><span aria-hidden=\"true\">icon</span><template><p>template</p></template>"
        "<svg><title>svg title</title><text>svg text</text></svg><noscript>enable scripts</noscript>"
        "<select><option>Small</option><option>Large</option></select>Tail &amp; end</body></html>");
    // Blocks, br and options each end a line, while the b inside Café leaves the word whole. The
    // declared charset is ignored and the text read as UTF-8. Scripts, templates, SVG, noscript
    // and both kinds of hidden elements add nothing.
    EXPECT_EQ(page.text, "One\nCaf\u00E9 two\nthree\nSmall\nLarge\nTail & end\n");
    EXPECT_EQ(page.title, "Caf\u00E9 menu");
}

TEST(PageContentTest, HeadLinksImagesAndFiles) {
    const auto page = PageContent::parse(
        "<head><title> A  page </title><meta name=\"Description\" content=\"About &amp; more\"><meta name=\"description\" "
        "content=\"second\"><link rel=\"Preload Stylesheet\" href=\"/site.css\"><link rel=\"icon\" href=\"/i.png\">"
        "<script src=\"/site.js\" defer></script><style>.hero{background:url('/assets/hero.jpg')}</style></head>"
        "<body><h1>One</h1><svg><h1>not html</h1></svg><a href=\"/about?a=1&amp;b=2\">About</a><area href=\"/map\">"
        "<img src=\"/assets/a.jpg\" srcset=\"/assets/a-2x.jpg 2x\"><img srcset=\"/assets/b.jpg 1x, /assets/b2.jpg 2x\">"
        "<picture><source srcset=\"/assets/c.webp\"><img src=\"/assets/c.jpg\"></picture><video poster=\"/assets/v.jpg\">"
        "<source src=\"/assets/v.mp4\"></video><div style=\"background-image: url( &quot;/assets/d.png&quot; )\"></div>"
        "<h1>Two</h1></body>");
    EXPECT_EQ(page.title, "A page");
    // The first description wins, and its name matches regardless of case.
    EXPECT_EQ(page.metaDescription, "About & more");
    // The h1 within the SVG is not counted.
    EXPECT_EQ(page.h1Count, 2u);
    ASSERT_EQ(page.links.size(), 2u);
    EXPECT_EQ(page.links[0].href, "/about?a=1&b=2");
    // textBegin and textEnd are offsets into page.text, with the end just past the link's last
    // character.
    EXPECT_EQ(page.text.substr(page.links[0].textBegin, page.links[0].textEnd - page.links[0].textBegin), "About");
    EXPECT_EQ(page.links[1].href, "/map");
    EXPECT_EQ(page.stylesheets, Strings{"/site.css"});
    EXPECT_EQ(page.scripts, Strings{"/site.js"});
    // Everything the page could show is listed in document order: each srcset candidate, posters,
    // video sources and CSS backgrounds. The icon is not.
    EXPECT_EQ(page.images, (Strings{"/assets/hero.jpg", "/assets/a.jpg", "/assets/a-2x.jpg", "/assets/b.jpg",
                                    "/assets/b2.jpg", "/assets/c.webp", "/assets/c.jpg", "/assets/v.jpg", "/assets/v.mp4",
                                    "/assets/d.png"}));
    // One address for each img: src where there is one, as with a.jpg, or else the first srcset
    // candidate, as with b.jpg. Posters count; backgrounds and source elements don't.
    EXPECT_EQ(page.fetchedImages, (Strings{"/assets/a.jpg", "/assets/b.jpg", "/assets/c.jpg", "/assets/v.jpg"}));
    // A missing description is an empty optional, which keeps it apart from one that is there but
    // blank.
    EXPECT_FALSE(PageContent::parse("<p>No head</p>").metaDescription);
}

TEST(PageContentTest, FormsAndTheirLabels) {
    const auto page = PageContent::parse(
        "<input name=\"outside\"><form><label>Your name <input name=\"name\"></label><label for=\"e\">Email</label>"
        "<input id=\"e\" name=\"email\" type=\"EMAIL\"><input type=\"hidden\" name=\"token\"><input type=\"Submit\">"
        "<textarea name=\"message\" placeholder=\"Say hello\"></textarea><select aria-label=\"Size\"><option>S</option>"
        "</select><button>Send</button></form><form><input name=\"q\"></form>");
    ASSERT_EQ(page.forms.size(), 2u);
    const auto& controls = page.forms[0].controls;
    // Four of the first form's elements are controls. The hidden input, the submit input and the
    // button are skipped, and so is the input before the form.
    ASSERT_EQ(controls.size(), 4u);
    // The values are name, id, label, placeholder and aria-label. A label reaches its control by
    // wrapping it, as here, or through for and id, as in the next one.
    EXPECT_EQ(controls[0], (PageContent::Control{"name", "", "Your name", "", ""}));
    EXPECT_EQ(controls[1], (PageContent::Control{"email", "e", "Email", "", ""}));
    EXPECT_EQ(controls[2], (PageContent::Control{"message", "", "", "Say hello", ""}));
    EXPECT_EQ(controls[3], (PageContent::Control{"", "", "", "", "Size"}));
    EXPECT_EQ(page.forms[1].controls.size(), 1u);
}

TEST(PageContentTest, SrcsetAddressesMayHoldCommas) {
    EXPECT_EQ(PageContent::srcsetAddresses(
                  "https://static.wixstatic.com/media/a.jpg/v1/fill/w_147,h_98,q_90/a.jpg 147w,\n"
                  "  https://static.wixstatic.com/media/a.jpg/v1/fill/w_294,h_196,q_90/a.jpg 294w"),
              (Strings{"https://static.wixstatic.com/media/a.jpg/v1/fill/w_147,h_98,q_90/a.jpg",
                       "https://static.wixstatic.com/media/a.jpg/v1/fill/w_294,h_196,q_90/a.jpg"}));
    // After a descriptor such as 1x a comma ends the candidate even with no space behind it.
    EXPECT_EQ(PageContent::srcsetAddresses("a.jpg 1x,b.jpg 2x ,  c.jpg"), (Strings{"a.jpg", "b.jpg", "c.jpg"}));
    // An address runs to white space, as browsers read it.
    EXPECT_EQ(PageContent::srcsetAddresses("a.jpg,b.jpg 2x"), (Strings{"a.jpg,b.jpg"}));
    // Separators alone give an empty list, not empty addresses.
    EXPECT_EQ(PageContent::srcsetAddresses(" , "), Strings{});
}

}  // namespace
}  // namespace mossferry
