/*
 * Computes 32-byte BLAKE3 digests. The input is cut into chunks, each chunk is reduced to a
 * chaining value, and neighbouring values are joined in a binary tree whose last compression alone
 * carries the root flag. The public hash functions go through hashWith, which picks a kernel for
 * the processor and hands it to rootOfChunks, where whole tree levels are hashed in batches.
 * portableHash builds the same tree one node at a time with a stack. Both ways must agree on every
 * input.
 */
#include "core/deploy/BLAKE3.h"

#include "core/deploy/BLAKE3Kernels.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mossferry::BLAKE3Kernels {

namespace {

inline std::uint32_t rotateRight(std::uint32_t x, int bits) {
    // `bits` must lie between 1 and 31, since a shift by 32 is undefined.
    return (x >> bits) | (x << (32 - bits));
}

// Additions wrap modulo 2^32 by design. The steps depend on each other and can't be reordered.
inline void mix(std::uint32_t* v, int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = rotateRight(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotateRight(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = rotateRight(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = rotateRight(v[b] ^ v[c], 7);
}

}  // namespace

ChainingValue compress(const ChainingValue& cv, const std::uint8_t* block, std::uint32_t blockLen,
                       std::uint64_t counter, std::uint8_t flags) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = loadWord(block + 4 * i);
    // The state is the chaining value, four constant words, then the counter's low and high
    // halves, the block length and the flags.
    std::uint32_t v[16] = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
                           initialValue[0], initialValue[1], initialValue[2], initialValue[3],
                           static_cast<std::uint32_t>(counter),
                           static_cast<std::uint32_t>(counter >> 32), blockLen, flags};
#pragma GCC unroll 7
    for (std::size_t round = 0; round < 7; ++round) {
        // Each round reads its own row of 16 word indexes, so the message words stay in place
        // instead of being permuted.
        const std::uint8_t* s = &messageSchedule[round * 16];
        // The first four calls mix the columns of the 4 by 4 state, the last four its diagonals.
        // The diagonals need the results of the columns.
        mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
        mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
        mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
        mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
        mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
        mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
        mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
        mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    ChainingValue out;
    for (int i = 0; i < 8; ++i) out[i] = v[i] ^ v[i + 8];
    return out;
}

void hashManyPortable(const Batch& batch) {
    for (std::size_t i = 0; i < batch.count; ++i) {
        const std::uint8_t* input = batch.base + i * batch.stride;
        // Chunks are numbered by position, so equal chunks in different places hash differently.
        // Parents all use the same counter.
        std::uint64_t counter = batch.counter + (batch.incrementCounter ? i : 0);
        ChainingValue cv = initialValue;
        for (std::size_t b = 0; b < batch.blocks; ++b) {
            std::uint8_t flags = batch.flags;
            // An input of one block receives both the start and the end flags.
            if (b == 0) flags |= batch.flagsStart;
            if (b + 1 == batch.blocks) flags |= batch.flagsEnd;
            cv = compress(cv, input + b * blockLength, blockLength, counter, flags);
        }
        for (int w = 0; w < 8; ++w) storeWord(batch.out + 32 * i + 4 * w, cv[w]);
    }
}

}  // namespace mossferry::BLAKE3Kernels

namespace mossferry::BLAKE3 {

namespace {

using namespace BLAKE3Kernels;

/// The last compression of a node, held back until it is known whether the node is the root.
struct Output {
    ChainingValue cv = initialValue;
    std::array<std::uint8_t, blockLength> block{};
    std::uint32_t blockLen = 0;
    std::uint64_t counter = 0;
    std::uint8_t flags = 0;

    ChainingValue chainingValue() const {
        return compress(cv, block.data(), blockLen, counter, flags);
    }

    Digest rootDigest() const {
        // Differs from chainingValue() only in the root flag. A root is either chunk 0 or a
        // parent, so its counter is 0.
        ChainingValue words = compress(cv, block.data(), blockLen, counter, flags | root);
        Digest digest;
        for (std::size_t i = 0; i < 32; ++i)
            digest[i] = static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4)));
        return digest;
    }
};

