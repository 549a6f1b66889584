/*
 * Converts physics structs to and from byte records with fixed offsets, so that the layout does
 * not depend on struct padding. Encoders and decoders come in pairs that must agree on every
 * offset, and the larger records are built from shared helpers for shapes, transforms and float
 * runs. The decoders take the bytes as they are: ids, counts, finiteness and buffer size are for
 * the caller to check. Apart from layout, the code also maps engine shape kinds to host kinds with
 * a rise direction.
 */
#include "qorv_entry_abi/physics_records.h"

#include <bit>
#include <cstring>

#include "qorv_entry_abi/boundary_bytes.h"

namespace qorv_entry_abi::physics {

namespace {

namespace b = qorv_entry_abi::bytes;
using qorv_host_api::PhysicsShape;

// Runs of little-endian floats. On a little-endian host the record's bytes
// are the floats' own, copied whole (transforms cross once per moved body and
// tick); elsewhere field by field.
template <std::size_t N>
void store_floats(void* out, std::size_t offset, const std::array<float, N>& values) {
  if constexpr (std::endian::native == std::endian::little) {
    // Copying bytes puts no alignment demand on the record's address, which a cast to float*
    // would.
    std::memcpy(static_cast<std::uint8_t*>(out) + offset, values.data(), sizeof(float) * N);
  } else {
    for (std::size_t i = 0; i < N; ++i) b::store_f32(out, offset + 4 * i, values[i]);
  }
}

template <std::size_t N>
std::array<float, N> load_floats(const void* in, std::size_t offset) {
  std::array<float, N> values{};
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(values.data(), static_cast<const std::uint8_t*>(in) + offset, sizeof(float) * N);
  } else {
    for (std::size_t i = 0; i < N; ++i) values[i] = b::load_f32(in, offset + 4 * i);
  }
  return values;
}

void store_vector(void* out, std::size_t offset, const qorv_host_api::PhysicsVector3& v) {
  store_floats<3>(out, offset, {v.x, v.y, v.z});
}

qorv_host_api::PhysicsVector3 load_vector(const void* in, std::size_t offset) {
  return {b::load_f32(in, offset), b::load_f32(in, offset + 4), b::load_f32(in, offset + 8)};
}

// Fills 36 bytes from the offset: centre at 0, half extents at 12, kind at 24 and the rises at 28
// and 32. kShapeRecordSize must not be smaller, or neighbouring shape slots would overlap.
void encode_shape(const ShapeRecord& shape, void* out, std::size_t offset) {
  store_floats(out, offset, shape.centre);
  store_floats(out, offset + 12, shape.half_extents);
  b::store_u32(out, offset + 24, shape.host_kind);
  b::store_i32(out, offset + 28, shape.rise_x);
  b::store_i32(out, offset + 32, shape.rise_z);
}

ShapeRecord decode_shape(const void* in, std::size_t offset) {
  return {load_floats<3>(in, offset), load_floats<3>(in, offset + 12), b::load_u32(in, offset + 24),
          b::load_i32(in, offset + 28), b::load_i32(in, offset + 32)};
}

// Fills 40 bytes: position at 0, orientation at 12 and linear velocity at 28. In a body record it
// starts at 8 and so ends at 48, where the mass follows.
void encode_transform_at(const TransformRecord& t, void* out, std::size_t offset) {
  store_floats(out, offset, t.position);
  store_floats(out, offset + 12, t.orientation);
  store_floats(out, offset + 28, t.linear_velocity);
}

TransformRecord decode_transform_at(const void* in, std::size_t offset) {
  return {load_floats<3>(in, offset), load_floats<4>(in, offset + 12), load_floats<3>(in, offset + 28)};
}

}  // namespace

