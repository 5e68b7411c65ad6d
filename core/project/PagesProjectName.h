#pragma once

#include <string>
#include <string_view>

#include "core/net/URL.h"

/// The rules for a Cloudflare Pages project name. They live beside the project records
/// because a new project is given a suggested name before anything is deployed.
namespace mossferry::PagesProjectName {

/// Whether `name` is 1 to 58 of "a"-"z", "0"-"9" and "-", neither starting nor ending with "-".
bool isValid(std::string_view name);

/// A first project name for a new migration of `url`: its host (its folder when it sits on
/// a builder's shared domain) with everything but letters and digits turned into single
/// dashes, at most 58 characters. Only a suggestion: it may be empty or still invalid.
std::string suggested(const URL& url);

}  // namespace mossferry::PagesProjectName
