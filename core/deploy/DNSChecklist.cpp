#include "core/deploy/DNSChecklist.h"

#include "core/common/Settings.h"
#include "core/common/Text.h"
#include "core/project/SiteBuilder.h"

namespace mossferry::DNSChecklist {

std::string bareDomain(std::string_view sourceHost) {
    std::string domain = Text::lowercased(sourceHost);
    if (domain.starts_with("www.")) domain.erase(0, 4);
    return domain;
}

std::vector<std::string> steps(std::string_view projectName, std::string_view sourceHost) {
    const std::string builders = SiteBuilders::displayNames("/");
    const std::string p(projectName);
    const std::string d = bareDomain(sourceHost);
    // The order carries meaning: the DNS records are recreated before the nameservers switch, and
    // the old plan is cancelled last, after the new site has been confirmed.
    return {
        "Open https://" + p + Settings::pagesDomainSuffix + " and check every page, form, and gallery.",
        "Cloudflare dashboard \u2192 Workers & Pages \u2192 " + p +
            " \u2192 Custom domains \u2192 Set up a custom domain \u2192 add " + d + " and www." + d + ".",
        "If " + d +
            " is not yet on Cloudflare: add it as a site (Free plan) and change the nameservers at your "
            "registrar to the two Cloudflare gives you. If the domain was bought through " +
            SiteBuilders::displayNames(" or ") + ", either transfer it out or edit its nameservers in their domain settings.",
        "Recreate any non-website DNS records (MX for email, TXT for verification/SPF/DKIM) in Cloudflare "
        "BEFORE switching nameservers, or email will break. Copy them from the " + builders + " DNS settings.",
        "Once Cloudflare shows the custom domain as Active (usually minutes, up to 24 h), load https://" + d +
            " and https://www." + d + ".",
        "Contact form: in Resend, verify " + d +
            " as a sending domain and set CONTACT_FROM to an address on it (until then only test sends to "
            "your own Resend account email work).",
        "Keep the " + builders + " site for a week while you confirm traffic and forms, then cancel the plan "
        "(keep the domain registration if it's there).",
    };
}

}  // namespace mossferry::DNSChecklist
