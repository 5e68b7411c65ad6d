#pragma once
#include <cstdint>
#include <string>

namespace mossferry {

/// Words for the pages a crawl found beyond its page limit, shared by the crawl's log, the
/// desktop's crawl stage and the command line's project listing.
namespace PageLimitText {

/// "Page limit reached: 37 more pages were found but not captured." ("1 more page was").
std::string reached(std::int64_t count);
/// "37 more pages found but not captured", to follow a count of captured pages.
std::string notCaptured(std::int64_t count);

}  // namespace PageLimitText

}  // namespace mossferry
