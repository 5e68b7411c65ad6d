#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/net/URL.h"
#include "core/project/Project.h"
#include "core/site/SiteAssembler.h"

namespace mossferry {

/// The new site of a project as it stands, without writing anything: what the assembler is
/// given, and what the site folder holds besides.
namespace ProjectSite {

/// The assembler's input for `project`: its display name, source address, design, every
/// built page, captures, asset map and platform, the contact worker exactly when some capture
/// has a form, `publicBaseURL` (the address the site will be public at, if known), and the
/// project's host on the Pages domain when its name is valid.
/// Absent while the project has no design, as there is no site yet.
std::optional<SiteAssembler::Input> assemblerInput(const Project& project, std::optional<URL> publicBaseURL);

/// Where the rebuilt site will be public: the project's Pages address when the source is on a
/// builder's shared domain or below a sub-path, else the source host at the root.
std::optional<URL> publicBaseURL(const Project& project);

/// The bytes of each file of the site folder's "assets" folder and of each other downloaded
/// asset of `project`, by site-relative path ("assets/0a1b2c3d4e-loaf.jpg"); assets whose
/// file is missing are left out.
std::map<std::string, std::int64_t> assetSizes(const Project& project, const std::filesystem::path& siteFolder);

}  // namespace ProjectSite

}  // namespace mossferry
