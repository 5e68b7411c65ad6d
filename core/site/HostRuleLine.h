#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mossferry {

/// One line of a host rule file (`_redirects`, `_headers`) that holds a rule, with its place
/// in the file, for the host's limits.
struct HostRuleLine {
    std::size_t number = 0;  ///< from 1
    std::size_t length = 0;  ///< characters of the trimmed line
    std::string text;        ///< the trimmed line

    /// The lines of a rule file as the host reads them: trimmed, without blank lines and comments.
    static std::vector<HostRuleLine> of(std::string_view file);
    /// `text` without the white space the host ignores around it.
    static std::string_view trimmed(std::string_view text);
};

}  // namespace mossferry
