// Arbitrary HTML as both an original page and a rebuilt body (the input split at its first
// 0x01 byte, or in the middle): the content check never crashes, its share stays within 0 and
// 1, a page's text always covers itself in full, and the report renders as JSON and HTML.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/site/MigrationReport.h"
#include "core/site/MigrationReportHTML.h"
#include "core/site/MigrationReportJSON.h"
#include "core/site/PageContent.h"
#include "core/site/SiteAssembler.h"
#include "core/site/TextCoverage.h"

namespace {

using namespace mossferry;

const LinkRewriter& rewriter() {
    static const LinkRewriter shared(*URL::parse("https://www.example.com/"),
                                     {{"https://images.example-cdn.com/a.jpg", "/assets/a.jpg"}});
    return shared;
}

PageCapture capture(std::string_view html) {
    return {*URL::parse("https://www.example.com/about"), "/about", "/about", "About", "An about page.", std::string(html),
            false, {}, {}, {{{{"email", "email", "Email", true}}}}, {}, {}, "en", {}, 1000, 10};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\x01') == std::string_view::npos ? input.size() / 2 : input.find('\x01');
    const auto original = input.substr(0, split), rebuilt = input.substr(std::min(split + 1, input.size()));

    const auto text = PageContent::parse(original).text;
    if (TextCoverage(text).of(text).kept != 1.0) std::abort();

    const auto page = SiteAssembler::document("About", "", "en", DesignSystem{}, rebuilt, "", rewriter());
    const auto report = PageReport::compare(capture(original), page, rewriter(), {{"site.css", 100}});
    if (!report.textKept || *report.textKept < 0 || *report.textKept > 1) std::abort();
    if (report.missingText.size() > TextCoverage::maxPassages) std::abort();

    const auto whole = MigrationReport::of({report});
    MigrationReportJSON::encoded(whole).encoded();
    MigrationReportHTML::render(whole, {"Site", "https://www.example.com/", "now", {{"/about", std::string(rebuilt)}}});
    MigrationReport::restoreInstruction(report);
    return 0;
}
