#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mossferry::test {

/// The host's routing written as a table of cases over one small site folder, so that the
/// same table runs against the routing rules themselves, the preview server, the desktop's
/// preview scheme and the host's own local server (`wrangler pages dev`).
namespace HostRoutingCases {

/// One request and what the host answers.
struct Case {
    std::string target;
    int status = 200;      ///< 500 stands for any server error
    std::string file;      ///< the site file served, relative ("about.html"); empty for a redirect or an error
    std::string location;  ///< a redirect's target; empty otherwise
    /// False for what the host's local server answers otherwise than the deployed site:
    /// it serves its folder as it stands, without the deploy's file list, so it serves files a
    /// deploy never sends and refuses its own control files with an error.
    bool onLocalServer = true;
};

/// One header field the host sends (or, when `value` is absent, does not send) for a request.
struct HeaderCase {
    std::string target;
    std::string host;
    std::string header;  ///< lower case
    std::optional<std::string> value;
};

/// Every file of the folder, relative path to bytes. An HTML page's body is its own relative
/// path, so that a page shown in a browser tells which file it is.
const std::map<std::string, std::string>& files();
/// Writes `files()` into `folder`.
void write(const std::filesystem::path& folder);

const std::vector<Case>& cases();
const std::vector<HeaderCase>& headerCases();

/// The text a browser shows for the file `relative` (the body of an HTML page).
std::string shownText(const std::string& relative);

}  // namespace HostRoutingCases

}  // namespace mossferry::test
