// A Messages stream of arbitrary lines: the parser never fails, the accumulator fails only
// with ClaudeError (an "error" event).
#include <cstdint>
#include <string_view>

#include "core/claude/ClaudeError.h"
#include "core/claude/SSEParser.h"
#include "core/claude/StreamAccumulator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    mossferry::SSEParser parser;
    mossferry::StreamAccumulator accumulator;
    try {
        while (!rest.empty()) {
            auto end = rest.find('\n');
            auto line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (auto event = parser.feed(line)) accumulator.consume(*event);
        }
        if (auto event = parser.feed("")) accumulator.consume(*event);
    } catch (const mossferry::ClaudeError&) {
    }
    (void)accumulator.text();
    return 0;
}
