/*
 * Builds both wordings from one helper, so they agree on singular and plural: a count of 1 gives
 * "1 more page", while 0 and 2 give "more pages".
 */
#include "core/capture/PageLimitText.h"

namespace mossferry {

namespace {

std::string morePages(std::int64_t count, bool withVerb) {
    std::string line = std::to_string(count) + (count == 1 ? " more page" : " more pages");
    if (withVerb) line += count == 1 ? " was" : " were";
    return line + " found but not captured";
}

}  // namespace

std::string PageLimitText::reached(std::int64_t count) { return "Page limit reached: " + morePages(count, true) + "."; }

std::string PageLimitText::notCaptured(std::int64_t count) { return morePages(count, false); }

}  // namespace mossferry
