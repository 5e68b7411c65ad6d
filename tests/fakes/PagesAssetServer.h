#pragma once
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/site/HostRouting.h"

namespace mossferry {

/// What Cloudflare Pages answers for a request to one deployment, by the routing rules the
/// preview follows too (`HostRouting`): the files are the manifest's keys, the rules those of
/// its `_redirects` and `_headers`. So tests can tell whether a page is reachable by its
/// address once deployed.
class PagesAssetServer {
public:
    struct Answer {
        int status = 404;
        std::string file;      ///< the manifest key served; empty when none is
        std::string location;  ///< where a redirect leads; empty otherwise
        bool operator==(const Answer&) const = default;
    };

    /// `manifest`: the deployment's manifest (its keys are the files); `redirects` and
    /// `headers`: the texts of its control files, empty when it has none.
    PagesAssetServer(const std::map<std::string, std::string>& manifest, std::string_view redirects,
                     std::string_view headers = {});
    PagesAssetServer(const PagesAssetServer&) = delete;
    PagesAssetServer& operator=(const PagesAssetServer&) = delete;

    /// The answer for a request target ("/%D0%BE-%D0%BD%D0%B0%D1%81/?x=1"); a raw non-ASCII path
    /// is first encoded as a browser would send it.
    Answer answer(std::string_view target) const;
    /// The whole answer, its header fields too, for a request on `host`.
    HostRouting::Answer full(std::string_view target, std::string_view host = "localhost") const;

private:
    std::set<std::string, std::less<>> files_;
    HostRouting routing_;
};

}  // namespace mossferry
