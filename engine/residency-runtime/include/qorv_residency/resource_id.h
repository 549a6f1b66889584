#pragma once
// Names of residency resources: the id a manifest is keyed by and the content
// key it computes for each resource.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace qorv_residency {

// A resource identifier: a non-zero unsigned 32-bit number, unique within one
// manifest. Ordered by its numeric value.
class ResourceId {
 public:
  // The id `value`, or nothing for 0.
  static constexpr std::optional<ResourceId> try_new(std::uint32_t value) {
    if (value == 0) return std::nullopt;
    return ResourceId(value);
  }

  constexpr std::uint32_t get() const { return value_; }

  friend constexpr auto operator<=>(ResourceId, ResourceId) = default;

 private:
  explicit constexpr ResourceId(std::uint32_t value) : value_(value) {}
  std::uint32_t value_;
};

// "ResourceId(7)".
std::string debug_string(ResourceId id);

// The 32-byte content key of a resource (SHA-256 over its kind, format,
// digest and its dependencies' keys). Ordered bytewise, first byte most
// significant.
struct ResourceKey {
  std::array<std::uint8_t, 32> bytes{};

  friend auto operator<=>(const ResourceKey&, const ResourceKey&) = default;
};

}  // namespace qorv_residency
