#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace mossferry {

/// Every address in one HTML document (or stylesheet) that a browser follows or fetches,
/// with what it is for, in document order. Read with libxml2's HTML parser, which never
/// fails; addresses have their entities decoded and are otherwise as written.
struct PageReferences {
    enum class Kind {
        link,        ///< a[href], area[href]
        stylesheet,  ///< link[rel~=stylesheet][href], and @import in a style
        linked,      ///< any other link[href] (icons, preloads, alternates)
        script,      ///< script[src]
        image,       ///< img src and srcset, source srcset, video poster, input[type=image] src
        media,       ///< video, audio, source and track src
        frame,       ///< iframe src, frame src
        object,      ///< embed src, object data
        form,        ///< form action
        style,       ///< url(...) in style elements and attributes, and in a stylesheet
    };
    struct Reference {
        Kind kind;
        std::string address;
        bool operator==(const Reference&) const = default;
    };

    std::vector<Reference> references;
    /// The text of each script element without a src whose type runs as JavaScript.
    std::vector<std::string> inlineScripts;
    /// The values of inline event handler attributes (onclick="...").
    std::vector<std::string> eventHandlers;

    /// The references of an HTML document.
    static PageReferences ofHTML(std::string_view html);
    /// The url(...) and @import addresses of a stylesheet, as `style` (and `stylesheet`).
    static PageReferences ofCSS(std::string_view css);

    bool operator==(const PageReferences&) const = default;
};

}  // namespace mossferry
