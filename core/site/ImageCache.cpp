/*
 * Keeps a map from an original image's path to the state of its source file and the sizes made
 * from it, and stores that map as one JSON document. `load` and `save` mirror each other through
 * the decode and encode helpers, so a field added to one has to be added to the other. In between,
 * `find` answers only for an identical source and `put` records new work.
 */
#include "core/site/ImageCache.h"

#include "core/common/FileSystem.h"
#include "core/common/JSONValue.h"

namespace mossferry {

namespace {

JSONValue encodeVariant(const ImageVariant& variant) {
    return JSONValue::object({{"path", variant.path}, {"width", variant.width}, {"format", variant.format}});
}

// Two keys sound alike: "share" is the source's flag that a preview size was made, and "sharePath"
// is where the image's preview lies.
JSONValue encodeEntry(const ImageCache::Source& source, const ResponsiveImage& image) {
    JSONValue::Array variants;
    for (const auto& variant : image.variants) variants.push_back(encodeVariant(variant));
    return JSONValue::object({{"bytes", source.bytes},
                              {"modified", source.modified},
                              {"share", source.share},
                              {"width", image.width},
                              {"height", image.height},
                              {"fallbackFormat", image.fallbackFormat},
                              {"variants", JSONValue(std::move(variants))},
                              {"sharePath", image.share}});
}

// Throws for a missing key as well as for a value that is not a string, which makes `load` give up
// the whole cache.
std::string text(const JSONValue& value, std::string_view key) {
    const std::string* found = value[key].string();
    if (!found) throw JSONError("image cache: missing " + std::string(key));
    return *found;
}

std::int64_t integer(const JSONValue& value, std::string_view key) {
    if (auto found = value[key].integer()) return *found;
    throw JSONError("image cache: missing " + std::string(key));
}

std::pair<ImageCache::Source, ResponsiveImage> decodeEntry(const std::string& original, const JSONValue& value) {
    // Unlike the numbers, a missing "share" is no error and reads as false.
    ImageCache::Source source{integer(value, "bytes"), integer(value, "modified"), value["share"].boolean().value_or(false)};
    ResponsiveImage image{original, static_cast<int>(integer(value, "width")), static_cast<int>(integer(value, "height")),
                          text(value, "fallbackFormat"), {}, text(value, "sharePath")};
    // An entry without a "variants" array decodes to an image with no variants.
    if (const auto* variants = value["variants"].array())
        for (const auto& variant : *variants)
            image.variants.push_back({text(variant, "path"), static_cast<int>(integer(variant, "width")),
                                      text(variant, "format")});
    return {source, std::move(image)};
}

}  // namespace

ImageCache ImageCache::load(const std::filesystem::path& file) {
    ImageCache cache;
    const auto bytes = FileSystem::readFile(file);
    if (!bytes) return cache;
    // Decoding may fail after some entries are already in `cache`, so the handler returns a fresh
    // one instead of a half-filled one.
    try {
        const JSONValue document = JSONValue::parse(*bytes);
        // Checked before any entry is decoded, so entries of another recipe are never interpreted.
        if (!document["recipe"].string() || *document["recipe"].string() != recipe) return cache;
        if (const auto* images = document["images"].object())
            for (const auto& [original, value] : *images) cache.entries_.emplace(original, decodeEntry(original, value));
    } catch (const std::exception&) {
        // A damaged cache only costs the work of making the sizes again.
        return ImageCache{};
    }
    return cache;
}

void ImageCache::save(const std::filesystem::path& file) const {
    JSONValue::Object images;
    for (const auto& [original, entry] : entries_) images.emplace(original, encodeEntry(entry.first, entry.second));
    const JSONValue document = JSONValue::object({{"recipe", std::string(recipe)}, {"images", JSONValue(std::move(images))}});
    // The folder has to exist before the file can be written into it.
    FileSystem::createFolders(file.parent_path());
    FileSystem::writeAtomically(file, document.encoded(), FileSystem::Durability::atomicOnly);
}

std::optional<ResponsiveImage> ImageCache::find(const std::string& original, const Source& source) const {
    const auto found = entries_.find(original);
    // Size, time and share flag must all agree: an entry made without a preview size is a miss
    // once one is wanted. Only the record is compared here; whether the variant files still exist
    // is not looked at.
    if (found == entries_.end() || found->second.first != source) return std::nullopt;
    return found->second.second;
}

void ImageCache::put(const Source& source, ResponsiveImage image) {
    // The key is copied out first because `image` is moved into the entry in the next statement.
    // An older entry for the same original is replaced.
    std::string original = image.original;
    entries_.insert_or_assign(std::move(original), std::make_pair(source, std::move(image)));
}

}  // namespace mossferry
