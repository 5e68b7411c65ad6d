// Four inputs hashed side by side: lane i of every vector holds the state of input i.
// Only these functions are compiled for SSE4.1, so the rest of the program keeps running on
// processors without it; `BLAKE3::hashWith` calls them only after checking the processor.
#if defined(__x86_64__) || defined(__i386__)
#include "core/deploy/BLAKE3Kernels.h"

#include <immintrin.h>

// The SSE4.1 target also brings in SSSE3, which the byte shuffles in the rotations need.
#define MOSSFERRY_SSE41 __attribute__((target("sse4.1")))

namespace mossferry::BLAKE3Kernels {

namespace {

constexpr std::size_t lanes = 4;

MOSSFERRY_SSE41 inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }

// Swaps the two 16-bit halves of each word, a right rotation by 16. The shuffle indices are
// written highest byte first: 0xAABBCCDD becomes 0xCCDDAABB.
MOSSFERRY_SSE41 inline __m128i rotate16(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}

// SSE4.1 has no rotate instruction for 32-bit words, so the right rotation is built from two
// shifts whose counts add up to 32.
MOSSFERRY_SSE41 inline __m128i rotate12(__m128i x) {
    return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20));
}

// A right rotation by 8 moves whole bytes, so one shuffle is enough: 0xAABBCCDD becomes
// 0xDDAABBCC.
MOSSFERRY_SSE41 inline __m128i rotate8(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}

// Rotates right by 7, so a word of 1 becomes 0x02000000.
MOSSFERRY_SSE41 inline __m128i rotate7(__m128i x) {
    return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25));
}

// `a` to `d` are indices into the state `v`, not values. `x` enters in the first half and `y` in
// the second, so swapping them changes the digest.
MOSSFERRY_SSE41 inline void mix(__m128i* v, int a, int b, int c, int d, __m128i x, __m128i y) {
    v[a] = add(add(v[a], v[b]), x);
    v[d] = rotate16(_mm_xor_si128(v[d], v[a]));
    v[c] = add(v[c], v[d]);
    v[b] = rotate12(_mm_xor_si128(v[b], v[c]));
    v[a] = add(add(v[a], v[b]), y);
    v[d] = rotate8(_mm_xor_si128(v[d], v[a]));
    v[c] = add(v[c], v[d]);
    v[b] = rotate7(_mm_xor_si128(v[b], v[c]));
}

// Turns four rows of four words into columns, in place. All rows are read into temporaries before
// r[0] is overwritten; t0 and t1 give columns 0 and 1, t2 and t3 columns 2 and 3.
MOSSFERRY_SSE41 inline void transpose(__m128i* r) {
    __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]);
    __m128i t1 = _mm_unpacklo_epi32(r[2], r[3]);
    __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]);
    __m128i t3 = _mm_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm_unpacklo_epi64(t0, t1);
    r[1] = _mm_unpackhi_epi64(t0, t1);
    r[2] = _mm_unpacklo_epi64(t2, t3);
    r[3] = _mm_unpackhi_epi64(t2, t3);
}

/// Message word j of block `offset` of each of the four inputs, in lane i for input i.
MOSSFERRY_SSE41 inline void loadMessage(const std::uint8_t* base, std::size_t stride,
                                        std::size_t offset, __m128i* m) {
    // Each 16-byte quarter supplies four message words per input. For quarter 2, group[1] ends up
    // as m[9], with input i's word 9 in lane i. The unaligned load puts no alignment demand on the
    // input.
    for (std::size_t quarter = 0; quarter < 4; ++quarter) {
        __m128i* group = m + 4 * quarter;
        for (std::size_t i = 0; i < lanes; ++i)
            group[i] = _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(base + i * stride + offset + 16 * quarter));
        transpose(group);
    }
}

MOSSFERRY_SSE41 void compressBlock(__m128i* h, const __m128i* m, __m128i counterLow,
                                   __m128i counterHigh, std::uint32_t flags) {
    // Words 0 to 7 are the running chaining values, which differ by lane, as the counters may. The
    // remaining words are the same in all lanes, so the inputs must share block length and flags.
    __m128i v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
                     _mm_set1_epi32(static_cast<int>(initialValue[0])),
                     _mm_set1_epi32(static_cast<int>(initialValue[1])),
                     _mm_set1_epi32(static_cast<int>(initialValue[2])),
                     _mm_set1_epi32(static_cast<int>(initialValue[3])),
                     counterLow, counterHigh, _mm_set1_epi32(static_cast<int>(blockLength)),
                     _mm_set1_epi32(static_cast<int>(flags))};
    for (std::size_t round = 0; round < 7; ++round) {
        // Selects this round's sixteen word indices; the message itself is never reordered. Round
        // 0 starts with words 0 and 1, round 1 with words 2 and 6.
        const std::uint8_t* s = &messageSchedule[round * 16];
        mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
        mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
        mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
        mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
        mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
        mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
        mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
        mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    // Folding the two state halves together gives the chaining value that the next block starts
    // from.
    for (std::size_t i = 0; i < 8; ++i) h[i] = _mm_xor_si128(v[i], v[i + 8]);
}

// Takes exactly four inputs whatever `batch.count` says. Results are written only after the last
// block has been read.
MOSSFERRY_SSE41 void hashFour(const Batch& batch) {
    std::uint32_t low[lanes];
    std::uint32_t high[lanes];
    for (std::size_t i = 0; i < lanes; ++i) {
        // Without `incrementCounter` all lanes share one counter. With it, lane i adds i in 64
        // bits, so the carry into the high word is kept.
        std::uint64_t counter = batch.counter + (batch.incrementCounter ? i : 0);
        low[i] = static_cast<std::uint32_t>(counter);
        high[i] = static_cast<std::uint32_t>(counter >> 32);
    }
    __m128i counterLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
    __m128i counterHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high));
    __m128i h[8];
    for (std::size_t i = 0; i < 8; ++i) h[i] = _mm_set1_epi32(static_cast<int>(initialValue[i]));
    for (std::size_t b = 0; b < batch.blocks; ++b) {
        __m128i m[16];
        loadMessage(batch.base, batch.stride, b * blockLength, m);
        std::uint32_t flags = batch.flags;
        if (b == 0) flags |= batch.flagsStart;
        if (b + 1 == batch.blocks) flags |= batch.flagsEnd;
        compressBlock(h, m, counterLow, counterHigh, flags);
    }
    // Eight words per input do not fit one vector, so words 0 to 3 and 4 to 7 are transposed
    // apart. Input 2 then lies in h[2] and h[6], stored at offsets 64 and 80.
    transpose(h);
    transpose(h + 4);
    for (std::size_t i = 0; i < lanes; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(batch.out + 32 * i), h[i]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(batch.out + 32 * i + 16), h[4 + i]);
    }
}

}  // namespace

void hashManySSE41(const Batch& batch) {
    std::size_t done = 0;
    // Leaves at most three inputs for the portable code; `remainder` moves the input, output and
    // counter forward together, so each result lands in its own slot.
    for (; done + lanes <= batch.count; done += lanes) hashFour(remainder(batch, done));
    hashManyPortable(remainder(batch, done));
}

}  // namespace mossferry::BLAKE3Kernels
#endif