// Starts from a box with no rise and changes only what the kind needs: a ramp towards negative x
// becomes kHostRamp with rise_x -1 and rise_z 0. A value that matches no listed kind gives
// nullopt, which the caller has to handle before encoding.
std::optional<ShapeRecord> shape_record(const PhysicsShape& shape) {
  ShapeRecord record{shape.centre, shape.half_extents, kHostBox, 0, 0};
  switch (shape.kind) {
    case PhysicsShape::kRampTowardsNegativeX: record.host_kind = kHostRamp, record.rise_x = -1; break;
    case PhysicsShape::kRampTowardsPositiveX: record.host_kind = kHostRamp, record.rise_x = 1; break;
    case PhysicsShape::kRampTowardsNegativeZ: record.host_kind = kHostRamp, record.rise_z = -1; break;
    case PhysicsShape::kRampTowardsPositiveZ: record.host_kind = kHostRamp, record.rise_z = 1; break;
    case PhysicsShape::kBox: break;
    case PhysicsShape::kSphere: record.host_kind = kHostSphere; break;
    case PhysicsShape::kHullCorners: record.host_kind = kHostHullCorners; break;
    default: return std::nullopt;
  }
  return record;
}

void encode_body_record(const BodyRecord& r, std::size_t shape_slots, void* out) {
  b::store_u32(out, 0, r.id);
  b::store_u32(out, 4, r.shape_count);
  encode_transform_at(r.transform, out, 8);
  b::store_f32(out, 48, r.mass);
  b::store_u32(out, 52, r.group);
  b::store_u32(out, 56, r.mask);
  b::store_u32(out, 60, r.kinematic);
  b::store_u32(out, 64, r.no_contact_response);
  b::store_f32(out, 68, r.linear_damping);
  b::store_f32(out, 72, r.angular_damping);
  // shape_slots says how many slots the buffer has room for and is independent of shape_count,
  // which was stored unchanged. Slots beyond shape_count are written too, and the loop stops at
  // kMaxShapes even if more are asked for.
  for (std::size_t i = 0; i < shape_slots && i < kMaxShapes; ++i) {
    encode_shape(r.shapes[i], out, kBodyShapesOffset + kShapeRecordSize * i);
  }
}

BodyRecord decode_body_record(const void* in, std::size_t shape_slots) {
  BodyRecord r;
  r.id = b::load_u32(in, 0);
  r.shape_count = b::load_u32(in, 4);
  r.transform = decode_transform_at(in, 8);
  r.mass = b::load_f32(in, 48);
  r.group = b::load_u32(in, 52);
  r.mask = b::load_u32(in, 56);
  r.kinematic = b::load_u32(in, 60);
  r.no_contact_response = b::load_u32(in, 64);
  r.linear_damping = b::load_f32(in, 68);
  r.angular_damping = b::load_f32(in, 72);
  // shape_count is not compared with the slots read here, so a caller must check it before using
  // it to walk r.shapes.
  for (std::size_t i = 0; i < shape_slots && i < kMaxShapes; ++i) {
    r.shapes[i] = decode_shape(in, kBodyShapesOffset + kShapeRecordSize * i);
  }
  return r;
}

void encode_transform_record(const TransformRecord& record, void* out) { encode_transform_at(record, out, 0); }
TransformRecord decode_transform_record(const void* in) { return decode_transform_at(in, 0); }

void encode_variant_record(const VariantRecord& r, void* out) {
  b::store_u32(out, 0, r.id);
  b::store_u32(out, 4, r.variant);
  b::store_u32(out, 8, r.shape_count);
  b::store_f32(out, 12, r.mass);
  b::store_f32(out, 16, r.linear_damping);
  b::store_f32(out, 20, r.angular_damping);
  // Unlike a body record, a variant carries all kMaxShapes slots whatever shape_count says, so its
  // size does not vary.
  for (std::size_t i = 0; i < kMaxShapes; ++i) encode_shape(r.shapes[i], out, kVariantShapesOffset + kShapeRecordSize * i);
}

VariantRecord decode_variant_record(const void* in) {
  VariantRecord r;
  r.id = b::load_u32(in, 0);
  r.variant = b::load_u32(in, 4);
  r.shape_count = b::load_u32(in, 8);
  r.mass = b::load_f32(in, 12);
  r.linear_damping = b::load_f32(in, 16);
  r.angular_damping = b::load_f32(in, 20);
  for (std::size_t i = 0; i < kMaxShapes; ++i) r.shapes[i] = decode_shape(in, kVariantShapesOffset + kShapeRecordSize * i);
  return r;
}

