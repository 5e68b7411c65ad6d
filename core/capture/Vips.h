#pragma once
#include <vips/vips.h>

#include <cstddef>
#include <string_view>

namespace mossferry::Vips {

/// Starts libvips once per process: no operation cache, one thread per image, its warnings
/// kept off standard error. Throws `Error` when it cannot start.
void start();

/// Owns one libvips image.
struct Image {
    VipsImage* image = nullptr;
    Image() = default;
    explicit Image(VipsImage* i) : image(i) {}
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() {
        if (image) g_object_unref(image);
    }
};

/// Owns a buffer libvips encoded.
struct Buffer {
    void* data = nullptr;
    std::size_t size = 0;
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { g_free(data); }
    std::string_view bytes() const { return {static_cast<const char*>(data), size}; }
};

}  // namespace mossferry::Vips
