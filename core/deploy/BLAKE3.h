#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

/// The BLAKE3 content hash (unkeyed mode, 32-byte output) that Cloudflare Pages uses to
/// identify uploaded files. All functions are pure and safe to call from any thread.
namespace mossferry::BLAKE3 {

using Digest = std::array<std::uint8_t, 32>;

/// The 32-byte BLAKE3 digest of `bytes` (any length, including empty). Uses the fastest
/// vector path the running processor supports; the result is the same on every path.
Digest hash(std::span<const std::uint8_t> bytes);

/// `hash` of the bytes of `text`.
Digest hash(std::string_view text);

/// `hash` as 64 lower-case hexadecimal characters, two per byte in byte order.
std::string hexHash(std::span<const std::uint8_t> bytes);

/// `hexHash` of the bytes of `text`.
std::string hexHash(std::string_view text);

/// The digest computed one chunk at a time without vector instructions: the reference
/// that the vector paths are checked against.
Digest portableHash(std::span<const std::uint8_t> bytes);

/// The ways of hashing many chunks at once. `portable` works everywhere; the others need the
/// matching processor instructions.
enum class Path { portable, sse41, avx2 };

/// Whether the running processor can use `path`.
bool isSupported(Path path);

/// The fastest supported path: the one `hash` uses.
Path selectedPath();

/// The digest computed on `path`, so that each path can be checked and measured on its own;
/// an unsupported path is replaced by `portable`.
Digest hashWith(Path path, std::span<const std::uint8_t> bytes);

/// "portable", "sse4.1" or "avx2".
std::string_view name(Path path);

}  // namespace mossferry::BLAKE3
