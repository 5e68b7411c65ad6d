/*
 * Holds what is known about each page feature in one constant table: its stored name, its label,
 * whether it is migrated and a note. The accessors go from a flag to its row by position, while
 * fromRaw searches the rows by name. A new feature needs a row at the position of its enumerator,
 * or the accessors would answer with another feature's texts.
 */
#include "core/project/FeatureFlag.h"

namespace mossferry {

namespace {

struct FlagText {
    FeatureFlag flag;
    std::string_view raw;
    std::string_view label;
    bool isMigrated;
    std::string_view migrationNote;
};

// Indexed by the enumeration's value, which follows `allCases`.
constexpr std::array<FlagText, 7> flagTexts = {{
    {FeatureFlag::blog, "blog", "Blog", false,
     "Blog posts are captured as static pages only; no index, RSS, or comments."},
    {FeatureFlag::store, "store", "Store / e-commerce", false,
     "Product pages become static; cart and checkout are not migrated."},
    {FeatureFlag::members, "members", "Member area / login", false,
     "Logins and member-only pages are not migrated."},
    {FeatureFlag::gallery, "gallery", "Image gallery", true,
     "Rebuilt with full-resolution images and a lightbox."},
    {FeatureFlag::form, "form", "Form", true,
     "Rebuilt to post to /api/contact (Pages Function + Resend)."},
    {FeatureFlag::video, "video", "Video embed", true, "YouTube/Vimeo embeds are kept."},
    {FeatureFlag::embed, "embed", "Third-party embed", false,
     "Other iframes (maps, booking widgets, etc.) are kept as-is but may need checking."},
}};

// The flag serves directly as the index and is not checked, so it must be one of the enumerators:
// video has the value 5 and reads the sixth row.
const FlagText& textsOf(FeatureFlag flag) { return flagTexts[static_cast<std::size_t>(flag)]; }

}  // namespace

// The match is exact, case included: "blog" gives a flag, "Blog" gives nothing.
std::optional<FeatureFlag> FeatureFlags::fromRaw(std::string_view raw) {
    for (const auto& entry : flagTexts)
        if (entry.raw == raw) return entry.flag;
    return std::nullopt;
}

std::string_view FeatureFlags::raw(FeatureFlag flag) { return textsOf(flag).raw; }
std::string_view FeatureFlags::label(FeatureFlag flag) { return textsOf(flag).label; }
bool FeatureFlags::isMigrated(FeatureFlag flag) { return textsOf(flag).isMigrated; }
std::string_view FeatureFlags::migrationNote(FeatureFlag flag) {
    return textsOf(flag).migrationNote;
}

}  // namespace mossferry
