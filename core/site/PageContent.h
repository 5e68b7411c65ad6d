#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossferry {

/// What a comparison needs from one HTML page: its visible text, the addresses it links to
/// and loads, its forms and its head. Read with libxml2's HTML parser, which never fails: a
/// broken or cut-off page gives what it holds.
struct PageContent {
    /// One form control that takes a value (not hidden, not a button).
    struct Control {
        std::string name;
        std::string id;
        std::string label;  ///< the text of its label element, by nesting or by "for"
        std::string placeholder;
        std::string ariaLabel;
        bool operator==(const Control&) const = default;
    };
    struct Form {
        std::vector<Control> controls;
        bool operator==(const Form&) const = default;
    };
    /// One a[href] or area[href]: its address (entities decoded) and where its text stands in
    /// `text`.
    struct Link {
        std::string href;
        std::size_t textBegin = 0;
        std::size_t textEnd = 0;
        bool operator==(const Link&) const = default;
    };

    /// The visible text: text outside scripts, styles, templates, hidden and aria-hidden
    /// elements, inline SVG and the head, with a line feed at the edges of every element that
    /// is not inline, so that blocks never run together.
    std::string text;
    /// The first title element's text, white space collapsed and trimmed.
    std::string title;
    /// The content of the first meta element named "description"; absent without one.
    std::optional<std::string> metaDescription;
    std::size_t h1Count = 0;
    /// Every a[href] and area[href], in document order.
    std::vector<Link> links;
    /// Every address an image may come from: img src and srcset, source src and srcset, video
    /// poster, and url(...) in style elements and style attributes.
    std::vector<std::string> images;
    /// What a browser fetches for the page's images: one address per img (its src, else its
    /// first srcset candidate) and each video poster.
    std::vector<std::string> fetchedImages;
    /// link[rel~=stylesheet] href and script src values.
    std::vector<std::string> stylesheets;
    std::vector<std::string> scripts;
    std::vector<Form> forms;

    static PageContent parse(std::string_view html);

    /// The addresses of a srcset value, read as browsers do: an address runs to white space,
    /// and a comma after it, or after its descriptors, ends the candidate (so an address may
    /// hold commas, as builder image addresses do).
    static std::vector<std::string> srcsetAddresses(std::string_view srcset);

    bool operator==(const PageContent&) const = default;
};

}  // namespace mossferry