/// A chunk of at most 1024 bytes (an empty one for the empty input).
Output chunkOutput(std::span<const std::uint8_t> chunk, std::uint64_t index) {
    // Rounds up, with at least one block: 65 bytes need 2 blocks, and empty input still needs 1.
    std::size_t blocks = std::max<std::size_t>(1, (chunk.size() + blockLength - 1) / blockLength);
    Output out;
    for (std::size_t b = 0; b + 1 < blocks; ++b)
        out.cv = compress(out.cv, chunk.data() + b * blockLength, blockLength, index,
                          b == 0 ? chunkStart : 0);
    // A full last block gives 64, not 0; only the empty input leaves 0. The rest of the block
    // stays zero as padding, and blockLen records the true length.
    std::size_t tail = chunk.size() - (blocks - 1) * blockLength;
    if (tail > 0) std::memcpy(out.block.data(), chunk.data() + (blocks - 1) * blockLength, tail);
    out.blockLen = static_cast<std::uint32_t>(tail);
    out.counter = index;
    out.flags = (blocks == 1 ? chunkStart : 0) | chunkEnd;
    return out;
}

// The two chaining values fill one block, left first; swapping them would change the digest. The
// chaining value and counter keep their defaults.
Output parentOutput(const ChainingValue& left, const ChainingValue& right) {
    Output out;
    for (std::size_t i = 0; i < 8; ++i) {
        storeWord(out.block.data() + 4 * i, left[i]);
        storeWord(out.block.data() + 32 + 4 * i, right[i]);
    }
    out.blockLen = blockLength;
    out.flags = parent;
    return out;
}

Digest rootOfChunks(std::span<const std::uint8_t> bytes, void (*hashMany)(const Batch&));

}  // namespace

Digest portableHash(std::span<const std::uint8_t> bytes) {
    // Subtree chaining values of complete chunks; 64 levels cover any input size.
    std::array<ChainingValue, 64> stack;
    std::size_t depth = 0;
    std::size_t chunks = std::max<std::size_t>(1, (bytes.size() + chunkLength - 1) / chunkLength);
    // The last chunk is held back, because it may be short and because the final join must be made
    // with the root flag.
    for (std::size_t i = 0; i + 1 < chunks; ++i) {
        stack[depth++] = chunkOutput(bytes.subspan(i * chunkLength, chunkLength), i).chainingValue();
        // Merges once per factor of two in the number of chunks done. After chunk 4 it merges
        // twice and leaves one subtree of 4; after chunk 6 the stack holds subtrees of 4 and 2.
        for (std::size_t done = i + 1; done % 2 == 0; done /= 2, --depth)
            stack[depth - 2] = parentOutput(stack[depth - 2], stack[depth - 1]).chainingValue();
    }
    // The loop below joins from the top of the stack down. With 7 chunks, the last one joins the
    // subtree of 2, and that result joins the subtree of 4.
    Output out = chunkOutput(bytes.subspan((chunks - 1) * chunkLength), chunks - 1);
    while (depth > 0) out = parentOutput(stack[--depth], out.chainingValue());
    return out.rootDigest();
}

bool isSupported(Path path) {
#if defined(__x86_64__) || defined(__i386__)
    // Read the processor's features once, so that concurrent callers never race on them.
    struct Features {
        bool sse41;
        bool avx2;
    };
    static const Features features = [] {
        // Must run before the feature queries, which may otherwise be reached before the runtime
        // has filled in the processor data.
        __builtin_cpu_init();
        return Features{__builtin_cpu_supports("sse4.1") != 0, __builtin_cpu_supports("avx2") != 0};
    }();
    switch (path) {
    case Path::portable: return true;
    case Path::sse41: return features.sse41;
    case Path::avx2: return features.avx2;
    }
    return false;
#else
    return path == Path::portable;
#endif
}

