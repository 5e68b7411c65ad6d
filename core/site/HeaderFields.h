#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/Text.h"

namespace mossferry {

/// The header fields of one response, in order, names in lower case (as the host's own
/// Headers object keeps them); a field set twice holds both values joined by ", ".
class HeaderFields {
public:
    using Field = std::pair<std::string, std::string>;

    /// Replaces every field named `name` with one holding `value`.
    void set(std::string_view name, std::string_view value) {
        remove(name);
        fields_.emplace_back(Text::lowercased(name), std::string(value));
    }
    /// Adds `value` to the field named `name` (", " between), or adds the field.
    void append(std::string_view name, std::string_view value) {
        const auto lower = Text::lowercased(name);
        for (auto& field : fields_) {
            if (field.first != lower) continue;
            field.second.append(", ").append(value);
            return;
        }
        fields_.emplace_back(lower, std::string(value));
    }
    void remove(std::string_view name) {
        const auto lower = Text::lowercased(name);
        std::erase_if(fields_, [&](const Field& field) { return field.first == lower; });
    }
    std::optional<std::string> get(std::string_view name) const {
        const auto lower = Text::lowercased(name);
        for (const auto& field : fields_)
            if (field.first == lower) return field.second;
        return std::nullopt;
    }
    bool has(std::string_view name) const { return get(name).has_value(); }
    const std::vector<Field>& all() const { return fields_; }

    bool operator==(const HeaderFields&) const = default;

private:
    std::vector<Field> fields_;
};

}  // namespace mossferry
