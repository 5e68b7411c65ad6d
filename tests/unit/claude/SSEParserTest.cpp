/*
 * Checks how single lines of a server-sent event stream become events with an optional name and a
 * data string. Each case feeds its lines in order to one fresh parser, because an event name is
 * held inside the parser until the next data line takes it. The collected events are then compared
 * with the expected ones.
 */
#include "core/claude/SSEParser.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mossferry {
namespace {

using Event = SSEParser::Event;

/// Feeds `lines` to one parser and returns the events in order.
std::vector<Event> parse(const std::vector<std::string>& lines) {
    SSEParser parser;
    std::vector<Event> events;
    for (const auto& line : lines) {
        // Lines that complete no event return nothing, so the result can be shorter than the
        // input.
        if (auto event = parser.feed(line)) events.push_back(*event);
    }
    return events;
}

// An expected event lists its name, or std::nullopt if none was pending, and then its data.
struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<Event> events;
};

TEST(SSEParser, TurnsLinesIntoEvents) {
    // A data line gives its event at once, without waiting for a blank line, and uses up the
    // pending name: after "event: message_start", "a" gets the name and "b" has none. Names are
    // trimmed on both sides, but data loses only one leading space and one final CR, so "data:  x"
    // keeps a space.
    const std::vector<Case> cases = {
        {"data with one space and a CR", {"data: {\"type\":\"ping\"}\r"}, {{std::nullopt, "{\"type\":\"ping\"}"}}},
        {"only one leading space is removed", {"data:  x"}, {{std::nullopt, " x"}}},
        {"no space after the colon", {"data:x"}, {{std::nullopt, "x"}}},
        {"empty data", {"data:"}, {{std::nullopt, ""}}},
        {"trailing spaces of data stay", {"data: x  "}, {{std::nullopt, "x  "}}},
        {"only one CR is removed", {"data: x\r\r"}, {{std::nullopt, "x\r"}}},
        {"name attaches to the next data line only",
         {"event: message_start", "data: a", "data: b"},
         {{"message_start", "a"}, {std::nullopt, "b"}}},
        {"name is trimmed of spaces and tabs", {"event:\t ping \t\r", "data: a"}, {{"ping", "a"}}},
        {"a later name replaces the pending one", {"event: one", "event: two", "data: a"}, {{"two", "a"}}},
        {"blank lines, comments, id and retry keep the pending name",
         {"event: delta", "", ": keep-alive", "id: 7", "retry: 100", "data: a"},
         {{"delta", "a"}}},
        {"event lines and blank lines alone give nothing", {"event: ping", "", "\r", "event: x"}, {}},
        {"matching is case-sensitive", {"Event: x", "DATA: y", "data: z"}, {{std::nullopt, "z"}}},
        {"a line that only contains data: is not data", {" data: x", "xdata: y"}, {}},
        {"each data line is its own event, without a blank line",
         {"data: 1", "data: 2", "", "data: 3"},
         {{std::nullopt, "1"}, {std::nullopt, "2"}, {std::nullopt, "3"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.lines), c.events) << c.what;
    }
}

}  // namespace
}  // namespace mossferry
