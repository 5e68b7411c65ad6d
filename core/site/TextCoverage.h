#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/site/TextWords.h"

namespace mossferry {

/// How much of one text survives in another, measured on overlapping runs of words
/// ("shingles"), so that a re-ordered or re-wrapped text still counts as kept while a dropped
/// sentence does not.
class TextCoverage {
public:
    /// Words per shingle: long enough that common short phrases do not match by chance,
    /// short enough that a changed word costs only its neighbours.
    static constexpr std::size_t shingleWords = 4;
    /// At most this many missing passages are listed, each cut to about this many characters.
    static constexpr std::size_t maxPassages = 5;
    static constexpr std::size_t passageLength = 200;

    /// The text to look in (the rebuilt page), reduced to what a comparison needs.
    explicit TextCoverage(std::string_view rebuiltText);

    struct Result {
        /// The share of the original's words, 0 to 1, that stand in the rebuilt text within
        /// a shingle found there (for an original of fewer than `shingleWords` words: that
        /// are found there at all). 1 for an original without words.
        double kept = 1;
        /// The longest runs of the original's words that are not kept, longest first (ties in
        /// text order), as the original writes them with white space collapsed and with the
        /// punctuation that closes the last word; each cut at a word boundary to about
        /// `passageLength` characters, with "…" when cut.
        std::vector<std::string> missingPassages;
        bool operator==(const Result&) const = default;
    };

    /// What of `originalText` this rebuilt text keeps.
    Result of(std::string_view originalText) const;

private:
    /// A set of 64-bit fingerprints in one flat table (open addressing, linear probing): made
    /// once, then only looked up, as fast as the comparison of a whole site needs.
    class FingerprintSet {
    public:
        explicit FingerprintSet(const std::vector<std::uint64_t>& values);
        bool contains(std::uint64_t value) const;

    private:
        std::vector<std::uint64_t> slots_;  // 0 marks a free slot; the value 0 is stored as 1
        std::uint64_t mask_ = 0;
    };

    explicit TextCoverage(const std::vector<TextWord>& rebuiltWords);
    std::vector<bool> coveredWords(const std::vector<TextWord>& words) const;

    FingerprintSet shingles_;
    FingerprintSet words_;
};

}  // namespace mossferry
