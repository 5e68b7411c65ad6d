// The rebuilt fixture sites (photographs, the whole walk, a Claude that passes each page's
// reduced content through) in Chromium beside their originals: a phone loads only the image
// size it needs, nothing shifts as images arrive, and axe-core finds no serious or critical
// violation on a rebuilt page that its original did not have.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "app/render/AccessibilityAudit.h"
#include "core/common/JSONValue.h"
#include "fakes/RebuiltFixtureSite.h"
#include "platform/ChromiumWebView.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;
using Kind = FixtureSite::Kind;

constexpr double phoneScale = 2.6;
constexpr int phoneWidth = 412;

struct Shown {
    std::string chosen;  ///< the address the browser picked
    double width = 0;    ///< CSS pixels on the page
    std::string srcset;  ///< of the AVIF source, where there is one
    std::string html;    ///< the markup around it, for messages
};

/// Every image of the loaded page: what the browser chose and how wide it is shown.
std::vector<Shown> shownImages(WebView& view) {
    const auto text = view.evaluateToString(R"js(JSON.stringify([...document.images].map((img) => {
        const avif = img.parentElement && img.parentElement.querySelector("source[type='image/avif']");
        return { chosen: new URL(img.currentSrc, location.href).pathname,
                 width: img.getBoundingClientRect().width, srcset: avif ? avif.getAttribute("srcset") : "",
                 html: img.parentElement.parentElement.outerHTML.slice(0, 600) };
      })))js",
                                            10s, {});
    std::vector<Shown> shown;
    const JSONValue list = JSONValue::parse(text.value_or("[]"));
    for (const auto& item : *list.array())
        shown.push_back({*item["chosen"].string(), item["width"].number().value_or(0), *item["srcset"].string(),
                         *item["html"].string()});
    return shown;
}

/// The widths a srcset offers, by path.
std::map<std::string, int> offered(const std::string& srcset) {
    std::map<std::string, int> widths;
    static const std::regex entry(R"re(([^\s,]+)\s+(\d+)w)re");
    for (std::sregex_iterator it(srcset.begin(), srcset.end(), entry), end; it != end; ++it)
        widths[(*it)[1]] = std::stoi((*it)[2]);
    return widths;
}

std::set<std::string> severeRules(const std::vector<AxeViolation>& violations) {
    std::set<std::string> rules;
    for (const auto& violation : violations)
        if (AccessibilityAudit::isSevere(violation)) rules.insert(violation.rule);
    return rules;
}

class RebuiltSiteTest : public ::testing::TestWithParam<Kind> {
protected:
    static void TearDownTestSuite() {
        sites_.clear();
        work_.reset();
    }

    /// Made on first use and shared by the tests of its kind (ctest runs each test alone, so
    /// a process makes only the site its test needs).
    RebuiltFixtureSite& site() {
        if (!work_) work_ = std::make_unique<test::TempDir>();
        auto& made = sites_[GetParam()];
        if (!made) made = std::make_unique<RebuiltFixtureSite>(GetParam(), work_->path() / (GetParam() == Kind::wix ? "wix" : "sq"));
        return *made;
    }

    std::unique_ptr<ChromiumWebView> browser(int width, double scale) {
        WebViewOptions options;
        options.width = width;
        options.height = 900;
        options.deviceScaleFactor = scale;
        options.hostResolverRules = site().hostResolverRules();
        return std::make_unique<ChromiumWebView>(options, std::stop_token());
    }

    static inline std::unique_ptr<test::TempDir> work_;
    static inline std::map<Kind, std::unique_ptr<RebuiltFixtureSite>> sites_;
};

TEST_P(RebuiltSiteTest, APhoneLoadsOnlyTheImageSizeItNeedsAndNothingShifts) {
    auto view = browser(phoneWidth, phoneScale);
    site().clearRebuiltRequests();
    const PageImageLoad load = loadImages(*view, site().rebuiltAddress("/"));
    EXPECT_EQ(load.imageLayoutShift, 0.0);
    const auto shown = shownImages(*view);
    std::multiset<std::string> requested;
    for (const auto& target : site().rebuiltRequests())
        if (target.starts_with("/assets/")) requested.insert(target);
    std::size_t responsive = 0;
    for (const auto& image : shown) {
        SCOPED_TRACE(image.chosen);
        if (image.srcset.empty()) continue;  // a logo or icon that has no sizes
        ++responsive;
        const auto sizes = offered(image.srcset);
        ASSERT_TRUE(sizes.contains(image.chosen)) << "not the AVIF size: " << image.srcset;
        // Of this image's sizes, only the chosen one was fetched, and only once.
        for (const auto& [path, width] : sizes) EXPECT_EQ(requested.count(path), path == image.chosen ? 1u : 0u) << path;
        // Never more than the screen's width in device pixels (the most `sizes` can ask for
        // on a phone), never less than the size just below what its box needs.
        const double need = image.width * phoneScale, screen = phoneWidth * phoneScale;
        int most = 0, least = 0;
        for (const auto& [path, width] : sizes) {
            if (width >= screen && (most == 0 || width < most)) most = width;
            if (width < need && width > least) least = width;
        }
        const int chosen = sizes.at(image.chosen);
        EXPECT_TRUE(chosen <= (most == 0 ? chosen : most) && chosen >= least)
            << chosen << " for a box needing " << need << " (offered " << image.srcset << ") in " << image.html;
    }
    EXPECT_GT(responsive, 0u);
    // No original file was fetched: the page's images all came as sizes made for it.
    for (const auto& target : requested) EXPECT_TRUE(target.find("w.") != std::string::npos || target.ends_with(".png") ||
                                                         target.ends_with(".svg") || target.ends_with(".ico"))
                                             << target;
}

TEST_P(RebuiltSiteTest, RebuiltPagesHaveNoSeriousAccessibilityViolationTheOriginalsDidNot) {
    auto view = browser(1350, 1);
    for (const std::string path : {"/", "/about", "/contact"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(view->load(*URL::parse(site().originalAddress(path)), 30s, {}).outcome,
                  NavigationResult::Outcome::finished);
        const auto before = severeRules(AccessibilityAudit::run(*view, 60s, {}));
        ASSERT_EQ(view->load(*URL::parse(site().rebuiltAddress(path)), 30s, {}).outcome,
                  NavigationResult::Outcome::finished);
        const auto violations = AccessibilityAudit::run(*view, 60s, {});
        for (const auto& violation : violations) {
            if (!AccessibilityAudit::isSevere(violation) || before.contains(violation.rule)) continue;
            ADD_FAILURE() << "new " << violation.impact << " violation " << violation.rule << " at "
                          << (violation.targets.empty() ? std::string("?") : violation.targets.front());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FixtureSites, RebuiltSiteTest, ::testing::Values(Kind::squarespace, Kind::wix),
                         [](const auto& info) { return info.param == Kind::wix ? "Wix" : "Squarespace"; });

}  // namespace
}  // namespace mossferry
