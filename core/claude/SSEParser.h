#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace mossferry {

/// Turns the lines of a server-sent-event stream into events, one per "data:" line.
/// Lines need not be separated by blank lines; unknown lines are skipped.
class SSEParser {
public:
    struct Event {
        std::optional<std::string> name;  ///< from the "event:" line just before, if any
        std::string data;                 ///< the text of one "data:" line
        bool operator==(const Event&) const = default;
    };

    /// Takes one line (a trailing CR is dropped); returns the event it completes, if any.
    std::optional<Event> feed(std::string_view line);

private:
    std::optional<std::string> pendingName_;
};

}  // namespace mossferry
