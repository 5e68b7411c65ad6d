/*
 * Compares an original page with its rebuilt counterpart and reports what got lost: links, images,
 * form fields, title words and head elements; it also adds up the new page's weight. Addresses
 * from both pages go through the link rewriter and then `NewSiteAddresses::destination`, so they
 * are compared by where they lead and not by spelling. Form fields and controls are compared by
 * folded keys, title words by hash. The checks share no state and can run in any order.
 */
#include "core/site/ContentChecks.h"

#include <algorithm>
#include <array>
#include <set>

#include "core/common/Text.h"
#include "core/site/TextWords.h"

namespace mossferry::ContentChecks {

namespace {

/// Where each address leads once the link rewriter has had its say.
std::set<std::string> destinations(const std::vector<std::string>& written, const LinkRewriter& rewriter,
                                   const NewSiteAddresses& addresses) {
    std::set<std::string> keys;
    for (const auto& address : written) keys.insert(addresses.destination(rewriter.rewriteURL(address)));
    return keys;
}

std::vector<std::string> hrefs(const std::vector<PageContent::Link>& links) {
    std::vector<std::string> out;
    for (const auto& link : links) out.push_back(link.href);
    return out;
}

/// The words of `text`, folded and run together: "First name", "first_name" and "firstName"
/// all give "firstname".
std::string fieldKey(std::string_view text) {
    std::string key;
    // Word bounds are byte offsets into `text`. Text without words gives an empty key, which the
    // callers treat as no name at all.
    for (const auto& word : TextWords::of(text)) key += TextWords::folded(text.substr(word.begin, word.end - word.begin));
    return key;
}

std::set<std::string> controlKeys(const PageContent::Control& control) {
    std::set<std::string> keys;
    for (const auto* text : {&control.name, &control.label, &control.placeholder, &control.ariaLabel})
        if (auto key = fieldKey(*text); !key.empty()) keys.insert(std::move(key));
    return keys;
}

// Either the name or the label is enough: a field named "field_7" with the label "First name" is
// found by a control named "firstName". Empty keys are not looked up.
bool formHas(const std::vector<std::set<std::string>>& controls, const FormField& field) {
    const auto name = fieldKey(field.name), label = fieldKey(field.label);
    return std::any_of(controls.begin(), controls.end(), [&](const std::set<std::string>& keys) {
        return (!name.empty() && keys.contains(name)) || (!label.empty() && keys.contains(label));
    });
}

std::string fieldTitle(const FormField& field) {
    const auto label = Text::trimmed(field.label);
    return std::string(label.empty() ? Text::trimmed(field.name) : label);
}

// Both lists keep the order of the form; the length of `missingFields` is the score by which
// `missingFrom` picks a form.
MissingForm missingIn(const std::vector<const FormField*>& named, const std::vector<std::set<std::string>>& controls) {
    MissingForm result;
    for (const auto* field : named) {
        result.fields.push_back(fieldTitle(*field));
        if (!formHas(controls, *field)) result.missingFields.push_back(fieldTitle(*field));
    }
    return result;
}

/// The original form's named fields against the rebuilt form that holds most of them.
std::optional<MissingForm> missingFrom(const CapturedForm& form,
                                       const std::vector<std::vector<std::set<std::string>>>& rebuilt) {
    std::vector<const FormField*> named;
    // A field with neither key could not be found in any form, so counting it would report the
    // form however well it was rebuilt.
    for (const auto& field : form.fields)
        if (!fieldKey(field.name).empty() || !fieldKey(field.label).empty()) named.push_back(&field);
    if (named.empty()) return std::nullopt;
    MissingForm best = missingIn(named, {});  // as if the page had no form
    for (const auto& controls : rebuilt) {
        auto candidate = missingIn(named, controls);
        // Strictly fewer, so the first of equally good forms stays. With three named fields the
        // count starts at 3; rebuilt forms that lack 2, 1 and 1 of them leave the second as best.
        if (candidate.missingFields.size() < best.missingFields.size()) best = std::move(candidate);
    }
    if (best.missingFields.empty()) return std::nullopt;
    return best;
}

/// Title words that say nothing of the page.
constexpr std::array<std::string_view, 14> fillerWords = {"and", "are", "for", "from", "home", "our", "page",
                                                         "the", "was", "welcome", "with", "you", "your", "www"};

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. "é" is the
// bytes C3 A9: C3 counts, A9 does not, so the result is 1.
std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

/// The words of the original title that the rebuilt one should hold: those of three or more
/// characters that are not filler; in a title of only shorter words (Chinese, say), all.
std::vector<std::string_view> mainWords(std::string_view title) {
    std::vector<std::string_view> all, main;
    for (const auto& word : TextWords::of(title)) {
        const auto text = title.substr(word.begin, word.end - word.begin);
        all.push_back(text);
        const auto folded = TextWords::folded(text);
        if (characters(text) >= 3 && std::find(fillerWords.begin(), fillerWords.end(), folded) == fillerWords.end())
            main.push_back(text);
    }
    // A title of fillers alone, such as "Welcome Home", gives an empty list and so demands
    // nothing: its words do reach three characters. `all` is returned only when no word does. The
    // views point into `title`.
    return main.empty() && std::none_of(all.begin(), all.end(), [](auto w) { return characters(w) >= 3; }) ? all : main;
}

std::optional<std::string> titleIssue(std::string_view originalTitle, std::string_view rebuiltTitle) {
    if (Text::trimmed(rebuiltTitle).empty()) return "No title";
    std::set<std::uint64_t> rebuiltWords;
    for (const auto& word : TextWords::of(rebuiltTitle)) rebuiltWords.insert(word.hash);
    std::string left;
    std::set<std::uint64_t> named;
    for (const auto text : mainWords(originalTitle)) {
        // Splits the single word again to get its hash. `front()` relies on a word cut out by
        // `TextWords::of` giving at least one word when split by itself.
        const auto hash = TextWords::of(text).front().hash;
        if (rebuiltWords.contains(hash) || !named.insert(hash).second) continue;
        left += (left.empty() ? "" : ", ") + ("\u201C" + std::string(text) + "\u201D");
    }
    if (left.empty()) return std::nullopt;
    return "Title leaves out " + left;
}

}  // namespace

// A plain link to the page counts here just like one to a fragment of it, so
// `withoutInPageAnchorText` has to look for the "#" itself.
bool isInPage(const std::string& destination, const NewSiteAddresses& addresses) {
    return destination == addresses.pageDestination() || destination.starts_with("javascript:");
}

std::string withoutInPageAnchorText(const PageContent& page, const LinkRewriter& rewriter,
                                    const NewSiteAddresses& addresses) {
    // Link offsets refer to the text before any cut. With "Skip" at 0 to 4 and "Top" at 10 to 13,
    // cutting "Skip" first would move "Top" to 6, while cutting "Top" first leaves "Skip" in
    // place.
    std::string text = page.text;
    // From the last link back, so that the offsets of the earlier ones still hold.
    for (auto link = page.links.rbegin(); link != page.links.rend(); ++link) {
        const auto address = rewriter.rewriteURL(link->href);
        const bool anchor = address.find('#') != std::string::npos || Text::lowercased(address).starts_with("javascript:");
        // The comparison of the offsets skips links without text and keeps the unsigned length
        // below from wrapping around.
        if (anchor && link->textEnd > link->textBegin && isInPage(addresses.destination(address), addresses))
            text.erase(link->textBegin, link->textEnd - link->textBegin);
    }
    return text;
}

std::vector<std::string> linksMissing(const PageContent& original, const PageContent& rebuilt,
                                      const LinkRewriter& rewriter, const NewSiteAddresses& addresses) {
    const auto found = destinations(hrefs(rebuilt.links), rewriter, addresses);
    std::set<std::string> seen;
    std::vector<std::string> missing;
    for (const auto& link : original.links) {
        const auto key = addresses.destination(rewriter.rewriteURL(link.href));
        if (isInPage(key, addresses)) continue;
        // The insertion runs first and marks the destination as seen even when it is found. Two
        // spellings of one destination are therefore reported once, under the first link's href.
        if (seen.insert(key).second && !found.contains(key)) missing.push_back(link.href);
    }
    return missing;
}

std::vector<std::string> imagesMissing(const PageContent& original, const PageContent& rebuilt,
                                       const LinkRewriter& rewriter, const NewSiteAddresses& addresses) {
    const auto found = destinations(rebuilt.images, rewriter, addresses);
    std::set<std::string> seen;
    std::vector<std::string> missing;
    for (const auto& image : original.fetchedImages) {
        if (Text::trimmed(image).empty() || Text::lowercased(image.substr(0, 5)) == "data:") continue;
        const auto local = addresses.destination(rewriter.rewriteURL(image));
        // Addresses that map to the same local copy count as one image, and the first of them is
        // the one reported.
        if (!seen.insert(local).second) continue;
        if (!found.contains(local) && !found.contains(addresses.destination(image))) missing.push_back(image);
    }
    return missing;
}

std::vector<MissingForm> formsMissing(const std::vector<CapturedForm>& original,
                                      const std::vector<PageContent::Form>& rebuilt) {
    std::vector<std::vector<std::set<std::string>>> controls;
    // The keys of the rebuilt forms are worked out once and reused for each original form. A match
    // does not use a form up, so one rebuilt form can answer for several original ones.
    for (const auto& form : rebuilt) {
        auto& keys = controls.emplace_back();
        for (const auto& control : form.controls) keys.push_back(controlKeys(control));
    }
    std::vector<MissingForm> missing;
    for (const auto& form : original)
        if (auto found = missingFrom(form, controls)) missing.push_back(std::move(*found));
    return missing;
}

std::vector<std::string> headIssues(const PageCapture& original, const PageContent& rebuilt) {
    std::vector<std::string> issues;
    if (auto issue = titleIssue(original.title, rebuilt.title)) issues.push_back(std::move(*issue));
    if (!Text::trimmed(original.metaDescription).empty() &&
        (!rebuilt.metaDescription || Text::trimmed(*rebuilt.metaDescription).empty()))
        issues.push_back("No meta description");
    if (rebuilt.h1Count == 0) issues.push_back("No h1 heading");
    if (rebuilt.h1Count > 1) issues.push_back(std::to_string(rebuilt.h1Count) + " h1 headings (one expected)");
    return issues;
}

Weight weight(std::size_t htmlBytes, const PageContent& rebuilt, const NewSiteAddresses& addresses,
              const std::map<std::string, std::int64_t>& siteFileSizes) {
    std::set<std::string> files;
    for (const auto* list : {&rebuilt.stylesheets, &rebuilt.scripts, &rebuilt.fetchedImages})
        for (const auto& address : *list)
            if (auto file = addresses.localFile(address)) files.insert(std::move(*file));
    // The HTML is the first request. With 10000 bytes of HTML, a 2000-byte stylesheet listed twice
    // and a local image of unknown size, the result is 12000 bytes and 3 requests.
    Weight result{static_cast<std::int64_t>(htmlBytes), 1};
    for (const auto& file : files) {
        ++result.requests;
        if (const auto size = siteFileSizes.find(file); size != siteFileSizes.end()) result.bytes += size->second;
    }
    return result;
}

}  // namespace mossferry::ContentChecks
