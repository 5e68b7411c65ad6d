/*
 * Checks how an address found on a page of the new site is reduced to one comparable destination,
 * and how it is turned into the path of a file in the site folder. Both depend on the page given
 * to the constructor, against which relative addresses are resolved.
 */
#include "core/site/NewSiteAddresses.h"

#include <gtest/gtest.h>

namespace mossferry {
namespace {

TEST(NewSiteAddressesTest, AddressesThatLeadToTheSamePlaceShareADestination) {
    const NewSiteAddresses about("/about");
    // On the site itself the query and fragment go, as do a closing slash and index.html. Another
    // host keeps its query, and only its scheme and host are made small. The page counts as a
    // folder, so team on /about leads to /about/team and ../menu to /menu.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/menu", "/menu"},
        {"/menu/", "/menu"},
        {"/menu/index.html#drinks", "/menu"},
        {"../menu?from=about", "/menu"},
        {"team", "/about/team"},
        {"#top", "/about"},
        {"/", "/"},
        {"/caf%C3%A9-menu", "/caf\u00E9-menu"},
        {" /caf\u00E9-menu ", "/caf\u00E9-menu"},
        {"HTTPS://Book.Example.com/harbour/?day=mon#slot", "https://book.example.com/harbour?day=mon"},
        {"https://book.example.com", "https://book.example.com"},
        {"//book.example.com/harbour/", "https://book.example.com/harbour"},
        {"mailto:Hello@Harbour.example", "mailto:hello@harbour.example"},
        {"tel:+44 1234", "tel:+44 1234"},
    };
    for (const auto& [address, destination] : cases) EXPECT_EQ(about.destination(address), destination) << address;
    EXPECT_EQ(about.pageDestination(), "/about");
    EXPECT_EQ(NewSiteAddresses("/").pageDestination(), "/");
    EXPECT_EQ(NewSiteAddresses("/caf\u00E9").destination("#x"), "/caf\u00E9");
}

TEST(NewSiteAddressesTest, LocalFiles) {
    const NewSiteAddresses menu("/menu");
    EXPECT_EQ(menu.localFile("/site.css"), "site.css");
    EXPECT_EQ(menu.localFile("/assets/a%20b.jpg?v=2"), "assets/a b.jpg");
    EXPECT_EQ(menu.localFile("photo.jpg"), "menu/photo.jpg");
    EXPECT_EQ(menu.localFile("/about/"), "about/index.html");
    // Only addresses on the site itself name a file; another host, a data address and an empty one
    // give nullopt.
    EXPECT_EQ(menu.localFile("https://fonts.example/x.css"), std::nullopt);
    EXPECT_EQ(menu.localFile("data:image/png;base64,AAAA"), std::nullopt);
    EXPECT_EQ(menu.localFile(""), std::nullopt);
}

}  // namespace
}  // namespace mossferry
