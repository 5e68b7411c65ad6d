#include "core/site/TextCoverage.h"

#include <algorithm>

#include "core/common/Text.h"

namespace mossferry {

namespace {

/// The fingerprint of `count` words from `first`.
std::uint64_t shingleHash(const TextWord* first, std::size_t count) {
    std::uint64_t hash = 0x9e3779b97f4a7c15ULL;
    for (std::size_t i = 0; i < count; ++i) {
        hash = (hash ^ first[i].hash) * 0xbf58476d1ce4e5b9ULL;
        hash ^= hash >> 31;
    }
    return hash;
}

std::vector<std::uint64_t> wordHashes(const std::vector<TextWord>& words) {
    std::vector<std::uint64_t> hashes;
    hashes.reserve(words.size());
    for (const auto& word : words) hashes.push_back(word.hash);
    return hashes;
}

std::vector<std::uint64_t> shingleHashes(const std::vector<TextWord>& words) {
    std::vector<std::uint64_t> hashes;
    for (std::size_t i = 0; i + TextCoverage::shingleWords <= words.size(); ++i)
        hashes.push_back(shingleHash(&words[i], TextCoverage::shingleWords));
    return hashes;
}

std::uint64_t stored(std::uint64_t value) { return value == 0 ? 1 : value; }

struct Run {
    std::size_t first = 0;  // word index
    std::size_t count = 0;
};

/// Maximal runs of words that are not covered, longest first, ties in text order.
std::vector<Run> uncoveredRuns(const std::vector<bool>& covered) {
    std::vector<Run> runs;
    for (std::size_t i = 0; i < covered.size(); ++i) {
        if (covered[i]) continue;
        if (!runs.empty() && runs.back().first + runs.back().count == i) ++runs.back().count;
        else runs.push_back({i, 1});
    }
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.count > b.count; });
    return runs;
}

/// `text` with every run of white space made one space.
std::string collapsedSpaces(std::string_view text) {
    std::string out;
    bool space = false;
    Text::forEachCodePoint(text, [&](Text::CodePoint point) {
        if (Text::isWhiteSpace(point.value)) {
            space = true;
            return;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out.append(point.bytes);
    });
    return out;
}

/// Characters (code points) in `text`, counting each byte that is not UTF-8 as one.
std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

/// `end` moved past the punctuation that closes the word there ("." or "。"), up to white
/// space or the next word at `limit`.
std::size_t withTrailingMarks(std::string_view text, std::size_t end, std::size_t limit) {
    while (end < limit) {
        const auto point = Text::codePointAt(text, end);
        if (Text::isWhiteSpace(point.value)) break;
        end += point.bytes.size();
    }
    return end;
}

/// The passage's words as the original writes them, cut after the last word that ends
/// within `passageLength` characters (at least one word).
std::string passageText(std::string_view text, const std::vector<TextWord>& words, const Run& run) {
    const std::size_t begin = words[run.first].begin;
    const std::size_t end = run.first + run.count;
    std::size_t last = run.first, length = characters(text.substr(begin, words[last].end - begin));
    for (std::size_t k = last + 1; k < end; ++k) {
        length += characters(text.substr(words[k - 1].end, words[k].end - words[k - 1].end));
        if (length > TextCoverage::passageLength) break;
        last = k;
    }
    std::size_t stop = words[last].end;
    if (last + 1 == end) stop = withTrailingMarks(text, stop, last + 1 < words.size() ? words[last + 1].begin : text.size());
    std::string passage = collapsedSpaces(text.substr(begin, stop - begin));
    if (last + 1 < end) passage += "\u2026";
    return passage;
}

}  // namespace

TextCoverage::FingerprintSet::FingerprintSet(const std::vector<std::uint64_t>& values) {
    std::size_t size = 16;
    while (size < values.size() * 2) size *= 2;  // at most half full: short probes
    slots_.assign(size, 0);
    mask_ = size - 1;
    for (const auto value : values) {
        // The fingerprints are well mixed already, so their low bits pick the slot.
        auto slot = stored(value) & mask_;
        while (slots_[slot] != 0 && slots_[slot] != stored(value)) slot = (slot + 1) & mask_;
        slots_[slot] = stored(value);
    }
}

bool TextCoverage::FingerprintSet::contains(std::uint64_t value) const {
    for (auto slot = stored(value) & mask_;; slot = (slot + 1) & mask_) {
        if (slots_[slot] == stored(value)) return true;
        if (slots_[slot] == 0) return false;
    }
}

TextCoverage::TextCoverage(std::string_view rebuiltText) : TextCoverage(TextWords::of(rebuiltText)) {}

TextCoverage::TextCoverage(const std::vector<TextWord>& rebuiltWords)
    : shingles_(shingleHashes(rebuiltWords)), words_(wordHashes(rebuiltWords)) {}

std::vector<bool> TextCoverage::coveredWords(const std::vector<TextWord>& words) const {
    std::vector<bool> covered(words.size(), false);
    if (words.size() < shingleWords) {
        // Too short for shingles: a heading or a button label is kept when its words are.
        for (std::size_t i = 0; i < words.size(); ++i) covered[i] = words_.contains(words[i].hash);
        return covered;
    }
    std::size_t coveredUntil = 0;
    for (std::size_t i = 0; i + shingleWords <= words.size(); ++i) {
        if (!shingles_.contains(shingleHash(&words[i], shingleWords))) continue;
        for (std::size_t k = std::max(i, coveredUntil); k < i + shingleWords; ++k) covered[k] = true;
        coveredUntil = i + shingleWords;
    }
    return covered;
}

TextCoverage::Result TextCoverage::of(std::string_view originalText) const {
    const auto words = TextWords::of(originalText);
    if (words.empty()) return {};
    const auto covered = coveredWords(words);
    Result result;
    result.kept = static_cast<double>(std::count(covered.begin(), covered.end(), true)) /
                  static_cast<double>(words.size());
    for (const Run& run : uncoveredRuns(covered)) {
        if (result.missingPassages.size() == maxPassages) break;
        result.missingPassages.push_back(passageText(originalText, words, run));
    }
    return result;
}

}  // namespace mossferry
