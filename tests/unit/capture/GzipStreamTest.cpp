/*
 * Feeds compressed bytes to GzipStream in pieces of several sizes and checks what reaches the sink
 * and which of complete, damaged and exceeded end up set. The helper inflated drives one stream
 * through feed until the input ends or feed returns false, and zlibCompressed makes input in
 * zlib's own wrapping beside the gzip data from the test support. The static decompress is held to
 * the same results in one call, with nullopt where the data is cut short or outgrows the limit.
 */
#include "core/capture/GzipStream.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include "support/TestSupport.h"

namespace mossferry {
namespace {

/// What feeding `compressed` in pieces of `piece` bytes hands on.
std::string inflated(GzipStream& stream, std::string_view compressed, std::size_t piece) {
    std::string out;
    // The last piece may be shorter, since substr stops at the end: 10 bytes in pieces of 4 go in
    // as 4, 4 and 2.
    for (std::size_t at = 0; at < compressed.size(); at += piece)
        if (!stream.feed(compressed.substr(at, piece), [&](std::string_view text) {
                out.append(text);
                return true;
            }))
            break;
    return out;
}

std::string zlibCompressed(std::string_view bytes) {
    // compressBound gives the worst-case size; compress then overwrites length with the bytes
    // really written, and the resize below cuts the unused zeros off.
    uLongf length = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(length, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(bytes.data()),
             static_cast<uLong>(bytes.size()));
    out.resize(length);
    return out;
}

TEST(GzipStream, InflatesWhatEverWayTheBytesArrive) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "<url><loc>https://example.com/p" + std::to_string(i) + "</loc></url>\n";
    const auto gz = test::gzip(text);
    struct Case {
        std::string name;
        std::string compressed;
        std::string expected;
        bool complete;
        bool damaged;
    };
    const Case cases[] = {
        {"one member", gz, text, true, false},
        {"two members, as files joined with cat", gz + test::gzip("tail"), text + "tail", true, false},
        {"zlib data", zlibCompressed(text), text, true, false},
        {"bytes after the end are left unread", gz + "junk", text, true, false},
        {"cut short", gz.substr(0, gz.size() / 2), "", false, false},
        {"not compressed at all", text.substr(0, 5000), "", false, true},
    };
    for (const auto& c : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, c.compressed.size()}) {
            SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
            // The limit leaves room for the two-member case, which yields 4 bytes more than text;
            // with text.size() alone it would count as exceeded.
            GzipStream stream(text.size() + 10);
            const auto out = inflated(stream, c.compressed, piece);
            // Compared whole, without printing kilobytes of sitemap on a failure.
            if (!c.expected.empty()) {
                EXPECT_TRUE(out == c.expected) << out.size() << " bytes, not " << c.expected.size();
            }
            // How much comes out before the cut is not fixed, so the case has no expected text and
            // only has to be a prefix of it.
            if (c.name == "cut short") {
                EXPECT_TRUE(out == text.substr(0, out.size()));  // what came before the cut
            }
            EXPECT_EQ(stream.complete(), c.complete);
            EXPECT_EQ(stream.damaged(), c.damaged);
            EXPECT_FALSE(stream.exceeded());
        }
    }
    EXPECT_EQ(GzipStream::decompress(gz, text.size()), text);
    // The missing byte belongs to the gzip trailer, after the compressed data, so even a text that
    // inflated in full is refused while the trailer is incomplete.
    EXPECT_EQ(GzipStream::decompress(gz.substr(0, gz.size() - 1), text.size()), std::nullopt);
}

TEST(GzipStream, NeverHandsOnMoreThanItsLimit) {
    // A few kilobytes that inflate to 64 MiB.
    const auto bomb = test::gzip(std::string(64 << 20, ' '));
    ASSERT_LT(bomb.size(), 100'000u);
    GzipStream stream(1 << 20);
    std::size_t handed = 0;
    EXPECT_FALSE(stream.feed(bomb, [&](std::string_view text) {
        handed += text.size();
        return true;
    }));
    // The sink gets the full 1,048,576 bytes the limit allows before feed reports false.
    EXPECT_EQ(handed, std::size_t{1} << 20);
    EXPECT_TRUE(stream.exceeded());
    bool tooLarge = false;
    EXPECT_EQ(GzipStream::decompress(bomb, 1 << 20, &tooLarge), std::nullopt);
    EXPECT_TRUE(tooLarge);
    // Exactly at the limit is no excess.
    EXPECT_EQ(GzipStream::decompress(test::gzip("12345"), 5), "12345");
    EXPECT_EQ(GzipStream::decompress(test::gzip("123456"), 5), std::nullopt);

    // A sink that wants no more ends the stream.
    GzipStream early(1 << 30);
    int calls = 0;
    // The sink returns true for calls 1 and 2 and false for call 3. The limit of 1 GiB lies far
    // above the 64 MiB of data, so only the sink can have stopped the feed.
    EXPECT_FALSE(early.feed(bomb, [&](std::string_view) { return ++calls < 3; }));
    EXPECT_EQ(calls, 3);
}

TEST(GzipStream, TellsGzipDataByItsMagicBytes) {
    EXPECT_TRUE(GzipStream::looksCompressed(test::gzip("x")));
    // The lone \x1f is just the first of the two magic bytes, which is not enough.
    for (const std::string_view other : {"<?xml", "\x1f", "", "PK\x03\x04"}) EXPECT_FALSE(GzipStream::looksCompressed(other));
}

}  // namespace
}  // namespace mossferry
