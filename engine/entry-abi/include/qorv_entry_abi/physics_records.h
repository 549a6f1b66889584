#pragma once
// The plain records of the physics service, little-endian at fixed offsets and
// without a version or size header (layout in docs/physics-service.md). The
// logic encodes body, transform, variant and heightfield records and decodes
// the body update and collision records of a step; the native host does the
// opposite. The structs here are the decoded forms and never cross as such.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "qorv_host_api/physics_events.h"
#include "qorv_host_api/physics_values.h"

namespace qorv_entry_abi::physics {

// Host shape kinds.
inline constexpr std::uint32_t kHostBox = 0;
inline constexpr std::uint32_t kHostRamp = 1;
inline constexpr std::uint32_t kHostSphere = 2;
inline constexpr std::uint32_t kHostHullCorners = 3;

// Shapes of a body: 8 slots in the plain record, 16 in the compound one.
inline constexpr std::size_t kPlainShapeSlots = 8;
inline constexpr std::size_t kMaxShapes = 16;
inline constexpr std::uint32_t kMaxContacts = 100;

inline constexpr std::size_t kShapeRecordSize = 36;
inline constexpr std::size_t kTransformRecordSize = 40;
inline constexpr std::size_t kBodyShapesOffset = 76;
constexpr std::size_t body_record_size(std::size_t shape_slots) {
  return kBodyShapesOffset + kShapeRecordSize * shape_slots;
}
inline constexpr std::size_t kPlainBodyRecordSize = body_record_size(kPlainShapeSlots);
inline constexpr std::size_t kCompoundBodyRecordSize = body_record_size(kMaxShapes);
inline constexpr std::size_t kVariantShapesOffset = 24;
inline constexpr std::size_t kVariantRecordSize = kVariantShapesOffset + kShapeRecordSize * kMaxShapes;
inline constexpr std::size_t kHeightfieldRecordSize = 72;
inline constexpr std::size_t kBodyUpdateRecordSize = 56;
inline constexpr std::size_t kCollisionRecordSize = 24;
inline constexpr std::size_t kContactEntrySize = 40;
static_assert(kPlainBodyRecordSize == 364 && kCompoundBodyRecordSize == 652 && kVariantRecordSize == 600);

// One shape (36 bytes): centre and half extents in metres in the body's frame,
// host kind, and for a ramp the side it rises towards (-1, 0 or +1 per axis).
struct ShapeRecord {
  std::array<float, 3> centre{};
  std::array<float, 3> half_extents{};
  std::uint32_t host_kind = 0;
  std::int32_t rise_x = 0;
  std::int32_t rise_z = 0;
  friend bool operator==(const ShapeRecord&, const ShapeRecord&) = default;
};

// Transform record (40 bytes): position, orientation w, x, y, z, velocity.
struct TransformRecord {
  std::array<float, 3> position{};
  std::array<float, 4> orientation{};
  std::array<float, 3> linear_velocity{};
  friend bool operator==(const TransformRecord&, const TransformRecord&) = default;
};

// Body record: 364 bytes with 8 shape slots, 652 with 16.
struct BodyRecord {
  std::uint32_t id = 0;
  std::uint32_t shape_count = 0;
  TransformRecord transform;
  float mass = 0.0f;
  std::uint32_t group = 0;
  std::uint32_t mask = 0;
  std::uint32_t kinematic = 0;            // 0 or 1
  std::uint32_t no_contact_response = 0;  // 0 or 1
  float linear_damping = 0.0f;
  float angular_damping = 0.0f;
  std::array<ShapeRecord, kMaxShapes> shapes{};  // slots beyond the record's are zero
  friend bool operator==(const BodyRecord&, const BodyRecord&) = default;
};

// Variant record (600 bytes). The count is the caller's full count and may
// exceed the 16 slots; only 16 shapes are ever copied.
struct VariantRecord {
  std::uint32_t id = 0;
  std::uint32_t variant = 0;
  std::uint32_t shape_count = 0;
  float mass = 0.0f;
  float linear_damping = 0.0f;
  float angular_damping = 0.0f;
  std::array<ShapeRecord, kMaxShapes> shapes{};
  friend bool operator==(const VariantRecord&, const VariantRecord&) = default;
};

// Heightfield record (72 bytes); lengths in millimetres. The heights stay the
// caller's: the record carries their address and count.
struct HeightfieldRecord {
  std::uint32_t id = 0;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::int64_t origin_x = 0;
  std::int64_t origin_z = 0;
  std::int64_t cell_size = 0;
  std::int32_t lowest = 0;
  std::int32_t highest = 0;
  std::uint32_t group = 0;
  std::uint32_t mask = 0;
  std::uint64_t height_count = 0;
  const std::int32_t* heights = nullptr;
  friend bool operator==(const HeightfieldRecord&, const HeightfieldRecord&) = default;
};

// Body update record (56 bytes): the body id, then the thirteen floats of the
// body's state.
struct BodyUpdateRecord {
  std::uint32_t id = 0;
  std::array<float, 3> position{};
  std::array<float, 4> orientation{};  // w, x, y, z
  std::array<float, 3> linear_velocity{};
  std::array<float, 3> angular_velocity{};
  friend bool operator==(const BodyUpdateRecord&, const BodyUpdateRecord&) = default;
};

// Collision record (24 bytes): body ids, contact count and the address of that
// many 40-byte contact entries (distance, point on A, point on B, normal on B).
struct CollisionRecord {
  std::uint32_t body_a = 0;
  std::uint32_t body_b = 0;
  std::uint32_t contact_count = 0;
  const void* contacts = nullptr;
};

// The host form of a shape, or none for a kind the host has no shape for
// (the invalid marker or an unknown value).
std::optional<ShapeRecord> shape_record(const qorv_host_api::PhysicsShape& shape);

// `out` must hold body_record_size(shape_slots) bytes; slots up to
// `shape_slots` (8 or 16) are written.
void encode_body_record(const BodyRecord& record, std::size_t shape_slots, void* out);
BodyRecord decode_body_record(const void* in, std::size_t shape_slots);
void encode_transform_record(const TransformRecord& record, void* out);
TransformRecord decode_transform_record(const void* in);
void encode_variant_record(const VariantRecord& record, void* out);
VariantRecord decode_variant_record(const void* in);
void encode_heightfield_record(const HeightfieldRecord& record, void* out);
HeightfieldRecord decode_heightfield_record(const void* in);
void encode_body_update_record(const BodyUpdateRecord& record, void* out);
BodyUpdateRecord decode_body_update_record(const void* in);
void encode_collision_record(const CollisionRecord& record, void* out);
CollisionRecord decode_collision_record(const void* in);
// Contact entry `index` of a collision record's contact array.
qorv_host_api::PhysicsContact decode_contact_entry(const void* contacts, std::size_t index);
void encode_contact_entry(const qorv_host_api::PhysicsContact& contact, void* contacts, std::size_t index);

}  // namespace qorv_entry_abi::physics
