/*
 * Exercises the queue that decides which pages of one site get crawled and in what order. A
 * typical test takes one path: build a frontier from a root and a limit, offer links with enqueue,
 * take pages out until next comes back empty, then compare addresses and counters. The root is
 * normally queued first, so it heads the drained list unless a test calls next beforehand. Handing
 * a page out lowers the pending count but frees no place under the limit; release does that. The
 * last two tests pass the state through JSON and check what comes back.
 */
#include "core/capture/CrawlFrontier.h"

#include <gtest/gtest.h>

#include "core/common/Error.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using test::url;

std::vector<URL> urls(std::initializer_list<std::string_view> texts) {
    std::vector<URL> result;
    for (const auto text : texts) result.push_back(url(text));
    return result;
}

/// Hands out everything queued, as text, in order.
std::vector<std::string> drain(CrawlFrontier& frontier) {
    // The frontier is taken by reference and left empty, so a second call on the same one returns
    // only pages queued since.
    std::vector<std::string> result;
    while (auto next = frontier.next()) result.push_back(next->absoluteString());
    return result;
}

TEST(CrawlFrontier, StartsWithTheNormalisedRoot) {
    CrawlFrontier frontier(url("HTTPS://Example.com/?ref=ad#top"), 10);
    EXPECT_EQ(frontier.root().absoluteString(), "https://example.com/");
    EXPECT_EQ(frontier.basePath(), "/");
    EXPECT_EQ(frontier.limit(), 10);
    EXPECT_EQ(frontier.pendingCount(), 1);
    EXPECT_EQ(frontier.discoveredCount(), 1);
    EXPECT_EQ(drain(frontier), std::vector<std::string>{"https://example.com/"});
    EXPECT_FALSE(frontier.next().has_value());
}

TEST(CrawlFrontier, LimitCountsAcceptedPagesIncludingTheRoot) {
    for (const std::int64_t limit : {0, -5}) {
        SCOPED_TRACE(limit);
        // A limit of zero or less leaves no place even for the root, so nothing is queued and the
        // offered page is not accepted either.
        auto frontier = CrawlFrontier::create(url("https://example.com"), limit);
        frontier.enqueue(urls({"https://example.com/a"}));
        EXPECT_EQ(frontier.discoveredCount(), 0);
        EXPECT_FALSE(frontier.next().has_value());
    }
    CrawlFrontier one(url("https://example.com"), 1);
    one.enqueue(urls({"https://example.com/a", "https://example.com/b"}));
    EXPECT_EQ(one.discoveredCount(), 1);
    EXPECT_EQ(drain(one), std::vector<std::string>{"https://example.com/"});
    one.enqueue(urls({"https://example.com/c"}));  // handed-out pages still count
    EXPECT_EQ(one.discoveredCount(), 1);
    EXPECT_EQ(one.pendingCount(), 0);
}

TEST(CrawlFrontier, FirstNewPagesInListOrderWinAtTheLimit) {
    CrawlFrontier frontier(url("https://example.com"), 3);
    // The root is offered again but takes no second place. With a limit of 3, the other two places
    // go to /d and /b; /a comes too late, although it would sort first.
    frontier.enqueue(urls({"https://example.com/", "https://example.com/d", "https://example.com/b",
                           "https://example.com/a", "https://example.com/c"}));
    EXPECT_EQ(drain(frontier),
              (std::vector<std::string>{"https://example.com/", "https://example.com/d", "https://example.com/b"}));
    EXPECT_EQ(frontier.discoveredCount(), 3);
}

TEST(CrawlFrontier, AcceptsOnlyTheSiteAndItsWwwForm) {
    for (const auto* root : {"https://example.com/", "https://www.example.com/"}) {
        SCOPED_TRACE(root);
        CrawlFrontier frontier(url(root), 100);
        // Another domain, subdomain or top-level domain and a file address are refused. The www
        // form passes whichever form the root has, and so do plain http and a different port.
        frontier.enqueue(urls({"https://other.example/a", "https://shop.example.com/b", "https://example.org/c",
                               "https://www.example.com/d", "http://EXAMPLE.com:8080/e", "file:///example.com/f"}));
        // The root differs between the two passes, so it is taken out first and one expected list
        // serves both.
        frontier.next();
        EXPECT_EQ(drain(frontier), (std::vector<std::string>{"https://www.example.com/d", "http://example.com:8080/e"}));
    }
}

