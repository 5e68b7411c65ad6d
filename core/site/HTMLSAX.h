#pragma once
#include <libxml/HTMLparser.h>

#include <string_view>

namespace mossferry {

/// Runs libxml2's forgiving HTML parser over `html`, calling `sax`'s callbacks with `context`.
/// The text is UTF-8 whatever its meta element says, and nothing is ever fetched.
namespace HTMLSAX {
void parse(std::string_view html, htmlSAXHandler& sax, void* context);
/// The value of the attribute `name` in a start tag's `attributes` ("" for one without a
/// value), or null when the tag has none of that name.
const char* attribute(const xmlChar** attributes, const char* name);
}

}  // namespace mossferry
