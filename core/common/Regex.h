#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossferry {

/// A compiled PCRE2 pattern, JIT-compiled where the platform supports it. Copies share the
/// compiled code, which any number of threads may search with at once, each with its own
/// `Search`.
class Regex {
    struct Code;

public:
    enum Flags : std::uint32_t { plain = 0, caseless = 1u << 0, dotAll = 1u << 1 };

    /// Compiles a pattern written in the program: one that does not compile is a programming
    /// error (`std::logic_error`).
    explicit Regex(std::string_view pattern, std::uint32_t flags = plain);
    /// Compiles a pattern made from outside data; absent when it does not compile.
    static std::optional<Regex> compiled(std::string_view pattern, std::uint32_t flags = plain);

    /// The capture groups' names by number, "" for an unnamed one; [0] stands for the whole match.
    std::vector<std::string> groupNames() const;

    /// Matches in one subject, one at a time; keeps its match data from one to the next.
    /// The subject must outlive the search's results.
    class Search {
    public:
        explicit Search(const Regex& regex);
        ~Search();
        Search(const Search&) = delete;
        Search& operator=(const Search&) = delete;

        /// Whether a match starts at or after `start`; false too on a matching error (a
        /// resource limit), which ends the search as if nothing more matched.
        bool find(std::string_view subject, std::size_t start = 0);
        /// Of the latest match: where it begins and ends in the subject.
        std::size_t start() const;
        std::size_t end() const;
        /// How many groups the latest match set, counting the whole match as group 0.
        std::size_t count() const { return count_; }
        /// Whether a group took part in the latest match (an empty match counts).
        bool took(std::size_t number) const;
        /// A group's text in the latest match; empty when it took no part or does not exist.
        std::string_view group(std::size_t number) const;

    private:
        struct Data;
        std::shared_ptr<const Code> code_;
        std::unique_ptr<Data> data_;
        std::string_view subject_;
        std::size_t count_ = 0;
    };

private:
    Regex() = default;
    std::shared_ptr<const Code> code_;
};

}  // namespace mossferry