void encode_heightfield_record(const HeightfieldRecord& r, void* out) {
  b::store_u32(out, 0, r.id);
  b::store_u32(out, 4, r.columns);
  b::store_u32(out, 8, r.rows);
  // Bytes 12 to 15 fill the gap that puts origin_x on an 8-byte boundary. They are written as zero
  // and skipped by the decoder.
  b::store_u32(out, 12, 0);
  b::store_i64(out, 16, r.origin_x);
  b::store_i64(out, 24, r.origin_z);
  b::store_i64(out, 32, r.cell_size);
  b::store_i32(out, 40, r.lowest);
  b::store_i32(out, 44, r.highest);
  b::store_u32(out, 48, r.group);
  b::store_u32(out, 52, r.mask);
  b::store_u64(out, 56, r.height_count);
  // Only the address crosses, so the height array has to stay alive for as long as the receiver
  // uses the record.
  b::store_pointer(out, 64, r.heights);
}

HeightfieldRecord decode_heightfield_record(const void* in) {
  HeightfieldRecord r;
  r.id = b::load_u32(in, 0);
  r.columns = b::load_u32(in, 4);
  r.rows = b::load_u32(in, 8);
  r.origin_x = b::load_i64(in, 16);
  r.origin_z = b::load_i64(in, 24);
  r.cell_size = b::load_i64(in, 32);
  r.lowest = b::load_i32(in, 40);
  r.highest = b::load_i32(in, 44);
  r.group = b::load_u32(in, 48);
  r.mask = b::load_u32(in, 52);
  r.height_count = b::load_u64(in, 56);
  // The pointer is borrowed from the sender, and height_count is not compared with columns times
  // rows here.
  r.heights = static_cast<const std::int32_t*>(b::load_pointer(in, 64));
  return r;
}

// The fields are packed without gaps: id at 0, position at 4, orientation at 16, linear velocity
// at 32 and angular velocity at 44, ending at 56.
void encode_body_update_record(const BodyUpdateRecord& r, void* out) {
  b::store_u32(out, 0, r.id);
  store_floats(out, 4, r.position);
  store_floats(out, 16, r.orientation);
  store_floats(out, 32, r.linear_velocity);
  store_floats(out, 44, r.angular_velocity);
}

BodyUpdateRecord decode_body_update_record(const void* in) {
  return {b::load_u32(in, 0), load_floats<3>(in, 4), load_floats<4>(in, 16), load_floats<3>(in, 32),
          load_floats<3>(in, 44)};
}

void encode_collision_record(const CollisionRecord& r, void* out) {
  b::store_u32(out, 0, r.body_a);
  b::store_u32(out, 4, r.body_b);
  b::store_u32(out, 8, r.contact_count);
  // The pointer sits at 16 to keep it 8-byte aligned. Bytes 12 to 15 are left untouched, so a
  // caller that wants them zero must clear the buffer first.
  b::store_pointer(out, 16, r.contacts);
}

CollisionRecord decode_collision_record(const void* in) {
  return {b::load_u32(in, 0), b::load_u32(in, 4), b::load_u32(in, 8), b::load_pointer(in, 16)};
}

// An entry's fields span 40 bytes: the distance takes 4 and the three vectors 12 each. The index
// is not bounded here; forward_collision checks the count before it calls this.
qorv_host_api::PhysicsContact decode_contact_entry(const void* contacts, std::size_t index) {
  const std::size_t at = kContactEntrySize * index;
  return {b::load_f32(contacts, at), load_vector(contacts, at + 4), load_vector(contacts, at + 16),
          load_vector(contacts, at + 28)};
}

void encode_contact_entry(const qorv_host_api::PhysicsContact& contact, void* contacts, std::size_t index) {
  const std::size_t at = kContactEntrySize * index;
  b::store_f32(contacts, at, contact.distance);
  store_vector(contacts, at + 4, contact.point_on_a);
  store_vector(contacts, at + 16, contact.point_on_b);
  store_vector(contacts, at + 28, contact.normal_on_b);
}

}  // namespace qorv_entry_abi::physics
