/*
 * Decodes and encodes UTF-8 through utf8proc, and builds trimming and lowercasing on top of a walk
 * over code points that also survives malformed bytes.
 */
#include "core/common/Text.h"

#include <utf8proc.h>

namespace mossferry::Text {

CodePoint codePointAt(std::string_view text, std::size_t offset) {
    utf8proc_int32_t value = -1;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset),
                                   static_cast<utf8proc_ssize_t>(text.size() - offset), &value);
    // Returning one byte, not an empty view, lets forEachCodePoint move on; a zero length would
    // loop forever.
    if (length <= 0) return {-1, text.substr(offset, 1)};
    return {value, text.substr(offset, static_cast<std::size_t>(length))};
}

void appendCodePoint(std::string& out, std::int32_t value) {
    utf8proc_uint8_t bytes[4];
    auto length = utf8proc_encode_char(value, bytes);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

bool isWhiteSpace(std::int32_t value) {
    if (value == ' ' || (value >= '\t' && value <= '\r') || value == 0x85) return true;
    // Malformed bytes carry -1 and count as content, so trimming stops at them.
    if (value < 0) return false;
    auto category = utf8proc_category(value);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
           category == UTF8PROC_CATEGORY_ZP;
}

std::string_view trimmed(std::string_view text) {
    // Starting with begin past end makes text of only white space come out empty. For "  a " the
    // walk leaves begin 2 and end 3.
    std::size_t begin = text.size(), end = 0, at = 0;
    forEachCodePoint(text, [&](CodePoint point) {
        if (!isWhiteSpace(point.value)) {
            if (begin > at) begin = at;
            end = at + point.bytes.size();
        }
        at += point.bytes.size();
    });
    return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

std::string lowercased(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    forEachCodePoint(text, [&](CodePoint point) {
        // A malformed byte has no code point to map.
        if (point.value < 0)
            result.append(point.bytes);
        else
            appendCodePoint(result, utf8proc_tolower(point.value));
    });
    return result;
}

}  // namespace mossferry::Text
