// Eight inputs hashed side by side: lane i of every vector holds the state of input i.
// Only these functions are compiled for AVX2, so the rest of the program keeps running on
// processors without it; `BLAKE3::hashWith` calls them only after checking the processor.
#if defined(__x86_64__) || defined(__i386__)
#include "core/deploy/BLAKE3Kernels.h"

#include <immintrin.h>

// Small helpers need this attribute too: GCC and Clang refuse to inline an AVX2 intrinsic into a
// function built without the target.
#define MOSSFERRY_AVX2 __attribute__((target("avx2")))

namespace mossferry::BLAKE3Kernels {

namespace {

constexpr std::size_t lanes = 8;

MOSSFERRY_AVX2 inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }

// Rotates each word right by 16 bits with one byte shuffle. Indices run from the highest byte down
// and count within a 128-bit half, so the same sixteen appear twice; 0x11223344 becomes
// 0x33441122.
MOSSFERRY_AVX2 inline __m256i rotate16(__m256i x) {
    return _mm256_shuffle_epi8(x, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2,
                                                  13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}

// Rotates right by 12, not a whole number of bytes, so two shifts are joined instead of a shuffle:
// 0x12345678 becomes 0x67812345.
MOSSFERRY_AVX2 inline __m256i rotate12(__m256i x) {
    return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20));
}

// Rotates right by 8, bringing each word's lowest byte to the top: 0x11223344 becomes 0x44112233.
MOSSFERRY_AVX2 inline __m256i rotate8(__m256i x) {
    return _mm256_shuffle_epi8(x, _mm256_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1,
                                                  12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}

MOSSFERRY_AVX2 inline __m256i rotate7(__m256i x) {
    return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25));
}

// Stirs message words `x` and `y` into four state words in all lanes at once. Each statement reads
// what the one before it wrote, so their order affects the digest.
MOSSFERRY_AVX2 inline void mix(__m256i* v, int a, int b, int c, int d, __m256i x, __m256i y) {
    v[a] = add(add(v[a], v[b]), x);
    v[d] = rotate16(_mm256_xor_si256(v[d], v[a]));
    v[c] = add(v[c], v[d]);
    v[b] = rotate12(_mm256_xor_si256(v[b], v[c]));
    v[a] = add(add(v[a], v[b]), y);
    v[d] = rotate8(_mm256_xor_si256(v[d], v[a]));
    v[c] = add(v[c], v[d]);
    v[b] = rotate7(_mm256_xor_si256(v[b], v[c]));
}

/// Swaps rows and columns of the 8 x 8 matrix of words in `r` (its own inverse).
MOSSFERRY_AVX2 inline void transpose(__m256i* r) {
    // The unpack instructions work within each 128-bit half, so t0 holds words 0 and 1 of rows 0
    // and 1 in its low half, and words 4 and 5 in its high half.
    __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
    __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
    __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
    __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
    __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
    __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
    __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
    __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
    __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
    __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
    __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
    __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
    // Each u vector has one column's four entries in its low half and those of the column four
    // further on in its high half. 0x20 joins two low halves (columns 0 to 3), 0x31 two high
    // halves (columns 4 to 7).
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

/// Message word j of block `offset` of each of the eight inputs, in lane i for input i.
MOSSFERRY_AVX2 inline void loadMessage(const std::uint8_t* base, std::size_t stride,
                                       std::size_t offset, __m256i* m) {
    // A 64-byte block fills two vectors per input, so words 0 to 7 and 8 to 15 are transposed
    // separately. Afterwards lane 3 of m[9] holds bytes 36 to 39 of input 3's block.
    for (std::size_t half = 0; half < 2; ++half) {
        __m256i* group = m + 8 * half;
        for (std::size_t i = 0; i < lanes; ++i)
            group[i] = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(base + i * stride + offset + 32 * half));
        transpose(group);
    }
}

MOSSFERRY_AVX2 void compressBlock(__m256i* h, const __m256i* m, __m256i counterLow,
                                  __m256i counterHigh, std::uint32_t flags) {
    // The block length is fixed at 64 for every lane, so a shorter, padded block cannot go through
    // here.
    __m256i v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
                     _mm256_set1_epi32(static_cast<int>(initialValue[0])),
                     _mm256_set1_epi32(static_cast<int>(initialValue[1])),
                     _mm256_set1_epi32(static_cast<int>(initialValue[2])),
                     _mm256_set1_epi32(static_cast<int>(initialValue[3])),
                     counterLow, counterHigh, _mm256_set1_epi32(static_cast<int>(blockLength)),
                     _mm256_set1_epi32(static_cast<int>(flags))};
    // The first four calls mix the columns of the 4 x 4 state, the last four its diagonals. Calls
    // within a group touch separate words, but the diagonals need the finished columns.
    for (std::size_t round = 0; round < 7; ++round) {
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
    for (std::size_t i = 0; i < 8; ++i) h[i] = _mm256_xor_si256(v[i], v[i + 8]);
}

// Reads and writes exactly eight inputs without looking at `batch.count`, so the caller must make
// sure that many remain.
MOSSFERRY_AVX2 void hashEight(const Batch& batch) {
    std::uint32_t low[lanes];
    std::uint32_t high[lanes];
    for (std::size_t i = 0; i < lanes; ++i) {
        // The sum is taken in 64 bits before it is split, so a carry reaches the high word:
        // counter 0xFFFFFFFF gives lane 1 low 0 and high 1.
        std::uint64_t counter = batch.counter + (batch.incrementCounter ? i : 0);
        low[i] = static_cast<std::uint32_t>(counter);
        high[i] = static_cast<std::uint32_t>(counter >> 32);
    }
    __m256i counterLow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(low));
    __m256i counterHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(high));
    __m256i h[8];
    for (std::size_t i = 0; i < 8; ++i) h[i] = _mm256_set1_epi32(static_cast<int>(initialValue[i]));
    for (std::size_t b = 0; b < batch.blocks; ++b) {
        __m256i m[16];
        loadMessage(batch.base, batch.stride, b * blockLength, m);
        std::uint32_t flags = batch.flags;
        if (b == 0) flags |= batch.flagsStart;
        // With a single block both tests hold, and that block carries the start and end flags
        // together.
        if (b + 1 == batch.blocks) flags |= batch.flagsEnd;
        compressBlock(h, m, counterLow, counterHigh, flags);
    }
    // Until here h[j] holds word j of all inputs; afterwards h[i] holds the eight words of input
    // i, ready to be stored as its 32 bytes.
    transpose(h);
    for (std::size_t i = 0; i < lanes; ++i)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(batch.out + 32 * i), h[i]);
}

}  // namespace

void hashManyAVX2(const Batch& batch) {
    std::size_t done = 0;
    // Adding to `done` avoids the unsigned wrap that `count - lanes` would have for small batches.
    // Of 13 inputs, eight are hashed here, four in SSE4.1 lanes and one by the portable code.
    for (; done + lanes <= batch.count; done += lanes) hashEight(remainder(batch, done));
    // Every processor with AVX2 also has SSE4.1.
    hashManySSE41(remainder(batch, done));
}

}  // namespace mossferry::BLAKE3Kernels
#endif
