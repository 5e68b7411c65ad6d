#include "core/capture/ReducedDOM.h"

#include <algorithm>
#include <utility>

#include "core/net/URLNormalizer.h"
#include "core/project/ProjectJSON.h"

namespace mossferry {

namespace {

/// A value of the script's output together with the key path that leads to it, so that a
/// failure can say where ("forms[1].fields[0].label").
struct Field {
    const JSONValue& value;
    std::string path;
};

/// The offending value for an error message; long texts are cut short on a UTF-8 boundary.
std::string describe(const JSONValue& value) {
    if (value.array()) return "an array";
    if (value.object()) return "an object";
    std::string text = value.encoded();
    constexpr std::size_t limit = 60;
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "…";
}

[[noreturn]] void failType(const Field& field, std::string_view expected) {
    throw DecodingError(field.path.empty() ? "document" : field.path,
                        "expected " + std::string(expected) + ", found " + describe(field.value));
}

Field member(const Field& parent, std::string_view key) {
    if (!parent.value.object()) failType(parent, "an object");
    std::string path = parent.path.empty() ? std::string(key) : parent.path + "." + std::string(key);
    const JSONValue* value = parent.value.find(key);
    if (!value) throw DecodingError(path, "missing key");
    return {*value, std::move(path)};
}

std::string asString(const Field& field) {
    if (const std::string* text = field.value.string()) return *text;
    failType(field, "a string");
}

bool asBool(const Field& field) {
    if (auto flag = field.value.boolean()) return *flag;
    failType(field, "a boolean");
}

double asNumber(const Field& field) {
    if (auto number = field.value.number()) return *number;
    failType(field, "a number");
}

template <class Decode>
auto asList(const Field& field, Decode decodeElement) {
    const JSONValue::Array* array = field.value.array();
    if (!array) failType(field, "an array");
    std::vector<decltype(decodeElement(field))> items;
    items.reserve(array->size());
    for (std::size_t i = 0; i < array->size(); ++i)
        items.push_back(decodeElement(Field{(*array)[i], field.path + "[" + std::to_string(i) + "]"}));
    return items;
}

FormField decodeFormField(const Field& field) {
    return {.name = asString(member(field, "name")),
            .type = asString(member(field, "type")),
            .label = asString(member(field, "label")),
            .required = asBool(member(field, "required"))};
}

CapturedForm decodeForm(const Field& field) {
    return {.fields = asList(member(field, "fields"), decodeFormField)};
}

NavItem decodeNavItem(const Field& field) {
    return {.text = asString(member(field, "text")), .href = asString(member(field, "href"))};
}

/// Entries that are not absolute URLs are dropped.
std::vector<URL> parsedURLs(const std::vector<std::string>& texts) {
    std::vector<URL> urls;
    urls.reserve(texts.size());
    for (const std::string& text : texts)
        if (auto url = URL::parse(text)) urls.push_back(std::move(*url));
    return urls;
}

std::vector<URL> sortedUniqueURLs(const std::vector<std::string>& texts) {
    std::vector<URL> urls = parsedURLs(texts);
    std::sort(urls.begin(), urls.end());
    urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
    return urls;
}

/// Values that name no flag (from a newer or older script) are dropped.
std::vector<FeatureFlag> knownFlags(const std::vector<std::string>& raws) {
    std::vector<FeatureFlag> flags;
    for (const std::string& raw : raws)
        if (auto flag = FeatureFlags::fromRaw(raw)) flags.push_back(*flag);
    return flags;
}

std::optional<PageHead> decodeHead(const JSONValue& json) {
    const JSONValue* value = json.object() ? json.find("head") : nullptr;
    if (!value || value->isNull()) return std::nullopt;
    try {
        return ProjectJSON::decodePageHead(*value);
    } catch (const DecodingError& error) {
        throw DecodingError(error.path == "document" ? "head" : "head." + error.path, error.reason);
    }
}

}  // namespace

ReducedDOM ReducedDOM::decode(const JSONValue& json) {
    const Field root{json, ""};
    return {.title = asString(member(root, "title")),
            .description = asString(member(root, "description")),
            .html = asString(member(root, "html")),
            .truncated = asBool(member(root, "truncated")),
            .links = asList(member(root, "links"), asString),
            .assets = asList(member(root, "assets"), asString),
            .forms = asList(member(root, "forms"), decodeForm),
            .flags = asList(member(root, "flags"), asString),
            .nav = asList(member(root, "nav"), decodeNavItem),
            .lang = asString(member(root, "lang")),
            .docHeight = asNumber(member(root, "docHeight")),
            .head = decodeHead(json)};
}

PageCapture pageCapture(const ReducedDOM& dom, const URL& url, std::string_view basePath,
                        std::vector<std::string> screenshotFiles) {
    std::string originalPath =
        URLNormalizer::relativePath(url, basePath).value_or(URLNormalizer::pagePath(url));
    std::string path = URLNormalizer::sanitizedPath(originalPath);
    return {.url = url,
            .path = std::move(path),
            .originalPath = std::move(originalPath),
            .title = dom.title,
            .metaDescription = dom.description,
            .reducedHTML = dom.html,
            .truncated = dom.truncated,
            .assetURLs = sortedUniqueURLs(dom.assets),
            .links = parsedURLs(dom.links),
            .forms = dom.forms,
            .flags = knownFlags(dom.flags),
            .nav = dom.nav,
            .lang = dom.lang,
            .screenshotFiles = std::move(screenshotFiles),
            .transferBytes = std::nullopt,  // measured by the renderer, not in the page
            .requestCount = std::nullopt,
            .head = dom.head};
}

}  // namespace mossferry
