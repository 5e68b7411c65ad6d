/*
 * Cuts UTF-8 text into words, each kept as a 64-bit hash of its folded form plus the byte range it
 * fills in the text. One pass in `of` sorts ASCII bytes directly, decodes everything else and lets
 * `kindOf` decide whether a code point extends, ends or forms a word. Closed words go to `hashOf`,
 * whose ASCII shortcut must give the same value as hashing the result of `folded`, or equal words
 * would stop matching.
 */
#include "core/site/TextWords.h"

#include <utf8proc.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include "core/common/Text.h"

namespace mossferry::TextWords {

namespace {

// A separator closes the open word and is dropped; a wordOfItsOwn closes it too, then becomes a
// word by itself.
enum class Kind { separator, wordPart, wordOfItsOwn };

bool isASCIIWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/// Scripts that put no spaces between words: each character stands for a word.
bool isWrittenWithoutSpaces(std::int32_t value) {
    return (value >= 0x0E00 && value <= 0x0EFF)       // Thai, Lao
           || (value >= 0x1000 && value <= 0x109F)    // Myanmar
           || (value >= 0x1780 && value <= 0x17FF)    // Khmer
           || (value >= 0x3040 && value <= 0x30FF)    // Hiragana, Katakana
           || (value >= 0x31F0 && value <= 0x31FF)    // Katakana extensions
           || (value >= 0x3400 && value <= 0x4DBF)    // CJK extension A
           || (value >= 0x4E00 && value <= 0x9FFF)    // CJK unified ideographs
           || (value >= 0xF900 && value <= 0xFAFF)    // CJK compatibility ideographs
           || (value >= 0xFF66 && value <= 0xFF9F)    // half-width Katakana
           || (value >= 0x20000 && value <= 0x3134F);  // CJK extensions B and later
}

Kind kindOf(std::int32_t value) {
    if (value < 0) return Kind::separator;
    switch (utf8proc_category(value)) {
        case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
        // Combining marks count as word parts, so "e" followed by U+0301 stays in one word and
        // folds to the same bytes as "é".
        case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME: case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
            // The category is tested first, so punctuation inside those ranges, such as the
            // Katakana middle dot U+30FB, still separates.
            return isWrittenWithoutSpaces(value) ? Kind::wordOfItsOwn : Kind::wordPart;
        // "€20" gives two words, "€" and "20".
        case UTF8PROC_CATEGORY_SC:
            return Kind::wordOfItsOwn;
        default:
            return Kind::separator;
    }
}

constexpr std::uint64_t fnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t fnvPrime = 0x100000001b3ULL;

/// Spreads FNV's weak low bits, so that hashes combined later stay apart.
std::uint64_t finished(std::uint64_t hash) {
    // Multiplying carries only upwards, so the low bits would never see the high ones without
    // these shifts; TextCoverage picks table slots by the low bits.
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    return hash;
}

std::uint64_t hashOfASCII(std::string_view word) {
    std::uint64_t hash = fnvOffset;
    for (const char c : word) {
        // Lower-cases byte by byte, which spares the string that `folded` would allocate.
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        hash = (hash ^ static_cast<unsigned char>(lower)) * fnvPrime;
    }
    return finished(hash);
}

std::uint64_t hashOf(std::string_view word, bool ascii) {
    if (ascii) return hashOfASCII(word);
    std::uint64_t hash = fnvOffset;
    // Same loop as for ASCII, because folding can end in plain ASCII: "fin" written with the
    // ligature U+FB01 must hash like "fin".
    for (const char c : folded(word)) hash = (hash ^ static_cast<unsigned char>(c)) * fnvPrime;
    return finished(hash);
}

}  // namespace

std::string folded(std::string_view word) {
    bool ascii = true;
    for (const char c : word) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string lower(word);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return lower;
    }
    utf8proc_uint8_t* output = nullptr;
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT |
                                                          UTF8PROC_CASEFOLD);
    // The length is passed explicitly, since a slice of a larger text has no NUL at its end.
    const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(word.data()),
                                     static_cast<utf8proc_ssize_t>(word.size()), &output, options);
    if (length == UTF8PROC_ERROR_NOMEM) throw std::bad_alloc();
    // Words hold only whole code points, so the map cannot fail on them; lower case will do.
    if (length < 0) return Text::lowercased(word);
    // utf8proc allocates the result with malloc; it is owned before the copy, which may throw.
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(output, &std::free);
    return std::string(reinterpret_cast<const char*>(output), static_cast<std::size_t>(length));
}

std::vector<TextWord> of(std::string_view text) {
    // Offsets are stored in 32 bits, so text past 4294967295 bytes is left out rather than
    // wrapping round.
    text = text.substr(0, std::numeric_limits<std::uint32_t>::max());
    std::vector<TextWord> words;
    words.reserve(text.size() / 6);
    constexpr std::size_t none = std::string_view::npos;
    std::size_t start = none;
    bool ascii = true;
    // Does nothing when no word is open, so it can be called at every separator.
    const auto finishWord = [&](std::size_t end) {
        if (start == none) return;
        words.push_back({hashOf(text.substr(start, end - start), ascii), static_cast<std::uint32_t>(start),
                         static_cast<std::uint32_t>(end)});
        start = none;
        ascii = true;
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // No byte of a multi-byte UTF-8 sequence is below 0x80, so this test needs no decoding.
        if (byte < 0x80) {
            // Apostrophes and hyphens separate: "don't" gives "don" and "t".
            if (!isASCIIWordByte(byte)) finishWord(at);
            else if (start == none) start = at;
            ++at;
            continue;
        }
        const auto point = Text::codePointAt(text, at);
        const Kind kind = kindOf(point.value);
        if (kind == Kind::wordPart) {
            if (start == none) start = at;
            ascii = false;
        } else {
            // Closing first keeps the words in text order: "ab中" gives bytes 0 to 2, then 2 to 5.
            finishWord(at);
            if (kind == Kind::wordOfItsOwn)
                words.push_back({hashOf(point.bytes, false), static_cast<std::uint32_t>(at),
                                 static_cast<std::uint32_t>(at + point.bytes.size())});
        }
        at += point.bytes.size();
    }
    // A word that runs to the end of the text has no separator to close it.
    finishWord(text.size());
    return words;
}

}  // namespace mossferry::TextWords
