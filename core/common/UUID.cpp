/*
 * Makes, reads and prints 16-byte identifiers, keeping the bytes in the order in which their hex
 * digits appear in the text.
 */
#include "core/common/UUID.h"

#include <openssl/rand.h>

#include "core/common/Error.h"

namespace mossferry {

namespace {

constexpr char upperHex[] = "0123456789ABCDEF";

bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

UUID UUID::random() {
    UUID id;
    if (RAND_bytes(id.bytes_.data(), static_cast<int>(id.bytes_.size())) != 1)
        throw Error("The system's random number generator failed.");
    // Only the high four bits are replaced: 0xAB becomes 0x4B. The next line fixes the top two
    // bits, so 0xFF becomes 0xBF.
    id.bytes_[6] = static_cast<std::uint8_t>((id.bytes_[6] & 0x0F) | 0x40);  // version 4
    id.bytes_[8] = static_cast<std::uint8_t>((id.bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return id;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    UUID id;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        int high = hexValue(text[i]);
        // Every group between hyphens has an even number of digits, so a pair never straddles a
        // hyphen, the second read stays inside the 36 characters, and exactly 16 bytes are filled.
        int low = hexValue(text[++i]);
        if (high < 0 || low < 0 || isHyphenPosition(i)) return std::nullopt;
        id.bytes_[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return id;
}

std::string UUID::string() const {
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Hyphens before these bytes land at text positions 8, 13, 18 and 23, where parse expects
        // them.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += upperHex[bytes_[i] >> 4];
        text += upperHex[bytes_[i] & 0x0F];
    }
    return text;
}

}  // namespace mossferry
