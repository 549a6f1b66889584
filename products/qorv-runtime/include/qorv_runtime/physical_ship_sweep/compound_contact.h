#pragma once
// The geometry kernel of ship collision. A ship collides as a compound of
// oriented boxes (its admitted gameplay boxes placed by its transform); the
// kernel tests two compounds for overlap with the separating-axis test, sweeps
// two moving compounds over one tick for their earliest contact, and sweeps a
// point against a moving sphere. Every result is a pure function of its
// inputs in single precision with the fused multiply-adds fixed, so every
// authority that runs the same tick gets the same bits. Nothing allocates.
//
// World frame: right-handed, +Y up, metres. "Horizontal" means X and Z. Box A
// is always the first argument (or compound) and B the second; contact
// normals point from B toward A: the direction A must move to leave.
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <type_traits>

#include "qorv_host_api/physics_values.h"

namespace qorv_runtime::physical_ship_sweep::compound_contact {

using Vector3 = std::array<float, 3>;

// The fixed capacity of a compound: more boxes is an invariant violation
// ("admitted ship compound exceeds its fixed solver capacity"). Ships have nine.
inline constexpr std::size_t kSolverCapacity = 16;

// One collision box: centre and half extents, in the ship's frame for a ship's
// boxes (the single-precision copy of an admitted gameplay box), in the world
// for an arena box.
struct CollisionBox {
  Vector3 centre{};
  Vector3 half_extents{};
};

// A box placed in the world.
struct OrientedBox {
  Vector3 centre{};
  std::array<Vector3, 3> axes{};  // world directions of the box's local X, Y and Z
  Vector3 half_extents{};
  Vector3 aabb_half_extents{};  // of the world axis-aligned box enclosing this one
};

// A compound placed by one transform.
struct PreparedCompound {
  std::array<OrientedBox, kSolverCapacity> boxes{};  // slots at and above count are zero
  std::uint64_t count = 0;
  Vector3 aabb_min{};  // encloses every box; +infinity on every axis when empty
  Vector3 aabb_max{};  // -infinity on every axis when empty

  // Whether any box of this compound overlaps any box of `other` (false when
  // either is empty).
  bool overlaps(const PreparedCompound& other) const;
};

// Room for up to 32 placed compounds that are built only when first asked
// for. Nothing is written until an entry is built (a compound is over a
// kilobyte, and most ticks build few of them), so clearing it costs one
// word.
template <std::size_t N>
class LazyCompounds {
  static_assert(N <= 32);
  static_assert(std::is_trivially_destructible_v<PreparedCompound> &&
                std::is_trivially_copyable_v<PreparedCompound>);

 public:
  LazyCompounds() {}  // leaves the storage unwritten
  bool built(std::size_t i) const { return (built_ >> i & 1u) != 0; }
  const PreparedCompound& operator[](std::size_t i) const {
    return *std::launder(reinterpret_cast<const PreparedCompound*>(storage_[i]));
  }
  // Builds entry `i` from `make()`, which returns the compound.
  template <class Make>
  const PreparedCompound& build(std::size_t i, Make&& make) {
    ::new (static_cast<void*>(storage_[i])) PreparedCompound(make());
    built_ |= 1u << i;
    return (*this)[i];
  }
  void forget(std::size_t i) { built_ &= ~(1u << i); }

 private:
  alignas(PreparedCompound) unsigned char storage_[N][sizeof(PreparedCompound)];
  std::uint32_t built_ = 0;
};

// A box that only translates over a tick, keeping one orientation.
struct SweptBox {
  Vector3 start_centre{};
  Vector3 end_centre{};
  std::array<Vector3, 3> axes{};
  Vector3 half_extents{};
  Vector3 aabb_half_extents{};
};

struct SweptCompound {
  std::array<SweptBox, kSolverCapacity> boxes{};  // slots at and above count are zero
  std::uint64_t count = 0;
};

struct CompoundContact {
  float fraction = 0.0f;  // time of first contact within the tick, 0..1; 0 for a plain overlap
  Vector3 normal{};       // unit, from B toward A
  float depth = 0.0f;     // penetration along the normal for an overlap; 0 for a swept contact
};

// Running state of one swept box pair over the separating axes.
struct SweptAxisState {
  std::optional<Vector3> hit_normal;  // the normal of the latest entry so far
  Vector3 offset{};                   // A's start centre minus B's start centre
  Vector3 displacement{};             // A's motion minus B's motion over the tick
  float t_enter = 0.0f;
  float t_exit = 1.0f;
  bool start_overlap = true;  // no axis so far separates the boxes at the start
};

struct PointSphereContact {
  float fraction = 0.0f;  // 0..1 within the tick
  Vector3 point{};        // the moving point at that fraction
};

// The boxes placed by `transform` (its orientation is used as it is, never
// normalised).
PreparedCompound oriented_compound(std::span<const CollisionBox> boxes,
                                   const qorv_host_api::PhysicsTransform& transform);

// The boxes swept from `start` to `end`. Orientation and the rotated box
// centres come from `end` alone: a ship that turns during the tick is swept
// at its end orientation.
SweptCompound swept_compound(std::span<const CollisionBox> boxes, const qorv_host_api::PhysicsTransform& start,
                             const qorv_host_api::PhysicsTransform& end);

// The separating-axis test of two boxes over fifteen axes. A contact's normal
// is the least-penetrating axis that is not vertical (an overlap always
// pushes horizontally); fraction 0.
std::optional<CompoundContact> box_overlap(const OrientedBox& a, const OrientedBox& b);

// The earliest contact of two translating boxes within the tick; none for
// boxes that already overlap at its start. Depth 0.
std::optional<CompoundContact> swept_box_contact(const SweptBox& a, const SweptBox& b);

// The deepest overlap between any box of A and any box of B (the first such
// pair in A-major order on ties).
std::optional<CompoundContact> deepest_compound_overlap(const qorv_host_api::PhysicsTransform& transform_a,
                                                        const qorv_host_api::PhysicsTransform& transform_b,
                                                        std::span<const CollisionBox> boxes_a,
                                                        std::span<const CollisionBox> boxes_b);

// The same for two compounds already placed.
std::optional<CompoundContact> deepest_compound_overlap(const PreparedCompound& a, const PreparedCompound& b);

// The earliest swept contact between any box of A and any box of B (the first
// such pair in A-major order on ties).
std::optional<CompoundContact> first_swept_compound_contact(const qorv_host_api::PhysicsTransform& start_a,
                                                            const qorv_host_api::PhysicsTransform& end_a,
                                                            const qorv_host_api::PhysicsTransform& start_b,
                                                            const qorv_host_api::PhysicsTransform& end_b,
                                                            std::span<const CollisionBox> boxes_a,
                                                            std::span<const CollisionBox> boxes_b);

// Whether the ship's boxes placed by `transform` overlap one axis-aligned
// world box.
bool compound_overlaps_box(const qorv_host_api::PhysicsTransform& transform, std::span<const CollisionBox> boxes,
                           const CollisionBox& world_box);

// The first moment within the tick at which a moving point is inside a moving
// sphere: fraction 0 when it starts inside. None for a radius that is not a
// positive finite number.
std::optional<PointSphereContact> first_swept_point_sphere_contact(const Vector3& point_start,
                                                                   const Vector3& point_end,
                                                                   const Vector3& centre_start,
                                                                   const Vector3& centre_end, float radius);

}  // namespace qorv_runtime::physical_ship_sweep::compound_contact
