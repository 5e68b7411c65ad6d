#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/site/HostRuleLine.h"
#include "core/site/HostRulePattern.h"

namespace mossferry {

/// A `_redirects` file as the static host reads it. Each line "from to [status]" (status
/// 302 when left out) is a rule; comments, blank lines and lines the host refuses (a bad
/// status, an address that is neither a path nor https, a rule that would loop, a source
/// seen before) are skipped. Rules before the first one with a "*" or a placeholder are
/// static and matched first, exactly; the rest are tried in file order.
class HostRedirects {
public:
    /// What a matching rule does: a redirect to `to` with `status`, or for 200 a rewrite
    /// that serves the file at `to` under the asked address.
    struct Match {
        int status = 302;
        std::string to;  ///< with the captures put in
    };
    /// One line of the file that holds a rule, for the host's limits.
    using Line = HostRuleLine;

    /// The host's most static and dynamic rules (more are ignored), and the longest line it
    /// takes in a `_redirects` file.
    static constexpr std::size_t maxStaticRules = 2000;
    static constexpr std::size_t maxDynamicRules = 100;
    static constexpr std::size_t maxLineLength = 1000;

    HostRedirects() = default;
    explicit HostRedirects(std::string_view text);

    /// The rule for a request: its path as a browser sends it (see `HostPath::normalised`)
    /// and its host name.
    std::optional<Match> match(std::string_view path, std::string_view host) const;

    /// The rules as the host counts them against its limits: a rule without "*" or a
    /// placeholder still counts as dynamic once a dynamic one came before it.
    std::size_t staticCount() const { return staticCount_; }
    std::size_t dynamicCount() const { return dynamicCount_; }
    /// Every line that is not blank or a comment, in order.
    const std::vector<Line>& lines() const { return lines_; }

private:
    struct Rule {
        HostRulePattern from;
        std::string to;
        int status;
    };
    void add(std::string_view line);

    std::vector<Rule> staticRules_;
    std::vector<Rule> dynamicRules_;
    std::vector<std::string> seen_;
    std::vector<Line> lines_;
    std::size_t staticCount_ = 0;
    std::size_t dynamicCount_ = 0;
};

}  // namespace mossferry
