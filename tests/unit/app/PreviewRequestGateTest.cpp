#include "app/preview/PreviewRequestGate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mossferry {
namespace {

TEST(PreviewRequestGateTest, AHeadEndsAtItsFirstEmptyLine) {
    const std::string head = "GET /about/ HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
    const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
        {"", std::nullopt},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", std::nullopt},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r", std::nullopt},
        {head, head.size()},
        // What follows the head (a body, the next request) stays in the socket.
        {head + "name=x", head.size()},
        {head + head, head.size()},
        // Lines that end with "\n" alone: the library reads those as lines too.
        {"GET / HTTP/1.1\nHost: 127.0.0.1\n\r\n", 33},
        // A head without headers.
        {"GET / HTTP/1.1\r\n\r\n", 18},
        // An empty line first is a line the library reads, and refuses, on its own.
        {"\r\nGET / HTTP/1.1\r\n\r\n", 2},
        // "\r\r\n" is not an empty line.
        {"GET / HTTP/1.1\r\nX: a\r\r\n", std::nullopt},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(PreviewRequestGate::headLength(bytes), expected) << bytes;
}

}  // namespace
}  // namespace mossferry
