/*
 * Converts the two enums of a page's outcome to stored words and back. Each enum has one table
 * that serves both directions, so the word written for a value is the word read back as that
 * value. A value without a row gives an empty view, and an unknown word gives nullopt rather than
 * a default.
 */
#include "core/capture/PageOutcome.h"

#include <array>
#include <utility>

namespace mossferry {

namespace {

// A new enumerator needs a row here and a larger array size; without the row it still compiles,
// but its name comes out empty.
constexpr std::array<std::pair<PageProgress, std::string_view>, 5> progressNames = {{
    {PageProgress::queued, "queued"},
    {PageProgress::loading, "loading"},
    {PageProgress::loaded, "loaded"},
    {PageProgress::reduced, "reduced"},
    {PageProgress::captured, "captured"},
}};

constexpr std::array<std::pair<PageOutcome::Ending, std::string_view>, 5> endingNames = {{
    {PageOutcome::Ending::captured, "captured"},
    {PageOutcome::Ending::file, "file"},
    {PageOutcome::Ending::skipped, "skipped"},
    {PageOutcome::Ending::deferred, "deferred"},
    {PageOutcome::Ending::failed, "failed"},
}};

template <class Value, std::size_t N>
std::string_view nameOf(const std::array<std::pair<Value, std::string_view>, N>& names, Value value) {
    for (const auto& [candidate, name] : names)
        if (candidate == value) return name;
    return {};
}

// The match is exact, so "Loaded" or an empty text finds nothing.
template <class Value, std::size_t N>
std::optional<Value> valueOf(const std::array<std::pair<Value, std::string_view>, N>& names, std::string_view raw) {
    for (const auto& [value, name] : names)
        if (name == raw) return value;
    return std::nullopt;
}

}  // namespace

std::string_view PageOutcomes::raw(PageProgress progress) { return nameOf(progressNames, progress); }
std::string_view PageOutcomes::raw(PageOutcome::Ending ending) { return nameOf(endingNames, ending); }

std::optional<PageProgress> PageOutcomes::progressFromRaw(std::string_view raw) {
    return valueOf(progressNames, raw);
}

std::optional<PageOutcome::Ending> PageOutcomes::endingFromRaw(std::string_view raw) {
    return valueOf(endingNames, raw);
}

}  // namespace mossferry
