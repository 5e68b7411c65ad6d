#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mossferry {

/// One word of a text: where it stands in the text and a fingerprint of its folded form.
struct TextWord {
    std::uint64_t hash = 0;   ///< of the word's NFKC case-folded bytes; equal words, equal hashes
    std::uint32_t begin = 0;  ///< byte offset of the word's first byte in the text
    std::uint32_t end = 0;    ///< byte offset just past its last byte
    bool operator==(const TextWord&) const = default;
};

/// Splits visible text into words that compare regardless of letter case, Unicode form and
/// punctuation, so that a re-typeset text ("Café — €3.50" against "CAFÉ: € 3.50") gives the
/// same words.
namespace TextWords {

/// The words of `text` in order. A word is a run of letters, combining marks and digits;
/// everything else separates words, except currency signs, which are words of their own.
/// Scripts written without spaces between words (Chinese, Japanese kana, Thai, Lao, Khmer,
/// Myanmar) give one word per character, so that their text still splits into comparable
/// pieces. Bytes that are not UTF-8 separate words. Texts of 4 GiB or more are cut there.
std::vector<TextWord> of(std::string_view text);

/// The folded form whose hash a word carries: NFKC with case folding ("Straße" → "strasse",
/// "ＡＢ" → "ab"); ASCII is only lower-cased.
std::string folded(std::string_view word);

}  // namespace TextWords

}  // namespace mossferry