TEST(CrawlFrontier, SkipsOtherFormsOfAcceptedPages) {
    CrawlFrontier frontier(url("https://example.com"), 100);
    frontier.enqueue(urls({"https://example.com/", "https://example.com/#team", "https://example.com/?page=2",
                           "https://www.example.com", "https://example.com//"}));
    EXPECT_EQ(frontier.discoveredCount(), 1);

    // Pages are told apart by a key, not by address. Case, a trailing slash, a query, .html or
    // .htm, an encoded space against a hyphen and an accent against its plain letter make no
    // difference, but an underscore does. The seven offers therefore give three pages.
    frontier.enqueue(urls({"https://example.com/About%20Us/?x=1", "https://example.com/about-us",
                           "https://EXAMPLE.com/ABOUT-US.html", "https://example.com/about_us",
                           "https://example.com/Caf%C3%A9", "https://example.com/cafe.htm", "https://example.com/caf\xC3\xA9/"}));
    frontier.next();
    // The queue holds the normalised form of the first offer of each page.
    EXPECT_EQ(drain(frontier), (std::vector<std::string>{"https://example.com/About%20Us", "https://example.com/about_us",
                                                         "https://example.com/Caf%C3%A9"}));
    frontier.enqueue(urls({"https://example.com/about-us/"}));  // keys outlive hand-out
    EXPECT_EQ(frontier.discoveredCount(), 4);
    EXPECT_EQ(frontier.pendingCount(), 0);
}

TEST(CrawlFrontier, RejectedLinksDoNotCountTowardsTheLimit) {
    CrawlFrontier frontier(url("https://example.com"), 3);
    // The refused links come before the real pages: if one of them used up a place, /a or /b would
    // be missing below. The extension check ignores case, as menu.PDF shows.
    frontier.enqueue(urls({"https://example.com/photo.jpg", "https://example.com/menu.PDF", "https://example.com/feed",
                           "https://example.com/cart/", "https://example.com/s/file", "https://example.com/blog.rss",
                           "https://cdn.example.net/page", "https://example.com/a", "https://example.com/b",
                           "https://example.com/c"}));
    frontier.next();
    EXPECT_EQ(drain(frontier), (std::vector<std::string>{"https://example.com/a", "https://example.com/b"}));
}

TEST(CrawlFrontier, StaysUnderTheSiteBasePath) {
    CrawlFrontier frontier(url("https://example.com/en/"), 100);
    EXPECT_EQ(frontier.root().absoluteString(), "https://example.com/en");
    EXPECT_EQ(frontier.basePath(), "/en");
    // Under the base /en, /about lies outside and /english only shares its first letters, so a
    // match has to end at a path segment. The cart is refused inside the folder as well, and
    // neither /EN/ address adds a page.
    frontier.enqueue(urls({"https://example.com/en/about", "https://example.com/about", "https://example.com/en/cart",
                           "https://example.com/english", "https://example.com/EN/", "https://example.com/EN/About.html",
                           "https://example.com/en/team"}));
    EXPECT_EQ(drain(frontier), (std::vector<std::string>{"https://example.com/en", "https://example.com/en/about",
                                                         "https://example.com/en/team"}));
    EXPECT_EQ(frontier.discoveredCount(), 3);
}

TEST(CrawlFrontier, CountsFollowHandOut) {
    CrawlFrontier frontier(url("https://example.com"), 10);
    frontier.enqueue(urls({"https://example.com/a", "https://example.com/b"}));
    ASSERT_EQ(frontier.pendingCount(), 3);
    for (std::int64_t handed = 1; handed <= 3; ++handed) {
        ASSERT_TRUE(frontier.next().has_value());
        EXPECT_EQ(frontier.pendingCount(), 3 - handed);
        EXPECT_EQ(frontier.discoveredCount(), 3);
    }
    EXPECT_FALSE(frontier.next().has_value());
}

TEST(CrawlFrontier, KeepsARootThatCannotBeNormalised) {
    CrawlFrontier frontier(url("ftp://example.com/pub/"), 10);
    // The ftp address is kept as given, trailing slash included, while the base path still loses
    // its slash. The root is not queued in this case, so the drain below begins with /pub/a.
    EXPECT_EQ(frontier.root().absoluteString(), "ftp://example.com/pub/");
    EXPECT_EQ(frontier.basePath(), "/pub");
    frontier.enqueue(urls({"https://example.com/pub/a"}));  // an ordinary page of the same host still counts
    EXPECT_EQ(drain(frontier), std::vector<std::string>{"https://example.com/pub/a"});
}

