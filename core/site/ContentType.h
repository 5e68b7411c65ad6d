#pragma once
#include <string>
#include <string_view>

/// The one table from file extension to content type, shared by the Pages upload and the
/// local preview so that both label a file the same way.
namespace mossferry::ContentType {

/// The type for `extension` (without the dot), compared in lower case;
/// "application/octet-stream" for an extension the table lacks or an empty one.
std::string forExtension(std::string_view extension);

/// The extension of the last component of a "/"-separated path: the text after its last
/// dot, or "" when there is none, the dot leads the name (".htaccess") or ends it.
std::string_view extensionOf(std::string_view path);

/// `forExtension` of `extensionOf(path)`.
std::string forPath(std::string_view path);

}  // namespace mossferry::ContentType
