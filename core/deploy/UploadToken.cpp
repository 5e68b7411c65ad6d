/*
 * Reads the expiry and file-count claims out of a JWT without checking its signature; a payload
 * that cannot be decoded or parsed leaves both claims absent.
 */
#include "core/deploy/UploadToken.h"

#include <openssl/evp.h>

#include <cmath>

#include "core/common/Error.h"
#include "core/common/JSONValue.h"

namespace mossferry {

namespace {

/// The bytes of unpadded base64url text; absent when it is not that.
std::optional<std::string> fromBase64URL(std::string text) {
    for (char& c : text) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    // Restores the dropped "=" signs: 42 characters need 2, 43 need 1, 44 none. A remainder of 1,
    // as with 41, would need 3, which no base64 text has.
    const std::size_t padding = (4 - text.size() % 4) % 4;
    if (padding == 3) return std::nullopt;
    text.append(padding, '=');
    std::string bytes(text.size() / 4 * 3, '\0');
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (written < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes, so "QQ==" yields 3 and is cut to 1; left in,
    // they would trail the JSON.
    bytes.resize(static_cast<std::size_t>(written) - padding);
    return bytes;
}

std::optional<JSONValue> payloadOf(const std::string& jwt) {
    const auto first = jwt.find('.');
    const auto second = first == std::string::npos ? std::string::npos : jwt.find('.', first + 1);
    if (second == std::string::npos) return std::nullopt;
    const auto bytes = fromBase64URL(jwt.substr(first + 1, second - first - 1));
    if (!bytes) return std::nullopt;
    try {
        return JSONValue::parse(*bytes);
    } catch (const JSONError&) {
        return std::nullopt;
    }
}

}  // namespace

UploadToken UploadToken::fromJWT(std::string jwt) {
    UploadToken token{.jwt = std::move(jwt), .expiry = std::nullopt, .maxFileCount = std::nullopt};
    // Reads the member because the parameter has been moved from.
    const auto payload = payloadOf(token.jwt);
    if (!payload) return token;
    if (const auto exp = (*payload)["exp"].number(); exp && std::isfinite(*exp))
        token.expiry = std::chrono::system_clock::time_point(std::chrono::seconds(static_cast<std::int64_t>(*exp)));
    // The bounds also reject NaN and keep the cast in range; a fraction is dropped, so 2.9 becomes
    // 2.
    if (const auto count = (*payload)["max_file_count_allowed"].number(); count && *count >= 1 && *count < 1e12)
        token.maxFileCount = static_cast<std::int64_t>(*count);
    return token;
}

}  // namespace mossferry
