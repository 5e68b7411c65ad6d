#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

/// The compression function of BLAKE3 and the routines that run it over many inputs at once,
/// shared by the portable code and the vector paths of `BLAKE3`.
namespace mossferry::BLAKE3Kernels {

inline constexpr std::size_t blockLength = 64;
inline constexpr std::size_t chunkLength = 1024;
inline constexpr std::size_t blocksPerChunk = chunkLength / blockLength;

enum Flag : std::uint8_t { chunkStart = 1, chunkEnd = 2, parent = 4, root = 8 };

using ChainingValue = std::array<std::uint32_t, 8>;

inline constexpr ChainingValue initialValue = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                               0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

/// The little-endian word at `p`.
inline std::uint32_t loadWord(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

/// Writes `word` little-endian at `p`.
inline void storeWord(std::uint8_t* p, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

/// The order in which each round takes the previous round's message words.
inline constexpr std::array<std::uint8_t, 16> messagePermutation = {2, 6,  3,  10, 7, 0,  4,  13,
                                                                    1, 11, 12, 5,  9, 14, 15, 8};

constexpr std::array<std::uint8_t, 7 * 16> makeSchedule() {
    std::array<std::uint8_t, 7 * 16> schedule{};
    for (std::size_t i = 0; i < 16; ++i) schedule[i] = static_cast<std::uint8_t>(i);
    for (std::size_t round = 1; round < 7; ++round)
        for (std::size_t i = 0; i < 16; ++i)
            schedule[round * 16 + i] = schedule[(round - 1) * 16 + messagePermutation[i]];
    return schedule;
}

/// Word `round * 16 + i` is the index of the message word that position i uses in that round:
/// the message permutation applied `round` times. A constant, so that unrolled rounds address
/// the message words directly.
inline constexpr std::array<std::uint8_t, 7 * 16> messageSchedule = makeSchedule();

/// Compresses one 64-byte `block` (zero-padded by the caller when shorter, `blockLen` being
/// the real length) into the first half of the output: the next chaining value.
ChainingValue compress(const ChainingValue& cv, const std::uint8_t* block, std::uint32_t blockLen,
                       std::uint64_t counter, std::uint8_t flags);

/// What one call hashes: `count` inputs starting at `base`, `stride` bytes apart, each of
/// `blocks` full 64-byte blocks chained from the initial value. Input i gets the counter
/// `counter + i` when `incrementCounter`, else `counter`; every block gets `flags`, the first
/// also `flagsStart`, the last also `flagsEnd`. Chaining value i goes, little-endian, to
/// `out + 32 * i`.
struct Batch {
    const std::uint8_t* base;
    std::size_t stride;
    std::size_t count;
    std::size_t blocks;
    std::uint64_t counter;
    bool incrementCounter;
    std::uint8_t flags;
    std::uint8_t flagsStart;
    std::uint8_t flagsEnd;
    std::uint8_t* out;
};

/// `batch` one input at a time.
void hashManyPortable(const Batch& batch);

#if defined(__x86_64__) || defined(__i386__)
/// `batch` four inputs at a time in SSE4.1 lanes, the rest one at a time.
void hashManySSE41(const Batch& batch);

/// `batch` eight inputs at a time in AVX2 lanes, then four, then one at a time.
void hashManyAVX2(const Batch& batch);
#endif

/// `batch` without its first `done` inputs.
inline Batch remainder(const Batch& batch, std::size_t done) {
    Batch rest = batch;
    rest.base += done * batch.stride;
    rest.count -= done;
    rest.counter += batch.incrementCounter ? done : 0;
    rest.out += done * 32;
    return rest;
}

}  // namespace mossferry::BLAKE3Kernels
