/*
 * Converts a project to a JSON value and back, and does the same for some of its parts on their
 * own. Encoding builds objects from the innermost records outwards; decoding walks the same shape
 * through nodes that carry their location, so that a failure can say where it arose. The key names
 * are written out separately in each half, so a renamed or added field has to change in both.
 * Optional fields are left out when absent and read as absent when their key is missing, which
 * keeps documents written before those fields existed readable. Dates pass through a strict ISO
 * 8601 reader and a writer that produces UTC.
 */
#include "core/project/ProjectJSON.h"

#include <chrono>
#include <cstdio>
#include <utility>

namespace mossferry {

namespace {

using Array = JSONValue::Array;
using Object = JSONValue::Object;

// ---------------------------------------------------------------- encoding

// `emplace` with a moved value: building an Object from an initializer list would copy every
// string (and every reduced page) a second time.
void put(Object& object, std::string_view key, JSONValue value) {
    object.emplace(std::string(key), std::move(value));
}

JSONValue encodeURL(const URL& url) { return JSONValue(url.absoluteString()); }
JSONValue encodeString(const std::string& text) { return JSONValue(text); }

template <class T, class Encode>
JSONValue encodeList(const std::vector<T>& items, Encode encodeItem) {
    // Order is kept, which matters for lists such as the asset addresses, whose order enters the
    // capture's hash. An empty list becomes an empty array and its key is still written.
    Array array;
    array.reserve(items.size());
    for (const auto& item : items) array.push_back(encodeItem(item));
    return JSONValue(std::move(array));
}

JSONValue encodeFormField(const FormField& field) {
    Object object;
    put(object, "name", field.name);
    put(object, "type", field.type);
    put(object, "label", field.label);
    put(object, "required", field.required);
    return JSONValue(std::move(object));
}

JSONValue encodeForm(const CapturedForm& form) {
    Object object;
    put(object, "fields", encodeList(form.fields, encodeFormField));
    return JSONValue(std::move(object));
}

JSONValue encodeNavItem(const NavItem& item) {
    Object object;
    put(object, "text", item.text);
    put(object, "href", item.href);
    return JSONValue(std::move(object));
}

JSONValue encodeHeadMeta(const HeadMeta& tag) {
    Object object;
    put(object, "key", tag.key);
    put(object, "content", tag.content);
    return JSONValue(std::move(object));
}

JSONValue encodeHeadIcon(const HeadIcon& icon) {
    Object object;
    put(object, "rel", icon.rel);
    put(object, "href", icon.href);
    put(object, "sizes", icon.sizes);
    put(object, "type", icon.type);
    return JSONValue(std::move(object));
}

JSONValue encodeHeadAlternate(const HeadAlternate& alternate) {
    Object object;
    put(object, "hreflang", alternate.hreflang);
    put(object, "href", alternate.href);
    return JSONValue(std::move(object));
}

JSONValue encodeHeadFeed(const HeadFeed& feed) {
    Object object;
    put(object, "type", feed.type);
    put(object, "title", feed.title);
    put(object, "href", feed.href);
    return JSONValue(std::move(object));
}

JSONValue encodeHead(const PageHead& head) {
    Object object;
    put(object, "canonical", head.canonical);
    put(object, "meta", encodeList(head.meta, encodeHeadMeta));
    put(object, "jsonLD", encodeList(head.jsonLD, encodeString));
    put(object, "jsonLDDropped", head.jsonLDDropped);
    put(object, "icons", encodeList(head.icons, encodeHeadIcon));
    put(object, "alternates", encodeList(head.alternates, encodeHeadAlternate));
    put(object, "feeds", encodeList(head.feeds, encodeHeadFeed));
    return JSONValue(std::move(object));
}

// Stored by name, not by number, so reordering the enum doesn't change what existing documents
// mean. `asFlag` turns the name back.
JSONValue encodeFlag(FeatureFlag flag) { return JSONValue(FeatureFlags::raw(flag)); }

// The audit's records: written only when a page has one, so older documents stay as they were.
JSONValue encodeCost(const ResourceCost& cost) {
    Object object;
    put(object, "bytes", cost.bytes);
    put(object, "requests", cost.requests);
    return JSONValue(std::move(object));
}

JSONValue encodeFinding(const AccessibilityFinding& finding) {
    Object object;
    put(object, "rule", finding.rule);
    put(object, "impact", finding.impact);
    put(object, "targets", encodeList(finding.targets, encodeString));
    return JSONValue(std::move(object));
}

JSONValue encodeLoad(const LoadMeasurement& load) {
    Object object;
    Object costs;
    // `costs` is an object keyed by resource kind, not a list, and `decodeMap` reads it back the
    // same way.
    for (const auto& [kind, cost] : load.costs) put(costs, kind, encodeCost(cost));
    put(object, "costs", JSONValue(std::move(costs)));
    // An absent timing leaves no key, so it comes back as not measured and can't be mistaken for a
    // measured 0 milliseconds.
    if (load.lcpMilliseconds) put(object, "lcpMilliseconds", *load.lcpMilliseconds);
    if (load.fcpMilliseconds) put(object, "fcpMilliseconds", *load.fcpMilliseconds);
    put(object, "cumulativeLayoutShift", load.cumulativeLayoutShift);
    put(object, "failedRequests", encodeList(load.failedRequests, encodeString));
    put(object, "redirects", encodeList(load.redirects, encodeString));
    put(object, "outsideRequests", encodeList(load.outsideRequests, encodeString));
    put(object, "findings", encodeList(load.findings, encodeFinding));
    put(object, "screenFile", load.screenFile);
    return JSONValue(std::move(object));
}

JSONValue encodeViewportAudit(const ViewportAudit& audit) {
    Object object;
    put(object, "original", encodeLoad(audit.original));
    put(object, "rebuilt", encodeLoad(audit.rebuilt));
    // A likeness of 0 is still written; only an absent one is skipped.
    if (audit.likeness) put(object, "likeness", *audit.likeness);
    return JSONValue(std::move(object));
}

JSONValue encodeAudit(const PageAudit& audit) {
    Object object;
    // `formatDate` keeps whole seconds only, so an audit taken at a fraction of a second doesn't
    // compare equal to itself after being written and read.
    put(object, "takenAt", ProjectJSON::formatDate(audit.takenAt));
    put(object, "captureHash", audit.captureHash);
    put(object, "rebuiltHash", audit.rebuiltHash);
    put(object, "phone", encodeViewportAudit(audit.phone));
    put(object, "desktop", encodeViewportAudit(audit.desktop));
    return JSONValue(std::move(object));
}

JSONValue encodeCapture(const PageCapture& capture) {
    Object object;
    put(object, "url", encodeURL(capture.url));
    put(object, "path", capture.path);
    put(object, "originalPath", capture.originalPath);
    put(object, "title", capture.title);
    put(object, "metaDescription", capture.metaDescription);
    put(object, "reducedHTML", capture.reducedHTML);
    put(object, "truncated", capture.truncated);
    put(object, "assetURLs", encodeList(capture.assetURLs, encodeURL));
    put(object, "links", encodeList(capture.links, encodeURL));
    put(object, "forms", encodeList(capture.forms, encodeForm));
    put(object, "flags", encodeList(capture.flags, encodeFlag));
    put(object, "nav", encodeList(capture.nav, encodeNavItem));
    put(object, "lang", capture.lang);
    put(object, "screenshotFiles", encodeList(capture.screenshotFiles, encodeString));
    // Written only when known, so older documents and their golden form stay as they were.
    if (capture.transferBytes) put(object, "transferBytes", *capture.transferBytes);
    if (capture.requestCount) put(object, "requestCount", *capture.requestCount);
    // The whole head is either present or absent. Once it is written, its lists and strings are
    // written too, even when empty, because `decodeHead` asks for each of them as a plain member.
    if (capture.head) put(object, "head", encodeHead(*capture.head));
    if (capture.audit) put(object, "audit", encodeAudit(*capture.audit));
    return JSONValue(std::move(object));
}

JSONValue encodeDesign(const DesignSystem& design) {
    Object object;
    put(object, "css", design.css);
    put(object, "headerHTML", design.headerHTML);
    put(object, "footerHTML", design.footerHTML);
    put(object, "headHTML", design.headHTML);
    put(object, "notes", design.notes);
    return JSONValue(std::move(object));
}

// The path is stored inside the page as well as being its key in `builtPages`, so a page encoded
// on its own still says which page it is.
JSONValue encodeBuiltPage(const BuiltPage& page) {
    Object object;
    put(object, "path", page.path);
    put(object, "title", page.title);
    put(object, "metaDescription", page.metaDescription);
    put(object, "bodyHTML", page.bodyHTML);
    put(object, "pageCSS", page.pageCSS);
    put(object, "notes", page.notes);
    put(object, "sourceHash", page.sourceHash);
    return JSONValue(std::move(object));
}

template <class T, class Encode>
JSONValue encodeMap(const std::map<std::string, T>& map, Encode encodeValue) {
    Object object;
    // A `std::map` is walked in ascending key order, so each new key belongs after those already
    // placed and the end is the right hint.
    for (const auto& [key, value] : map) object.emplace_hint(object.end(), key, encodeValue(value));
    return JSONValue(std::move(object));
}

// The counters are written even at zero, since `decodeUsage` reads them as plain members without a
// default.
JSONValue encodeUsage(const ClaudeUsage& usage) {
    Object object;
    put(object, "inputTokens", usage.inputTokens);
    put(object, "outputTokens", usage.outputTokens);
    put(object, "cacheReadTokens", usage.cacheReadTokens);
    put(object, "cacheCreationTokens", usage.cacheCreationTokens);
    return JSONValue(std::move(object));
}

// ---------------------------------------------------------------- decoding

using namespace JSONReader;

// Like the other converters that end in `fail`, this relies on `fail` not returning, as no value
// follows it. The message quotes the text that was refused.
Date asDate(const Node& node) {
    const std::string& text = asStringRef(node);
    if (auto date = ProjectJSON::parseDate(text)) return *date;
    fail(node.where, "not an ISO 8601 date " + quoted(text));
}

UUID asUUID(const Node& node) {
    const std::string& text = asStringRef(node);
    if (auto id = UUID::parse(text)) return *id;
    fail(node.where, "not a UUID " + quoted(text));
}

// A platform name that isn't known fails the decoding instead of falling back to
// `SitePlatform::unknown`, so a document isn't quietly read with a different platform and then
// saved that way.
SitePlatform asPlatform(const Node& node) {
    const std::string& text = asStringRef(node);
    if (auto platform = SitePlatforms::fromRaw(text)) return *platform;
    fail(node.where, "unknown platform " + quoted(text));
}

// One unknown flag fails the capture that holds it, and with it the whole project; it isn't
// dropped from the list.
FeatureFlag asFlag(const Node& node) {
    const std::string& text = asStringRef(node);
    if (auto flag = FeatureFlags::fromRaw(text)) return *flag;
    fail(node.where, "unknown feature flag " + quoted(text));
}

FormField decodeFormField(const Node& node) {
    return {
        .name = asString(member(node, "name")),
        .type = asString(member(node, "type")),
        .label = asString(member(node, "label")),
        .required = asBool(member(node, "required")),
    };
}

CapturedForm decodeForm(const Node& node) {
    return {.fields = decodeList(member(node, "fields"), decodeFormField)};
}

NavItem decodeNavItem(const Node& node) {
    return {.text = asString(member(node, "text")), .href = asString(member(node, "href"))};
}

HeadMeta decodeHeadMeta(const Node& node) {
    return {.key = asString(member(node, "key")), .content = asString(member(node, "content"))};
}

HeadIcon decodeHeadIcon(const Node& node) {
    return {.rel = asString(member(node, "rel")),
            .href = asString(member(node, "href")),
            .sizes = asString(member(node, "sizes")),
            .type = asString(member(node, "type"))};
}

HeadAlternate decodeHeadAlternate(const Node& node) {
    return {.hreflang = asString(member(node, "hreflang")), .href = asString(member(node, "href"))};
}

HeadFeed decodeHeadFeed(const Node& node) {
    return {.type = asString(member(node, "type")),
            .title = asString(member(node, "title")),
            .href = asString(member(node, "href"))};
}

PageHead decodeHead(const Node& node) {
    return {
        .canonical = asString(member(node, "canonical")),
        .meta = decodeList(member(node, "meta"), decodeHeadMeta),
        .jsonLD = decodeList(member(node, "jsonLD"), asString),
        .jsonLDDropped = asInteger(member(node, "jsonLDDropped")),
        .icons = decodeList(member(node, "icons"), decodeHeadIcon),
        .alternates = decodeList(member(node, "alternates"), decodeHeadAlternate),
        .feeds = decodeList(member(node, "feeds"), decodeHeadFeed),
    };
}

// Only a missing key gives an absent value. A key that is there goes through `decode`, so a
// malformed value is reported as it would be in a required field. Callers name `T` themselves
// because it can't be deduced from the arguments.
template <class T, class Decode>
std::optional<T> decodeOptional(const Node& parent, std::string_view key, Decode decode) {
    if (auto node = optionalMember(parent, key)) return decode(*node);
    return std::nullopt;
}

ResourceCost decodeCost(const Node& node) {
    // The values are matched to the fields by position, so they must follow the order in which
    // `ResourceCost` declares them. Both are integers, and a swap would still compile.
    return {asInteger(member(node, "bytes")), asInteger(member(node, "requests"))};
}

AccessibilityFinding decodeFinding(const Node& node) {
    // Positional again: rule and impact are both text, so exchanging them would go unnoticed by
    // the compiler.
    return {asString(member(node, "rule")), asString(member(node, "impact")),
            decodeList(member(node, "targets"), asString)};
}

LoadMeasurement decodeLoad(const Node& node) {
    return {
        .costs = decodeMap(member(node, "costs"), decodeCost),
        .lcpMilliseconds = decodeOptional<double>(node, "lcpMilliseconds", asNumber),
        .fcpMilliseconds = decodeOptional<double>(node, "fcpMilliseconds", asNumber),
        .cumulativeLayoutShift = asNumber(member(node, "cumulativeLayoutShift")),
        .failedRequests = decodeList(member(node, "failedRequests"), asString),
        .redirects = decodeList(member(node, "redirects"), asString),
        .outsideRequests = decodeList(member(node, "outsideRequests"), asString),
        .findings = decodeList(member(node, "findings"), decodeFinding),
        .screenFile = asString(member(node, "screenFile")),
    };
}

ViewportAudit decodeViewportAudit(const Node& node) {
    // The original's load comes first and the rebuilt page's second. They share one type, so only
    // this order keeps the two sides of the comparison apart.
    return {decodeLoad(member(node, "original")), decodeLoad(member(node, "rebuilt")),
            decodeOptional<double>(node, "likeness", asNumber)};
}

PageAudit decodeAudit(const Node& node) {
    // Two neighbouring pairs have the same types, the capture and rebuilt hashes and the phone and
    // desktop audits. Their order must stay that of the `PageAudit` declaration.
    return {asDate(member(node, "takenAt")), asString(member(node, "captureHash")),
            asString(member(node, "rebuiltHash")), decodeViewportAudit(member(node, "phone")),
            decodeViewportAudit(member(node, "desktop"))};
}

PageCapture decodeCapture(const Node& node) {
    return {
        .url = asURL(member(node, "url")),
        .path = asString(member(node, "path")),
        .originalPath = asString(member(node, "originalPath")),
        .title = asString(member(node, "title")),
        .metaDescription = asString(member(node, "metaDescription")),
        .reducedHTML = asString(member(node, "reducedHTML")),
        .truncated = asBool(member(node, "truncated")),
        .assetURLs = decodeList(member(node, "assetURLs"), asURL),
        .links = decodeList(member(node, "links"), asURL),
        .forms = decodeList(member(node, "forms"), decodeForm),
        .flags = decodeList(member(node, "flags"), asFlag),
        .nav = decodeList(member(node, "nav"), decodeNavItem),
        .lang = asString(member(node, "lang")),
        .screenshotFiles = decodeList(member(node, "screenshotFiles"), asString),
        .transferBytes = decodeOptional<std::int64_t>(node, "transferBytes", asInteger),
        .requestCount = decodeOptional<std::int64_t>(node, "requestCount", asInteger),
        .head = decodeOptional<PageHead>(node, "head", decodeHead),
        .audit = decodeOptional<PageAudit>(node, "audit", decodeAudit),
    };
}

DesignSystem decodeDesign(const Node& node) {
    return {
        .css = asString(member(node, "css")),
        .headerHTML = asString(member(node, "headerHTML")),
        .footerHTML = asString(member(node, "footerHTML")),
        .headHTML = asString(member(node, "headHTML")),
        .notes = asString(member(node, "notes")),
    };
}

BuiltPage decodeBuiltPage(const Node& node) {
    return {
        .path = asString(member(node, "path")),
        .title = asString(member(node, "title")),
        .metaDescription = asString(member(node, "metaDescription")),
        .bodyHTML = asString(member(node, "bodyHTML")),
        .pageCSS = asString(member(node, "pageCSS")),
        .notes = asString(member(node, "notes")),
        .sourceHash = asString(member(node, "sourceHash")),
    };
}

ClaudeUsage decodeUsage(const Node& node) {
    return {
        .inputTokens = asInteger(member(node, "inputTokens")),
        .outputTokens = asInteger(member(node, "outputTokens")),
        .cacheReadTokens = asInteger(member(node, "cacheReadTokens")),
        .cacheCreationTokens = asInteger(member(node, "cacheCreationTokens")),
    };
}

// ---------------------------------------------------------------- dates

/// Reads `count` decimal digits at `position`.
bool readDigits(std::string_view text, std::size_t position, std::size_t count, int& value) {
    // The bounds check comes first, so callers may pass a position near or past the end and simply
    // get false.
    if (position + count > text.size()) return false;
    value = 0;
    for (std::size_t i = position; i < position + count; ++i) {
        // Signs and spaces are refused, unlike in the standard number parsers. On failure `value`
        // may hold the digits read so far, so it counts only when the result is true: "07" gives
        // 7, while "7:" gives false with 7 left behind.
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

/// Reads ".digits" at `position` if present; absent when the dot has no digits.
std::optional<std::chrono::nanoseconds> readFraction(std::string_view text, std::size_t& position) {
    // No dot means no fraction, which is valid and counts as zero; `position` then stays where the
    // zone should begin.
    if (position >= text.size() || text[position] != '.') return std::chrono::nanoseconds{0};
    std::size_t start = ++position;
    std::int64_t nanoseconds = 0;
    int used = 0;
    // Digits after the ninth are stepped over but not counted, because the zone is expected right
    // after the last digit. So ".1234567899" gives 123456789 nanoseconds and the tenth digit is
    // cut off, not rounded.
    for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position)
        if (used < 9) nanoseconds = nanoseconds * 10 + (text[position] - '0'), ++used;
    if (position == start) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".5" is read as 5 with one digit used, and eight
    // multiplications by ten make it 500000000.
    for (; used < 9; ++used) nanoseconds *= 10;
    return std::chrono::nanoseconds{nanoseconds};
}

/// Reads "Z" or "+HH:MM"/"-HH:MM", which must end the text.
std::optional<std::chrono::minutes> readZone(std::string_view text, std::size_t position) {
    // The "Z" must be the last character and upper case; anything after it makes the text invalid.
    if (position + 1 == text.size() && text[position] == 'Z') return std::chrono::minutes{0};
    int hours = 0, minutes = 0;
    // The length is checked before any character is looked at, and exactly six must remain, so the
    // indexing that follows stays inside the text. This also refuses "+0530" and "+05", which lack
    // the colon or the minutes.
    if (position + 6 != text.size() || (text[position] != '+' && text[position] != '-') ||
        !readDigits(text, position + 1, 2, hours) || text[position + 3] != ':' ||
        !readDigits(text, position + 4, 2, minutes) || hours > 23 || minutes > 59)
        return std::nullopt;
    std::chrono::minutes offset{hours * 60 + minutes};
    // The sign applies to hours and minutes together: "-05:30" is 330 minutes, negated to -330.
    return text[position] == '-' ? -offset : offset;
}

}  // namespace

JSONValue ProjectJSON::encode(const Project& project) {
    Object object;
    put(object, "id", project.id.string());
    put(object, "sourceURL", encodeURL(project.sourceURL));
    put(object, "displayName", project.displayName);
    put(object, "platform", SitePlatforms::raw(project.platform));
    put(object, "pagesProjectName", project.pagesProjectName);
    put(object, "pageLimit", project.pageLimit);
    put(object, "ownershipConfirmed", project.ownershipConfirmed);
    put(object, "contactTo", project.contactTo);
    put(object, "contactFrom", project.contactFrom);
    put(object, "createdAt", formatDate(project.createdAt));
    put(object, "captures", encodeList(project.captures, encodeCapture));
    // A project whose shared design hasn't been made yet has no "design" key, which differs from a
    // design whose texts are all empty.
    if (project.design) put(object, "design", encodeDesign(*project.design));
    put(object, "builtPages", encodeMap(project.builtPages, encodeBuiltPage));
    put(object, "assetMap", encodeMap(project.assetMap, encodeString));
    put(object, "failedAssets", encodeList(project.failedAssets, encodeURL));
    if (project.lastDeploymentURL)
        put(object, "lastDeploymentURL", encodeURL(*project.lastDeploymentURL));
    if (project.productionURL) put(object, "productionURL", encodeURL(*project.productionURL));
    put(object, "totalUsage", encodeUsage(project.totalUsage));
    // Left out at zero, and `decode` puts the zero back, so a project with no pages over the limit
    // is written just as it was before the field existed.
    if (project.pagesOverLimit != 0) put(object, "pagesOverLimit", project.pagesOverLimit);
    return JSONValue(std::move(object));
}

JSONValue ProjectJSON::encodePageCapture(const PageCapture& capture) { return encodeCapture(capture); }

PageCapture ProjectJSON::decodePageCapture(const JSONValue& json) {
    // The location starts out empty, so an error names a place relative to the capture itself and
    // not to a project around it. The other decoders that take a bare JSON value do the same.
    return decodeCapture(Node{json, Location{}});
}

JSONValue ProjectJSON::encodeDesignSystem(const DesignSystem& design) { return encodeDesign(design); }
DesignSystem ProjectJSON::decodeDesignSystem(const JSONValue& json) { return decodeDesign(Node{json, Location{}}); }
JSONValue ProjectJSON::encodeRebuiltPage(const BuiltPage& page) { return encodeBuiltPage(page); }
BuiltPage ProjectJSON::decodeRebuiltPage(const JSONValue& json) { return decodeBuiltPage(Node{json, Location{}}); }
JSONValue ProjectJSON::encodeClaudeUsage(const ClaudeUsage& usage) { return encodeUsage(usage); }
ClaudeUsage ProjectJSON::decodeClaudeUsage(const JSONValue& json) { return decodeUsage(Node{json, Location{}}); }
PageHead ProjectJSON::decodePageHead(const JSONValue& json) { return decodeHead(Node{json, Location{}}); }

// Takes a node instead of a bare value, so the caller's location is carried into the errors.
CapturedForm ProjectJSON::decodeCapturedForm(const JSONReader::Node& node) { return decodeForm(node); }

NavItem ProjectJSON::decodeNavigationItem(const JSONReader::Node& node) { return decodeNavItem(node); }

Project ProjectJSON::decode(const JSONValue& document) {
    const Node root{document, Location{}};
    // Braced initialisers are evaluated in the order written, so with several bad fields the first
    // one in this order is reported. A failure leaves no half-filled project, as the object is
    // returned only when complete.
    return {
        .id = asUUID(member(root, "id")),
        .sourceURL = asURL(member(root, "sourceURL")),
        .displayName = asString(member(root, "displayName")),
        .platform = asPlatform(member(root, "platform")),
        .pagesProjectName = asString(member(root, "pagesProjectName")),
        .pageLimit = asInteger(member(root, "pageLimit")),
        .ownershipConfirmed = asBool(member(root, "ownershipConfirmed")),
        .contactTo = asString(member(root, "contactTo")),
        .contactFrom = asString(member(root, "contactFrom")),
        .createdAt = asDate(member(root, "createdAt")),
        .captures = decodeList(member(root, "captures"), decodeCapture),
        .design = decodeOptional<DesignSystem>(root, "design", decodeDesign),
        .builtPages = decodeMap(member(root, "builtPages"), decodeBuiltPage),
        .assetMap = decodeMap(member(root, "assetMap"), asString),
        .failedAssets = decodeList(member(root, "failedAssets"), asURL),
        .lastDeploymentURL = decodeOptional<URL>(root, "lastDeploymentURL", asURL),
        .productionURL = decodeOptional<URL>(root, "productionURL", asURL),
        .totalUsage = decodeUsage(member(root, "totalUsage")),
        .pagesOverLimit = decodeOptional<std::int64_t>(root, "pagesOverLimit", asInteger).value_or(0),
    };
}

std::string ProjectJSON::formatDate(Date date) {
    using namespace std::chrono;
    // `floor` rounds towards the past, also before 1970, where a plain cast would round towards
    // zero. Half a second before the epoch becomes 23:59:59 on 1969-12-31, and the time of day
    // below can't turn negative.
    const auto wholeSeconds = floor<seconds>(date);
    const auto day = floor<days>(wholeSeconds);
    const year_month_day calendar{day};
    const hh_mm_ss time{wholeSeconds - day};
    char text[40];
    // Fields are padded with zeros to the fixed widths that `parseDate` expects: 14:07:09.8 on 5
    // March 2024 is written as "2024-03-05T14:07:09Z".
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(calendar.year()),
                  unsigned(calendar.month()), unsigned(calendar.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return text;
}

std::optional<Date> ProjectJSON::parseDate(std::string_view text) {
    using namespace std::chrono;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // This also makes the fixed positions read below, up to index 18, valid without further
    // checks.
    if (text.size() < 20) return std::nullopt;  // the shortest form, "YYYY-MM-DDTHH:MM:SSZ"
    // Each part must have its full width, so "2024-3-5" is refused, as are a lower-case "t" and a
    // space between date and time.
    if (!readDigits(text, 0, 4, y) || text[4] != '-' || !readDigits(text, 5, 2, mo) ||
        text[7] != '-' || !readDigits(text, 8, 2, d) || text[10] != 'T' ||
        !readDigits(text, 11, 2, h) || text[13] != ':' || !readDigits(text, 14, 2, mi) ||
        text[16] != ':' || !readDigits(text, 17, 2, s))
        return std::nullopt;
    // The first character after the seconds. `readFraction` moves it past any fraction, so it has
    // to run before `readZone`, which expects the zone to start there and end the text.
    std::size_t position = 19;
    const auto fraction = readFraction(text, position);
    if (!fraction) return std::nullopt;
    const auto offset = readZone(text, position);
    const year_month_day calendar{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    // `readDigits` checks digits only, so the ranges are checked here: `ok()` refuses dates such
    // as 30 February, leap years considered, and neither hour 24 nor a leap second written as 60
    // is accepted. The date is turned into days only after this.
    if (!offset || !calendar.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    const auto local = sys_days{calendar} + hours{h} + minutes{mi} + seconds{s} + *fraction;
    // The offset says how far local time is ahead of UTC, so it is subtracted: "14:00:00+02:00" is
    // 12:00 UTC, and "14:00:00-05:30" is 19:30. The cast drops whatever is finer than the system
    // clock's own unit.
    return time_point_cast<system_clock::duration>(local - *offset);
}

}  // namespace mossferry
