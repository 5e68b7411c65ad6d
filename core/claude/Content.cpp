/*
 * Builds the JSON pieces of a Messages request: text and image blocks, which user wraps in one
 * message; jpeg gets its data from base64.
 */
#include "core/claude/Content.h"

#include <openssl/evp.h>

namespace mossferry::Content {

JSONValue text(std::string_view text, bool cache) {
    JSONValue::Object block{{"type", "text"}, {"text", text}};
    if (cache) block["cache_control"] = JSONValue::object({{"type", "ephemeral"}});
    return block;
}

JSONValue jpeg(std::string_view bytes) {
    return JSONValue::object({
        {"type", "image"},
        {"source", JSONValue::object({{"type", "base64"},
                                      {"media_type", "image/jpeg"},
                                      {"data", base64(bytes)}})},
    });
}

JSONValue user(JSONValue::Array blocks) {
    return JSONValue::object({{"role", "user"}, {"content", std::move(blocks)}});
}

std::string base64(std::string_view bytes) {
    // Every started group of 3 bytes takes 4 characters: 4 bytes give 4 * (6 / 3) = 8.
    // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    // EVP_EncodeBlock writes no line breaks, unlike the BIO filter.
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

}  // namespace mossferry::Content
