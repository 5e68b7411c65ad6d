#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/site/ResponsiveImage.h"

namespace mossferry {

/// What was made of each downloaded image at earlier assemblies, kept in the project folder
/// beside (never inside) the site folder, so that assembling again redoes nothing for an image
/// whose file is unchanged and whose variants are all still there.
class ImageCache {
public:
    /// The file an image was made from, as it was then.
    struct Source {
        std::int64_t bytes = 0;
        std::int64_t modified = 0;  ///< nanoseconds of its modification time
        bool share = false;         ///< a link-preview size was made too
        bool operator==(const Source&) const = default;
    };

    /// Bumped whenever the sizes, formats or qualities change, so older entries are redone.
    static constexpr std::string_view recipe = "ladder-320-2560/avif-webp-fallback/2";

    /// The cache stored at `file`; empty when it is missing, unreadable or of another recipe.
    static ImageCache load(const std::filesystem::path& file);
    /// Writes the cache to `file` atomically; throws `FileError`.
    void save(const std::filesystem::path& file) const;

    /// What was made of `original` from `source`, if that is what is on record.
    std::optional<ResponsiveImage> find(const std::string& original, const Source& source) const;
    void put(const Source& source, ResponsiveImage image);
    std::size_t size() const { return entries_.size(); }

private:
    std::map<std::string, std::pair<Source, ResponsiveImage>> entries_;
};

}  // namespace mossferry
