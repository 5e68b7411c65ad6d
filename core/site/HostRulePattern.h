#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mossferry {

/// The source of one `_redirects` or `_headers` rule as the static host matches it: a path
/// ("/shop/*", "/assets/:hash/:file") or an https address ("https://:project.pages.dev/*").
/// A "*" matches any run of characters, "/" included, and is named "splat"; a ":name"
/// placeholder matches one path segment (in the host part, one label). Matched against the
/// request's percent-encoded path, case-sensitively, as a whole. A pattern the host cannot
/// compile (two "*", a placeholder named twice) matches nothing, as the host drops it.
/// An immutable value; safe to use from any thread at once.
class HostRulePattern {
public:
    /// The captures of one match, by name ("splat", "hash").
    using Captures = std::map<std::string, std::string>;

    /// `source` as the host keeps it, after its own normalisation (see `normalisedSource`).
    explicit HostRulePattern(std::string_view source);

    /// Whether the source has a "*" or a placeholder; a static rule is matched exactly.
    bool isDynamic() const { return dynamic_; }
    /// Whether the source names a host ("https://...").
    bool isCrossHost() const { return crossHost_; }
    /// Whether the host could compile it.
    bool isValid() const { return code_ != nullptr; }
    const std::string& source() const { return source_; }

    /// The captures when the request matches: `path` percent-encoded as a browser sends it,
    /// `host` the request's host name (only rules that name a host look at it).
    std::optional<Captures> match(std::string_view path, std::string_view host) const;

    /// `target` with every ":name" of `captures` replaced by its value, in the order the
    /// captures stand in the pattern (as the host does).
    std::string substituted(std::string_view target, const Captures& captures) const;

    /// A rule's source as the host stores it: a path gets the percent-encoding a browser
    /// gives it; an https address keeps its host and has its path encoded so. Absent for a
    /// source that is neither a path nor an https address (the host ignores the rule).
    static std::optional<std::string> normalisedSource(std::string_view written);

private:
    struct Compiled;
    std::string source_;
    bool dynamic_ = false;
    bool crossHost_ = false;
    std::shared_ptr<const Compiled> code_;
};

}  // namespace mossferry
