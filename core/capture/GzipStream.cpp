#include "core/capture/GzipStream.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <utility>

namespace mossferry {

namespace {

constexpr std::size_t outputPiece = 64 * 1024;
// 15 bits of window, +32: a gzip or zlib header, told apart by zlib itself.
constexpr int windowBitsAnyHeader = 15 + 32;

}  // namespace

struct GzipStream::State {
    z_stream stream{};
    State() {
        if (inflateInit2(&stream, windowBitsAnyHeader) != Z_OK) throw std::bad_alloc();
    }
    ~State() { inflateEnd(&stream); }
};

GzipStream::GzipStream(std::size_t maxOutput) : state_(std::make_unique<State>()), maxOutput_(maxOutput) {}

GzipStream::~GzipStream() = default;

bool GzipStream::looksCompressed(std::string_view bytes) {
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
           static_cast<unsigned char>(bytes[1]) == 0x8b;
}

bool GzipStream::feed(std::string_view compressed, const Sink& sink) {
    if (!held_.empty() && open_) {
        const std::string joined = std::exchange(held_, {}) + std::string(compressed);
        return feed(joined, sink);
    }
    z_stream& stream = state_->stream;
    char out[outputPiece];
    while (open_ && !compressed.empty()) {
        if (complete_) {
            // Another member may follow, as in files joined with cat; anything else after the
            // end is left unread, as gzip itself does. Its first byte alone cannot tell.
            if (compressed.size() < 2) {
                held_ = std::string(compressed);
                return true;
            }
            if (!looksCompressed(compressed) || inflateReset(&stream) != Z_OK) return open_ = false;
            complete_ = false;
        }
        // zlib counts its input in 32 bits: very large pieces go in parts.
        const auto length = static_cast<uInt>(std::min<std::size_t>(compressed.size(), 1u << 30));
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
        stream.avail_in = length;
        for (;;) {
            // Never more than the limit allows, plus one byte that shows there is more.
            const std::size_t room = std::min(outputPiece, maxOutput_ - produced_ + 1);
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = static_cast<uInt>(room);
            const int status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                damaged_ = true;
                return open_ = false;
            }
            std::size_t decoded = room - stream.avail_out;
            if (produced_ + decoded > maxOutput_) {
                exceeded_ = true;
                decoded = maxOutput_ - produced_;
            }
            produced_ += decoded;
            if (decoded > 0 && !sink(std::string_view(out, decoded))) return open_ = false;
            if (exceeded_) return open_ = false;
            if (status == Z_STREAM_END) {
                complete_ = true;
                break;
            }
            // Everything given is decoded and the output had room: the next piece is needed.
            if (status == Z_BUF_ERROR || (stream.avail_in == 0 && stream.avail_out > 0)) break;
        }
        compressed.remove_prefix(length - stream.avail_in);
    }
    return open_;
}

std::optional<std::string> GzipStream::decompress(std::string_view compressed, std::size_t maxOutput,
                                                  bool* tooLarge) {
    GzipStream stream(maxOutput);
    std::string decoded;
    stream.feed(compressed, [&](std::string_view piece) {
        decoded.append(piece);
        return true;
    });
    if (tooLarge) *tooLarge = stream.exceeded();
    if (!stream.complete() || stream.exceeded() || stream.damaged()) return std::nullopt;
    return decoded;
}

}  // namespace mossferry
