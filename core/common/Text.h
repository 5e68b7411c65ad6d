#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace mossferry::Text {

/// One code point of a UTF-8 text and the bytes that spell it. A byte that starts no valid
/// sequence comes alone, with `value` -1, so that it still counts as one character.
struct CodePoint {
    std::int32_t value;
    std::string_view bytes;
};

/// The code point that starts at byte `offset` of `text` (which must be inside it).
CodePoint codePointAt(std::string_view text, std::size_t offset);

/// Calls `visit(CodePoint)` for each code point of `text`, in order.
template <class Visit>
void forEachCodePoint(std::string_view text, Visit visit) {
    for (std::size_t at = 0; at < text.size();) {
        CodePoint point = codePointAt(text, at);
        at += point.bytes.size();
        visit(point);
    }
}

void appendCodePoint(std::string& out, std::int32_t value);

/// White space and line breaks in the Unicode sense: ASCII ones, U+0085, and the space,
/// line and paragraph separators (a pasted no-break space, say).
bool isWhiteSpace(std::int32_t value);

/// `text` without white space and line breaks at either end.
std::string_view trimmed(std::string_view text);

/// Lower case, one code point for one, so code point counts are kept; bytes that are not
/// UTF-8 are kept as they are.
std::string lowercased(std::string_view text);

}  // namespace mossferry::Text
