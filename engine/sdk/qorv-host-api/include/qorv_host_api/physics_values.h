#pragma once
// Values handed to the host's physics worlds: collision shapes and the domain
// of a heightfield.
#include <array>
#include <cstdint>
#include <optional>

namespace qorv_host_api {

// One collision shape of a body. Centre and half extents are in metres in the
// body's frame.
struct PhysicsShape {
  static constexpr std::uint8_t kRampTowardsNegativeX = 0;
  static constexpr std::uint8_t kRampTowardsPositiveX = 1;
  static constexpr std::uint8_t kRampTowardsNegativeZ = 2;
  static constexpr std::uint8_t kRampTowardsPositiveZ = 3;
  static constexpr std::uint8_t kBox = 4;
  static constexpr std::uint8_t kSphere = 6;      // radius = the half extents, which agree
  static constexpr std::uint8_t kHullCorners = 7; // the box's corners join the body's convex hull
  static constexpr std::uint8_t kInvalid = 255;   // never sent to the host

  std::array<float, 3> centre{};
  std::array<float, 3> half_extents{};
  std::uint8_t kind = kInvalid;

  // Never fails: a shape whose half extents are not all positive and finite,
  // a sphere whose half extents disagree by more than 4 ulp of the largest, or
  // an unknown kind comes back with kind kInvalid.
  static PhysicsShape try_new(const std::array<float, 3>& centre, const std::array<float, 3>& half_extents,
                              std::uint8_t kind);
  bool is_valid() const { return kind != kInvalid; }
};

// The sample grid of a heightfield, in integer millimetres: origin of the first
// sample, spacing between samples, sample counts and the height range.
struct PhysicsHeightfieldDomain {
  static constexpr std::uint64_t kMaxSamples = 262144;

  std::int64_t origin_x_mm = 0;
  std::int64_t origin_z_mm = 0;
  std::int64_t cell_size_mm = 0;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::int32_t lowest_mm = 0;
  std::int32_t highest_mm = 0;

  // A positive cell size, at least 2 x 2 and at most 262,144 samples, lowest
  // not above highest, and both extents and both far edges fit in i64.
  static std::optional<PhysicsHeightfieldDomain> try_new(std::int64_t origin_x_mm, std::int64_t origin_z_mm,
                                                          std::int64_t cell_size_mm, std::uint32_t columns,
                                                          std::uint32_t rows, std::int32_t lowest_mm,
                                                          std::int32_t highest_mm);
};

}  // namespace qorv_host_api
