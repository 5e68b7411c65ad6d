#pragma once
#include <cstdint>

namespace mossferry {

/// A group of a project's fields, as a change names what it touched.
enum class ProjectField : std::uint16_t {
    identity = 1 << 0,          ///< displayName, sourceURL, createdAt, ownershipConfirmed
    pageLimit = 1 << 1,
    platform = 1 << 2,
    captures = 1 << 3,          ///< captures, pagesOverLimit
    assets = 1 << 4,            ///< assetMap, failedAssets
    design = 1 << 5,
    builtPages = 1 << 6,
    usage = 1 << 7,             ///< totalUsage, batchUsage
    pagesProjectName = 1 << 8,
    contact = 1 << 9,           ///< contactTo, contactFrom
    deployment = 1 << 10,       ///< lastDeploymentURL, productionURL
    pendingBatches = 1 << 11,
};

/// A set of `ProjectField`s.
class ProjectFields {
public:
    constexpr ProjectFields() = default;
    constexpr ProjectFields(ProjectField field) : bits_(static_cast<std::uint16_t>(field)) {}  // NOLINT: a field is a set of one

    /// Every field of a project.
    static constexpr ProjectFields all() { return ProjectFields(0xFFF); }

    constexpr bool contains(ProjectField field) const { return (bits_ & static_cast<std::uint16_t>(field)) != 0; }
    /// Whether the two sets share a field.
    constexpr bool intersects(ProjectFields other) const { return (bits_ & other.bits_) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr ProjectFields operator|(ProjectFields other) const { return ProjectFields(bits_ | other.bits_); }
    constexpr bool operator==(const ProjectFields&) const = default;

private:
    constexpr explicit ProjectFields(int bits) : bits_(static_cast<std::uint16_t>(bits)) {}
    std::uint16_t bits_ = 0;
};

constexpr ProjectFields operator|(ProjectField a, ProjectField b) { return ProjectFields(a) | b; }

}  // namespace mossferry
