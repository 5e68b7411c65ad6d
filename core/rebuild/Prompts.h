#pragma once
#include <string>

#include "core/project/Project.h"

/// The fixed texts Claude is told.
namespace mossferry::Prompts {

/// The system prompt of every page and revision call. Built once, on first use.
const std::string& rebuildSystem();

/// The system prompt of the design call. Built once, on first use.
const std::string& designSystem();

/// The block that carries the shared stylesheet and the designer's notes into every page
/// call. The header, footer and head HTML are not part of it.
std::string designBlock(const DesignSystem& design);

}  // namespace mossferry::Prompts
