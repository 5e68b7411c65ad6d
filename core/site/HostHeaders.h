#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/site/HeaderFields.h"
#include "core/site/HostRuleLine.h"
#include "core/site/HostRulePattern.h"

namespace mossferry {

/// A `_headers` file as the static host reads it: blocks of a path or https address line
/// (see `HostRulePattern`) followed by "Name: value" lines and "! Name" lines that remove a
/// header. Every block that matches a request applies, in file order; lines the host refuses
/// are skipped, as is a block without a header line.
class HostHeaders {
public:
    /// The host's most rules and longest line in a `_headers` file.
    static constexpr std::size_t maxRules = 100;
    static constexpr std::size_t maxLineLength = 2000;

    /// One line of the file that holds a rule, for the host's limits.
    using Line = HostRuleLine;

    HostHeaders() = default;
    explicit HostHeaders(std::string_view text);

    /// Applies every matching block to `headers`, as the host does: its removals first, then
    /// its fields; a field set by an earlier block is added to, not replaced.
    void apply(std::string_view path, std::string_view host, HeaderFields& headers) const;

    /// Blocks with at least one header line, as the host counts them.
    std::size_t ruleCount() const { return rules_.size(); }
    /// Every line that is not blank or a comment.
    const std::vector<Line>& lines() const { return lines_; }

private:
    struct Rule {
        HostRulePattern pattern;
        std::vector<std::pair<std::string, std::string>> set;
        std::vector<std::string> unset;
    };
    void read(std::string_view line);
    void finishRule();

    std::vector<Rule> rules_;
    std::optional<Rule> open_;
    std::vector<Line> lines_;
};

}  // namespace mossferry
