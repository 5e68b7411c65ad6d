#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mossferry {

/// A 128-bit identifier, written in the canonical upper-case hyphenated form.
class UUID {
public:
    UUID() = default;  ///< all zero
    /// A fresh random (version 4) identifier.
    static UUID random();
    /// Accepts the hyphenated form in either letter case; absent for anything else.
    static std::optional<UUID> parse(std::string_view text);
    /// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
    std::string string() const;

    auto operator<=>(const UUID&) const = default;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace mossferry

template <>
struct std::hash<mossferry::UUID> {
    std::size_t operator()(const mossferry::UUID& id) const noexcept {
        std::size_t h = 0;
        for (auto b : id.bytes()) h = h * 131 + b;
        return h;
    }
};
