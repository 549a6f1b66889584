#pragma once
// Values handed to the host's physics worlds: body identities, vectors and
// transforms, collision shapes, the domain of a heightfield and the
// descriptions of bodies, body variants and heightfields.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace qorv_host_api {

// A body chosen by its caller; 0 is never a valid body. Unique within a world.
using PhysicsBodyId = std::uint32_t;

// Metres, metres per second or radians per second, by use.
struct PhysicsVector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  friend bool operator==(const PhysicsVector3&, const PhysicsVector3&) = default;
};

// A rotation quaternion, w first.
struct PhysicsOrientation {
  float w = 1.0f;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  friend bool operator==(const PhysicsOrientation&, const PhysicsOrientation&) = default;
};

// Where a body is and how fast it moves, in the world frame.
struct PhysicsTransform {
  PhysicsVector3 position;         // metres
  PhysicsOrientation orientation;  // unit quaternion (the host allows 0.999 to 1.001 squared length)
  PhysicsVector3 linear_velocity;  // metres per second
};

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

// A rigid body made of 1 to 16 shapes. Mass 0 makes a static body unless it is
// kinematic. The host checks every field; the shapes are borrowed for the
// duration of the call.
struct PhysicsBodySpec {
  PhysicsBodyId id = 0;
  std::span<const PhysicsShape> shapes;
  PhysicsTransform initial_transform;
  float mass = 0.0f;                     // kilograms, finite and not negative
  std::uint32_t collision_group = 0;     // non-zero
  std::uint32_t collision_mask = 0;      // non-zero
  bool kinematic = false;                // moved only by its owner, never by the solver
  bool no_contact_response = false;      // contacts are found but push nothing
  float linear_damping = 0.0f;           // 0 to 1
  float angular_damping = 0.0f;          // 0 to 1
};

// An alternative collision set-up (variant 1 to 3) of an existing dynamic body,
// prepared while the body is switched off.
struct PhysicsBodyVariantSpec {
  PhysicsBodyId id = 0;
  std::uint8_t variant = 0;              // 1 to 3
  std::span<const PhysicsShape> shapes;  // 1 to 16, borrowed for the call
  float mass = 0.0f;                     // kilograms, above 0
  float linear_damping = 0.0f;           // 0 to 1
  float angular_damping = 0.0f;          // 0 to 1
};

// A static terrain body over a grid of heights.
struct PhysicsHeightfieldSpec {
  PhysicsBodyId id = 0;
  PhysicsHeightfieldDomain domain;
  // Millimetres, columns x rows values, row by row with x fastest; their
  // smallest and largest must be the domain's lowest and highest. Borrowed for
  // the call.
  std::span<const std::int32_t> heights;
  std::uint32_t collision_group = 0;  // non-zero
  std::uint32_t collision_mask = 0;   // non-zero
};

}  // namespace qorv_host_api