Path selectedPath() {
    // Tried from the widest vectors down; the choice is made once and kept.
    static const Path selected = isSupported(Path::avx2)    ? Path::avx2
                                 : isSupported(Path::sse41) ? Path::sse41
                                                            : Path::portable;
    return selected;
}

std::string_view name(Path path) {
    switch (path) {
    case Path::portable: return "portable";
    case Path::sse41: return "sse4.1";
    case Path::avx2: return "avx2";
    }
    return "portable";
}

Digest hashWith(Path path, std::span<const std::uint8_t> bytes) {
    // Running vector code on a processor without those instructions would fault, so an unsupported
    // request falls back instead.
    if (!isSupported(path)) path = Path::portable;
    switch (path) {
#if defined(__x86_64__) || defined(__i386__)
    case Path::sse41: return rootOfChunks(bytes, hashManySSE41);
    case Path::avx2: return rootOfChunks(bytes, hashManyAVX2);
#endif
    // Also takes the vector paths on processors for which their cases are compiled out.
    default: return rootOfChunks(bytes, hashManyPortable);
    }
}

Digest hash(std::span<const std::uint8_t> bytes) {
    return hashWith(selectedPath(), bytes);
}

Digest hash(std::string_view text) {
    return hash(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string hexHash(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (std::uint8_t byte : hash(bytes)) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    return hex;
}

std::string hexHash(std::string_view text) {
    return hexHash(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

namespace {

ChainingValue chainingValueAt(const std::uint8_t* p) {
    ChainingValue cv;
    for (std::size_t i = 0; i < 8; ++i) cv[i] = loadWord(p + 4 * i);
    return cv;
}

// The tree is built level by level rather than with a stack, so that each level's nodes can
// go to `hashMany` together: the complete chunks first, then the parents of each level. Pairing
// neighbours from the left and lifting an odd last node unchanged gives the same left-full
// tree as the stack.
Digest rootOfChunks(std::span<const std::uint8_t> bytes, void (*hashMany)(const Batch&)) {
    // A single chunk is itself the root and has no parent.
    if (bytes.size() <= chunkLength) return chunkOutput(bytes, 0).rootDigest();
    // For 2500 bytes this gives 3 nodes: 2 complete chunks for the batch and a last one of 452
    // bytes.
    std::size_t nodes = (bytes.size() + chunkLength - 1) / chunkLength;
    std::vector<std::uint8_t> level(32 * nodes);
    std::size_t full = nodes - 1;  // the last chunk may be short, so it is hashed on its own
    hashMany({bytes.data(), chunkLength, full, blocksPerChunk, 0, true, 0, chunkStart, chunkEnd,
              level.data()});
    ChainingValue last = chunkOutput(bytes.subspan(full * chunkLength), full).chainingValue();
    for (std::size_t i = 0; i < 8; ++i) storeWord(level.data() + 32 * full + 4 * i, last[i]);
    // Sized for the first level of parents, the largest one. Later levels shrink, so the two
    // buffers can be swapped without growing.
    std::vector<std::uint8_t> next(32 * ((nodes + 1) / 2));
    // Stops at two nodes, because their parent is the root and needs the flag that the batch
    // doesn't set.
    while (nodes > 2) {
        std::size_t pairs = nodes / 2;
        // Two adjacent 32-byte values already form a parent's 64-byte block, so the level is
        // hashed in place, one block per pair.
        hashMany({level.data(), 2 * 32, pairs, 1, 0, false, parent, 0, 0, next.data()});
        // Five nodes become 2 parents and the lifted fifth, then 1 parent and the same node again,
        // which leaves two for the root.
        if (nodes % 2 == 1) std::memcpy(next.data() + 32 * pairs, level.data() + 32 * (nodes - 1), 32);
        nodes = pairs + nodes % 2;
        level.swap(next);
    }
    return parentOutput(chainingValueAt(level.data()), chainingValueAt(level.data() + 32)).rootDigest();
}

}  // namespace

}  // namespace mossferry::BLAKE3
