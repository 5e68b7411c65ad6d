#pragma once
#include <optional>
#include <string>
#include <string_view>

/// Request paths as the static host reads them: its URL parser's form of the path a client
/// sent, and the decoded form its files are looked up by.
namespace mossferry::HostPath {

/// The path of `target` (a request target or a rule's source) as a URL parser gives it:
/// cut at the query or fragment, every byte a browser encodes in a path (controls, space,
/// '"', '<', '>', '`', '{', '}', non-ASCII bytes) written as an upper-case escape (escapes
/// already there stay), "." and ".." segments (also written "%2e") resolved, never above
/// the root; "/" when empty.
std::string normalised(std::string_view target);

/// The query of `target` with its "?" ("?x=1"), or "" when it has none; any fragment cut.
std::string query(std::string_view target);

/// The path with every escape decoded, as the host's decodeURIComponent does; absent when an
/// escape is malformed or the bytes are not UTF-8 (the host then keeps the path encoded).
std::optional<std::string> decoded(std::string_view encoded);

}  // namespace mossferry::HostPath
