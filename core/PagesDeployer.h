#pragma once
#include <string>
#include <string_view>

#include "core/URL.h"

namespace mossferry {

/// Deploys a built site to Cloudflare Pages.
class PagesDeployer {
public:
    /// The deploy flow's error for a name that fails `isValidProjectName`.
    static constexpr std::string_view invalidNameMessage =
        "Pages project names may only use lowercase letters, digits, and dashes (max 58).";
    /// The deploy view's hint while the name is edited.
    static constexpr std::string_view nameRuleHint = "Lowercase letters, digits, and dashes only (max 58).";

    /// Whether `name` is 1 to 58 of "a"-"z", "0"-"9" and "-", neither starting nor ending with "-".
    static bool isValidProjectName(std::string_view name);

    /// A first project name for a new migration of `url`: its host (its folder when it sits on
    /// a builder's shared domain) with everything but letters and digits turned into single
    /// dashes, at most 58 characters. Only a suggestion: it may be empty or still invalid.
    static std::string suggestedProjectName(const URL& url);
};

}  // namespace mossferry
