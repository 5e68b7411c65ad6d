#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mossferry {

/// Inflates gzip (or zlib) data fed in pieces as it arrives, handing on at most `maxOutput`
/// decoded bytes, so that a small compressed body can never grow without bound. Members of a
/// multi-member gzip file follow each other.
class GzipStream {
public:
    /// Takes a piece of decoded output; false when no more is wanted.
    using Sink = std::function<bool(std::string_view decoded)>;

    explicit GzipStream(std::size_t maxOutput);
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    /// Decodes the next piece of compressed input. False once nothing more will be decoded:
    /// the data ended, broke, reached `maxOutput`, or `sink` wanted no more.
    bool feed(std::string_view compressed, const Sink& sink);

    /// The decoded output reached `maxOutput` with more to come.
    bool exceeded() const { return exceeded_; }
    /// The input is not compressed data, or damaged.
    bool damaged() const { return damaged_; }
    /// The last member came to its proper end.
    bool complete() const { return complete_; }

    /// Whether `bytes` start like gzip data (its two magic bytes).
    static bool looksCompressed(std::string_view bytes);
    /// The whole of `compressed` decoded; absent when it is damaged, cut short or decodes to
    /// more than `maxOutput` bytes (`tooLarge` then tells which).
    static std::optional<std::string> decompress(std::string_view compressed, std::size_t maxOutput,
                                                 bool* tooLarge = nullptr);

private:
    struct State;
    std::unique_ptr<State> state_;
    std::size_t maxOutput_;
    std::size_t produced_ = 0;
    std::string held_;  ///< the first byte after a member's end, until the next one tells what follows
    bool exceeded_ = false, damaged_ = false, complete_ = false, open_ = true;
};

}  // namespace mossferry
