#pragma once
#include <string_view>
#include <vector>

#include "core/net/URL.h"
#include "core/project/Project.h"

namespace mossferry::SiteFileLinks {

/// Whether a link found on a page of the site at `root` leads to a file of the site that the
/// new site must carry along: on the site's own host (any folder) a path with a file's
/// extension (pdf, docx, xlsx, pptx, odt, zip, txt, csv, mp3, mp4, epub, images, ...),
/// or under Squarespace's "/s/" file folder or Wix's "/_files/ugd/" one; on the builders'
/// file hosts a document uploaded to the site (Squarespace's static host with a file's
/// extension, Wix's media host under "/ugd/", Wix's document hosts).
bool isFileLink(const URL& link, const URL& root);

/// Whether a lower-case path extension ("pdf", "docx") is one of a file a site offers.
bool isFileExtension(std::string_view extension);
/// Whether a decoded path on the site's own host names a file of the site: a file's
/// extension, or Squarespace's "/s/" or Wix's "/_files/ugd/" folder.
bool isFilePath(std::string_view decodedPath);

/// The file links of every capture, without their fragments, in capture and link order, each
/// once.
std::vector<URL> fileLinks(const std::vector<PageCapture>& captures, const URL& root);

}  // namespace mossferry::SiteFileLinks