TEST(CrawlFrontier, FilesTheSiteLinksToAreNeverPages) {
    CrawlFrontier frontier(url("https://example.com"), 20);
    // Some of these are known by extension, others by folder: the /_files/ and /s/ addresses have
    // no extension at all. The limit of 20 is not reached, so a missing page was refused, not left
    // out for want of room.
    frontier.enqueue(urls({"https://example.com/files/price-list.docx", "https://example.com/menu.ODT",
                           "https://example.com/docs/list.csv", "https://example.com/book.epub",
                           "https://example.com/_files/ugd/abc_123", "https://example.com/s/menu", "https://example.com/about"}));
    EXPECT_EQ(drain(frontier), (std::vector<std::string>{"https://example.com/", "https://example.com/about"}));
}

TEST(CrawlFrontier, CountsNewSitePagesTheLimitLeftOut) {
    CrawlFrontier frontier(url("https://example.com"), 2);
    frontier.enqueue(urls({"https://example.com/a", "https://example.com/b", "https://example.com/B.html",
                           "https://example.com/c", "https://example.com/a", "https://example.com/",
                           "https://other.example/d", "https://example.com/photo.jpg", "https://example.com/cart"}));
    // Counted once each: b (in two forms) and c; never the accepted pages, other sites or files.
    EXPECT_EQ(frontier.discoveredCount(), 2);
    EXPECT_EQ(frontier.overLimitCount(), 2);
    frontier.enqueue(urls({"https://example.com/c/", "https://example.com/e"}));
    EXPECT_EQ(frontier.overLimitCount(), 3);

    CrawlFrontier roomy(url("https://example.com"), 10);
    roomy.enqueue(urls({"https://example.com/a", "https://example.com/b"}));
    EXPECT_EQ(roomy.overLimitCount(), 0);
}

TEST(CrawlFrontier, APageGivenBackMakesRoomForTheFirstPageTheLimitLeftOut) {
    CrawlFrontier frontier(url("https://example.com"), 3);
    // The root, /a and /b take the three places; /c, /d and /e are left out, and /c/ repeats /c.
    // Their order decides who gets a place later.
    frontier.enqueue(urls({"https://example.com/a", "https://example.com/b", "https://example.com/c",
                           "https://example.com/d", "https://example.com/c/", "https://example.com/e"}));
    EXPECT_TRUE(frontier.isFull());
    EXPECT_EQ(frontier.overLimitCount(), 3);  // c, d, e
    EXPECT_EQ(drain(frontier), (std::vector<std::string>{"https://example.com/", "https://example.com/a",
                                                         "https://example.com/b"}));
    // "/a" failed: the limit counts captured pages, so "/c" comes after all.
    frontier.release();
    // The place goes straight to /c: it moves from the left-out pages to the queue, so
    // overLimitCount falls from 3 to 2 and discoveredCount rises to 4. Accepted pages may thus
    // exceed the limit by the number given back.
    EXPECT_EQ(frontier.releasedCount(), 1);
    EXPECT_EQ(frontier.overLimitCount(), 2);
    EXPECT_EQ(drain(frontier), std::vector<std::string>{"https://example.com/c"});
    EXPECT_EQ(frontier.discoveredCount(), 4);
    // Two more give back two more places: "/d" and "/e", then room for a new page.
    frontier.release();
    frontier.release();
    // Only /d and /e were still left out, so this third call finds none to move and its place
    // stays open.
    frontier.release();
    EXPECT_EQ(drain(frontier), (std::vector<std::string>{"https://example.com/d", "https://example.com/e"}));
    EXPECT_FALSE(frontier.isFull());
    // /a stays known although its place was given back, so it is not queued again. /f takes the
    // open place and /g is left out.
    frontier.enqueue(urls({"https://example.com/a", "https://example.com/f", "https://example.com/g"}));
    EXPECT_EQ(drain(frontier), std::vector<std::string>{"https://example.com/f"});
    EXPECT_EQ(frontier.overLimitCount(), 1);  // g

    // A page given back with nothing left out leaves room for the next page found.
    CrawlFrontier roomy(url("https://example.com"), 1);
    roomy.next();
    roomy.release();
    roomy.enqueue(urls({"https://example.com/x"}));
    EXPECT_EQ(drain(roomy), std::vector<std::string>{"https://example.com/x"});
}

