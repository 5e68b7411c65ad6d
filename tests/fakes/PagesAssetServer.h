#pragma once
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mossferry {

/// What Cloudflare Pages answers for a request to one deployment, worked out the way its asset
/// server does, so that tests can tell whether a page is reachable by its address once
/// deployed. The rules of `_redirects` are matched against the path as a browser sends it
/// (percent-encoded, upper-case hex), after each rule's source was read the way the host reads
/// it; files are then looked up by the percent-decoded path among the manifest's keys: a folder
/// address serves its index.html, a path whose folder has one is sent there with a 308, and
/// anything else is the deployment's 404.html with status 404.
class PagesAssetServer {
public:
    struct Answer {
        int status = 404;
        std::string file;      ///< the manifest key served; empty when none is
        std::string location;  ///< where a redirect leads; empty otherwise
        bool operator==(const Answer&) const = default;
    };

    /// `manifest`: the deployment's manifest (its keys are the files); `redirects`: the text of
    /// its `_redirects` file, empty when it has none.
    PagesAssetServer(const std::map<std::string, std::string>& manifest, std::string_view redirects);

    /// The answer for a request target ("/%D0%BE-%D0%BD%D0%B0%D1%81/?x=1"); a raw non-ASCII path
    /// is first encoded as a browser would send it.
    Answer answer(std::string_view target) const;

    /// `path` with every byte a browser percent-encodes in a path (non-ASCII bytes, space, '"',
    /// '<', '>', '`', '{', '}') written as an upper-case escape; escapes already there stay.
    static std::string browserEncoded(std::string_view path);

private:
    struct Rule {
        std::string from;
        std::string to;
        int status = 302;
    };

    const Rule* matchingRule(const std::string& path) const;
    Answer asset(const std::string& encoded) const;
    bool has(const std::string& file) const { return files_.contains(file); }

    std::set<std::string> files_;
    std::vector<Rule> staticRules_;   // exact sources, matched first
    std::vector<Rule> dynamicRules_;  // sources with a "*", in file order
};

}  // namespace mossferry
