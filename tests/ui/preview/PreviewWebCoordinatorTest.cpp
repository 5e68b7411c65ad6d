// When a browser pane loads: only for a new address or a new reload token.

#include "desktop/PreviewWebCoordinator.h"

#include <gtest/gtest.h>

namespace mossferry {
namespace {

TEST(PreviewWebCoordinator, LoadsOnlyWhenTheAddressOrTheTokenChanged) {
    const QUrl home("sitepreview://site/");
    const QUrl about("sitepreview://site/about/");
    struct Case {
        QUrl url;
        qint64 token;
        std::optional<QUrl> lastURL;
        qint64 lastToken;
        bool loads;
    };
    const Case cases[] = {
        {home, 0, std::nullopt, 0, true},  // first load
        {home, 0, home, 0, false},         // nothing changed
        {about, 0, home, 0, true},         // another page
        {home, 1, home, 0, true},          // a revision raised the token
        {QUrl(), 1, home, 0, false},       // nothing to show
        {QUrl(), 0, std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString() + " token " + std::to_string(c.token));
        EXPECT_EQ(PreviewWebCoordinator::needsLoad(c.url, c.token, c.lastURL, c.lastToken), c.loads);
    }
}

}  // namespace
}  // namespace mossferry
