/*
 * Turns a call's key into the words shown for it.
 */
#include "core/rebuild/RebuildText.h"

namespace mossferry {

std::string RebuildText::callLabel(std::string_view key) {
    return key == designKey ? "Shared design (CSS, header, footer)" : std::string(key);
}

}  // namespace mossferry
