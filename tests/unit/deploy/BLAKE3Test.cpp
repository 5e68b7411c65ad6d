/*
 * Checks that the BLAKE3 routes give the same digest for the same bytes. Known digests from the
 * vector file and from literals anchor the results; beyond those, random and zero-filled inputs
 * are compared with portableHash as the reference. allDigests gathers the routes for one input,
 * leaving out paths the processor lacks, so the coverage of a run depends on the machine. The
 * inputs are reproducible, which lets a failing length be run again.
 */
#include "core/deploy/BLAKE3.h"

#include "core/common/JSONValue.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace mossferry {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr BLAKE3::Path allPaths[] = {BLAKE3::Path::portable, BLAKE3::Path::sse41,
                                     BLAKE3::Path::avx2};

/// The input of the official vectors: byte i is i mod 251.
Bytes vectorInput(std::size_t length) {
    // 251 does not divide the 1024-byte chunk size, so neighbouring chunks differ: byte 1024 is
    // 1024 mod 251 = 20, not 0. Chunks hashed in the wrong order would therefore change the
    // digest.
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    return bytes;
}

Bytes randomBytes(std::size_t length, unsigned seed) {
    // The standard fixes the output of mt19937 for a given seed, so the same seed gives the same
    // bytes on every platform.
    std::mt19937 generator(seed);
    Bytes bytes(length);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

std::string hex(const BLAKE3::Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // High nibble first: 0xAF becomes "af". This is kept apart from BLAKE3::hexHash so that one
    // can check the other.
    for (std::uint8_t byte : digest) text += {digits[byte >> 4], digits[byte & 0xF]};
    return text;
}

/// Every hashing route for `bytes`: the stack-based reference, `hash` itself and each path
/// the processor supports.
std::vector<std::pair<std::string, BLAKE3::Digest>> allDigests(std::span<const std::uint8_t> bytes) {
    std::vector<std::pair<std::string, BLAKE3::Digest>> digests = {
        {"portableHash", BLAKE3::portableHash(bytes)}, {"hash", BLAKE3::hash(bytes)}};
    // hashWith is reached only after isSupported, since running instructions the processor lacks
    // would end the process.
    for (BLAKE3::Path path : allPaths)
        if (BLAKE3::isSupported(path))
            digests.emplace_back(std::string(BLAKE3::name(path)), BLAKE3::hashWith(path, bytes));
    return digests;
}

TEST(BLAKE3, EveryOfficialVectorOnEveryPath) {
    JSONValue file = JSONValue::parse(test::readFile(MOSSFERRY_FIXTURES "/blake3/test_vectors.json"));
    const JSONValue::Array* cases = file["cases"].array();
    ASSERT_NE(cases, nullptr);
    ASSERT_EQ(cases->size(), 35u);
    for (const JSONValue& testCase : *cases) {
        auto length = static_cast<std::size_t>(testCase["input_len"].integer().value());
        // BLAKE3 output can be extended, and a shorter output is a prefix of a longer one. The
        // first 64 hex digits are the 32 bytes a Digest holds.
        std::string expected = testCase["hash"].string()->substr(0, 64);
        Bytes input = vectorInput(length);
        for (const auto& [route, digest] : allDigests(input))
            EXPECT_EQ(hex(digest), expected) << length << " bytes by " << route;
        EXPECT_EQ(BLAKE3::hexHash(input), expected) << length;
    }
}

TEST(BLAKE3, ChunkAndTreeBoundaries) {
    // Lengths just around one and two chunks: the last chunk full or not, one parent or two.
    const std::pair<std::size_t, std::string> cases[] = {
        {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
        {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
        {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
        {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
        {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
    };
    // 1024 bytes are one chunk and need no parent. 1025 add a one-byte chunk and one parent; 2049
    // make three chunks and two parents.
    for (const auto& [length, expected] : cases) {
        Bytes input = vectorInput(length);
        for (const auto& [route, digest] : allDigests(input))
            EXPECT_EQ(hex(digest), expected) << length << " bytes by " << route;
    }
}

TEST(BLAKE3, VectorPathsAgreeWithThePortableReference) {
    std::vector<BLAKE3::Path> vectorPaths;
    for (BLAKE3::Path path : {BLAKE3::Path::sse41, BLAKE3::Path::avx2})
        if (BLAKE3::isSupported(path)) vectorPaths.push_back(path);
    if (vectorPaths.empty()) GTEST_SKIP() << "this processor has no vector path";
    // Starting one byte into the buffer keeps the vector loads honest about alignment.
    Bytes buffer = randomBytes(20'000 + 1, 7);
    // 37 is odd and shares no factor with the 64-byte block or the 1024-byte chunk, so the lengths
    // end at many different places within both. The last one is 37 * 540 = 19,980 bytes.
    for (std::size_t length = 0; length <= 20'000; length += 37) {
        std::span<const std::uint8_t> input(buffer.data() + 1, length);
        std::string reference = hex(BLAKE3::portableHash(input));
        for (BLAKE3::Path path : vectorPaths)
            ASSERT_EQ(hex(BLAKE3::hashWith(path, input)), reference)
                << length << " bytes by " << BLAKE3::name(path);
    }
}

TEST(BLAKE3, VectorPathsAgreeOnLargeInputs) {
    // Powers of two in chunks fill the tree exactly; the others leave odd nodes at some
    // level. The zero input has identical chunks, told apart only by their counters.
    const std::pair<std::size_t, Bytes> inputs[] = {
        {1u << 20, randomBytes(1u << 20, 1)},
        {(3u << 20) + 1, randomBytes((3u << 20) + 1, 2)},
        {(4u << 20) + 1025, randomBytes((4u << 20) + 1025, 3)},
        {(2u << 20) + 7 * 1024, Bytes((2u << 20) + 7 * 1024, 0)},
    };
    // In chunks: 1024 exactly; 3072 and one byte; 4097 and one byte; and 2055, all zero.
    for (const auto& [length, input] : inputs) {
        std::string reference = hex(BLAKE3::portableHash(input));
        for (const auto& [route, digest] : allDigests(input))
            EXPECT_EQ(hex(digest), reference) << length << " bytes by " << route;
    }
}

TEST(BLAKE3, HexHashIsLowerCaseHexInByteOrder) {
    EXPECT_EQ(BLAKE3::hexHash(std::string_view()), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    EXPECT_EQ(BLAKE3::hexHash(std::string_view("abc")),
              "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
    for (std::size_t length : {1u, 64u, 1025u, 9000u}) {
        Bytes input = randomBytes(length, static_cast<unsigned>(length));
        std::string text = BLAKE3::hexHash(input);
        ASSERT_EQ(text.size(), 64u);
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
        BLAKE3::Digest digest = BLAKE3::hash(input);
        // Byte i sits at characters 2i and 2i + 1, so byte 1 is read from characters 2 and 3.
        // Swapped nibbles or reversed bytes would show here.
        for (std::size_t i = 0; i < 32; ++i)
            EXPECT_EQ(std::stoi(text.substr(2 * i, 2), nullptr, 16), digest[i]) << "byte " << i;
    }
}

TEST(BLAKE3, TextOverloadsHashTheSameBytes) {
    // Bytes from 128 up and zero bytes pass through `char` unchanged.
    Bytes input = vectorInput(3000);
    // Built from iterators, so the length comes from the range and the zero bytes at 0, 251, 502
    // and so on do not cut the text short.
    std::string text(input.begin(), input.end());
    EXPECT_EQ(BLAKE3::hash(std::string_view(text)), BLAKE3::hash(input));
    EXPECT_EQ(BLAKE3::hexHash(std::string_view(text)), BLAKE3::hexHash(input));
}

}  // namespace
}  // namespace mossferry