TEST(CrawlFrontier, CarriesOnFromItsJSONForm) {
    // The four places go to the root, /en/a, /en/b and /en/c; /en/d and /en/e are left out. With
    // the root handed out, the state saved is that of a crawl under way.
    CrawlFrontier original(url("https://example.com/en"), 4);
    original.enqueue(urls({"https://example.com/en/a", "https://example.com/en/b"}));
    original.next();
    original.enqueue(urls({"https://example.com/en/c", "https://example.com/en/d", "https://example.com/en/e"}));
    auto copy = CrawlFrontier::fromJSON(JSONValue::parse(original.toJSON().encoded()));
    EXPECT_EQ(copy.root(), original.root());
    EXPECT_EQ(copy.basePath(), "/en");
    EXPECT_EQ(copy.limit(), 4);
    EXPECT_EQ(copy.overLimitCount(), 2);
    // Both go on exactly alike: same pages handed out, same offers refused or counted.
    for (auto* frontier : {&original, &copy}) {
        // /en/a is known and /en/d already counted, so only /en/f raises overLimitCount, from 2 to
        // 3.
        frontier->enqueue(urls({"https://example.com/en/a", "https://example.com/en/f", "https://example.com/en/d"}));
        EXPECT_EQ(frontier->overLimitCount(), 3);
    }
    EXPECT_EQ(drain(copy), drain(original));
    EXPECT_EQ(copy.toJSON(), original.toJSON());
    // The pages kept for places given back, and how many were, go along too.
    for (auto* frontier : {&original, &copy}) frontier->enqueue(urls({"https://example.com/en/g", "https://example.com/en/h"}));
    auto again = CrawlFrontier::fromJSON(JSONValue::parse(original.toJSON().encoded()));
    for (auto* frontier : {&original, &again}) frontier->release();
    EXPECT_EQ(drain(again), drain(original));
    EXPECT_EQ(again.toJSON(), original.toJSON());
    EXPECT_EQ(again.releasedCount(), 1);
    // A journal of an earlier version has neither: nothing is kept, nothing was given back.
    auto older = *original.toJSON().object();
    older.erase("reserve");
    older.erase("released");
    EXPECT_EQ(CrawlFrontier::fromJSON(JSONValue(std::move(older))).releasedCount(), 0);

    // Each text is well-formed JSON with one thing wrong: overLimit is absent, the root is no URL,
    // a queue entry is a number, released is negative, or a reserve entry is just x. Unlike
    // reserve and released, overLimit may not be left out.
    for (const auto* damaged : {R"({"root":"https://example.com","basePath":"/","limit":3,"queue":[],"seen":[]})",
                                R"({"root":"not a url","basePath":"/","limit":3,"queue":[],"seen":[],"overLimit":[]})",
                                R"({"root":"https://example.com","basePath":"/","limit":3,"queue":[1],"seen":[],"overLimit":[]})",
                                R"({"root":"https://example.com","basePath":"/","limit":3,"queue":[],"seen":[],"overLimit":[],"released":-1})",
                                R"({"root":"https://example.com","basePath":"/","limit":3,"queue":[],"seen":[],"overLimit":[],"reserve":["x"]})"}) {
        SCOPED_TRACE(damaged);
        EXPECT_THROW(CrawlFrontier::fromJSON(JSONValue::parse(damaged)), JSONError);
    }
}

TEST(CrawlFrontier, QueueReadBackKeepsOnlyPagesALinkCouldBring) {
    CrawlFrontier original(url("https://example.com/en"), 20);
    original.enqueue(urls({"https://example.com/en/a"}));
    auto json = original.toJSON();
    // What a forged or damaged journal could hold in the queue.
    const std::vector<std::string> foreign = {
        "http://127.0.0.2:8080/en/ssrf", "file:///etc/passwd", "chrome://version/", "ftp://example.com/en/x",
        "https://example.com/fr/b", "https://example.com/en/file.pdf", "https://example.com/en/list.csv",
        "https://example.com/en/c?x=1",
        "https://EXAMPLE.com/en/d"};
    JSONValue::Array queue = *json["queue"].array();
    for (const auto& address : foreign) queue.emplace_back(address);
    queue.emplace_back("https://www.example.com/en/e");
    auto object = *json.object();
    object["queue"] = JSONValue(std::move(queue));
    // Reading does not refuse the foreign entries; taking them out is a separate call,
    // dropForeignQueued.
    auto read = CrawlFrontier::fromJSON(JSONValue(std::move(object)));

    // accepts answers for a link as found, so the address with a query and the one with an
    // upper-case host pass: enqueue would normalise them. A queue holds normalised addresses only,
    // so finding these two in it unaltered marks them as foreign too, and all nine are dropped.
    for (const auto& address : foreign) EXPECT_EQ(read.accepts(url(address)), address.ends_with("/d") || address.ends_with("=1")) << address;
    EXPECT_EQ(read.dropForeignQueued(), static_cast<std::int64_t>(foreign.size()));
    EXPECT_EQ(drain(read), (std::vector<std::string>{"https://example.com/en", "https://example.com/en/a",
                                                     "https://www.example.com/en/e"}));
}

}  // namespace
}  // namespace mossferry
