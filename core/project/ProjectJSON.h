#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/common/Error.h"
#include "core/common/JSONValue.h"
#include "core/project/JSONReader.h"
#include "core/project/Project.h"

namespace mossferry {

/// The JSON form of a project document. Keys are the field names; UUIDs are upper-case text,
/// URLs their absolute string, dates ISO 8601 in UTC ("2026-12-17T19:27:32Z"), and absent
/// optionals are left out.
namespace ProjectJSON {

/// The whole project as one JSON object. Fractions of a second of `createdAt` are dropped.
JSONValue encode(const Project& project);

/// Reads a whole project document, all or nothing: a missing key, a value of the wrong type,
/// an unparsable URL, date or UUID, or an unknown platform or flag throws `DecodingError`.
/// `design`, `lastDeploymentURL` and `productionURL` may be missing or null (absent);
/// a missing `pagesOverLimit` is 0 (and 0 is not written); a capture's `head`,
/// `transferBytes`, `requestCount` and `audit` may be missing (absent, and not written when absent).
/// Unknown keys are ignored. Integers may be any JSON number (truncated toward zero).
Project decode(const JSONValue& document);

/// One captured page as it appears in the document's "captures".
JSONValue encodePageCapture(const PageCapture& capture);
/// A captured page `encodePageCapture` wrote; throws `DecodingError` like `decode`.
PageCapture decodePageCapture(const JSONValue& json);
/// A captured page's head data as stored under its "head" key (the reduction reports it in
/// the same form); every key is required, and a wrong type throws `DecodingError`.
PageHead decodePageHead(const JSONValue& json);
/// A page's form and a navigation item, in the form a capture stores them and the reduction
/// reports them; a failure names the path of `node`.
CapturedForm decodeCapturedForm(const JSONReader::Node& node);
NavItem decodeNavigationItem(const JSONReader::Node& node);

/// A shared design, a rebuilt page and a usage as they appear in the document, and back;
/// the decoders throw `DecodingError` like `decode`.
JSONValue encodeDesignSystem(const DesignSystem& design);
DesignSystem decodeDesignSystem(const JSONValue& json);
JSONValue encodeRebuiltPage(const BuiltPage& page);
BuiltPage decodeRebuiltPage(const JSONValue& json);
JSONValue encodeClaudeUsage(const ClaudeUsage& usage);
ClaudeUsage decodeClaudeUsage(const JSONValue& json);

/// "2026-12-17T19:27:32Z": UTC, whole seconds (the fraction is dropped, rounding down).
std::string formatDate(Date date);

/// Accepts "YYYY-MM-DDTHH:MM:SS", an optional fraction of a second (".123", kept up to
/// nanoseconds) and a zone of "Z" or "+HH:MM"/"-HH:MM"; absent for anything else, including
/// impossible calendar dates.
std::optional<Date> parseDate(std::string_view text);

}  // namespace ProjectJSON

}  // namespace mossferry
