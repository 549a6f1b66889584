// Golden bytes of the physics records, and that every decoder gives back what
// its encoder wrote.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "qorv_entry_abi/physics_records.h"
#include "veva_varu/hex.h"

namespace qorv_entry_abi::physics {
namespace physics_records_test {
namespace {

// Two hex digits per byte, taken from the given offset, so one field can be compared inside a
// longer record. The caller must keep offset + n within the buffer.
std::string hex_of(const void* data, std::size_t offset, std::size_t n) {
  return veva_varu::hex::encode(std::span(static_cast<const std::uint8_t*>(data) + offset, n));
}

// The result is only stored and compared, never followed. The values used below need 64-bit
// pointers.
const void* fake_pointer(std::uintptr_t value) { return reinterpret_cast<const void*>(value); }

BodyRecord sample_body() {
  BodyRecord r;
  // Four different bytes make the byte order visible: the golden header begins with 04030201,
  // lowest byte first.
  r.id = 0x01020304;
  // Matches the two slots filled below; the remaining slots keep their default value.
  r.shape_count = 2;
  r.transform = {{1, 2, 3}, {1, 0, 0, 0}, {-1, 0.5f, 0}};
  r.mass = 2.0f;
  r.group = 0x11;
  r.mask = 0x22;
  r.kinematic = 1;
  r.linear_damping = 0.5f;
  r.angular_damping = 0.25f;
  // A ramp with a rise of -1 puts a negative integer into the record, which appears as ffffffff in
  // the golden shape.
  r.shapes[0] = {{0, 0, 1}, {0.5f, 0.5f, 0.5f}, kHostRamp, -1, 0};
  r.shapes[1] = {{0, 0, -1}, {1, 1, 1}, kHostBox, 0, 0};
  return r;
}

constexpr const char* kBodyHeader =
    "04030201020000000000803f00000040000040400000803f000000000000000000000000000080bf0000003f000000000000004011000000"
    "2200000001000000000000000000003f0000803e";
constexpr const char* kRampShape = "00000000000000000000803f0000003f0000003f0000003f01000000ffffffff00000000";

TEST(PhysicsRecords, BodyRecordGoldenBytesInBothForms) {
  for (const std::size_t slots : {kPlainShapeSlots, kMaxShapes}) {
    // The 0xEE prefill exposes bytes the encoder skips; in a zeroed buffer a missed slot would
    // look correct.
    std::vector<std::uint8_t> bytes(body_record_size(slots), 0xEE);
    encode_body_record(sample_body(), slots, bytes.data());
    // The first 76 bytes are the same in both forms. Only the number of 36-byte slots after them
    // differs.
    EXPECT_EQ(hex_of(bytes.data(), 0, 76), kBodyHeader);
    EXPECT_EQ(hex_of(bytes.data(), 76, 36), kRampShape);
    // Unused slots are written as zeros, up to the record's end and no further.
    for (std::size_t i = 76 + 2 * 36; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
    // The decoder is told the slot count and must get the one used for encoding, since that
    // decides how much of the buffer belongs to the record.
    EXPECT_EQ(decode_body_record(bytes.data(), slots), sample_body());
  }
  // 76 + 8 * 36 = 364 for the plain form, and 76 + 16 * 36 = 652 for the compound one.
  EXPECT_EQ(kPlainBodyRecordSize, 364u);
  EXPECT_EQ(kCompoundBodyRecordSize, 652u);
}

TEST(PhysicsRecords, PlainRecordDecodesWithEmptyUpperSlots) {
  BodyRecord r = sample_body();
  // All 16 slots are filled although shape_count stays 2. The slots are thus copied by the form's
  // size and not by the count.
  for (auto& s : r.shapes) s = {{1, 1, 1}, {1, 1, 1}, kHostBox, 0, 0};
  alignas(8) std::array<std::uint8_t, kPlainBodyRecordSize> bytes{};
  encode_body_record(r, kPlainShapeSlots, bytes.data());
  const BodyRecord back = decode_body_record(bytes.data(), kPlainShapeSlots);
  // Slot 7 is the last one the plain form carries. Slot 8 has no bytes there, so the decoder has
  // to leave it at its default.
  EXPECT_EQ(back.shapes[7], r.shapes[7]);
  EXPECT_EQ(back.shapes[8], ShapeRecord{});
}

TEST(PhysicsRecords, TransformVariantAndHeightfieldGoldenBytes) {
  const TransformRecord t{{1, 2, 3}, {0, 0, 1, 0}, {4, 5, 6}};
  alignas(8) std::array<std::uint8_t, kTransformRecordSize> tb{};
  encode_transform_record(t, tb.data());
  EXPECT_EQ(hex_of(tb.data(), 0, 40),
            "0000803f000000400000404000000000000000000000803f00000000000080400000a0400000c040");
  EXPECT_EQ(decode_transform_record(tb.data()), t);

  VariantRecord v;
  v.id = 7;
  v.variant = 3;
  // 17 is more than the 16 slots. The record keeps the number as given, and neither encoder nor
  // decoder cuts it down.
  v.shape_count = 17;
  v.mass = 2.5f;
  v.linear_damping = 0.125f;
  v.angular_damping = 1.0f;
  v.shapes[0] = {{0, 0, 1}, {0.5f, 0.5f, 0.5f}, kHostRamp, -1, 0};
  // Filling the last slot checks the stride: an error in the slot size would move it.
  v.shapes[15] = {{0, 0, -1}, {1, 1, 1}, kHostHullCorners, 0, 0};
  alignas(8) std::array<std::uint8_t, kVariantRecordSize> vb{};
  encode_variant_record(v, vb.data());
  EXPECT_EQ(hex_of(vb.data(), 0, 24), "070000000300000011000000000020400000003e0000803f");
  EXPECT_EQ(hex_of(vb.data(), 24, 36), kRampShape);
  // Slot 15 starts at 24 + 15 * 36 = 564. Its kind follows two vectors of 12 bytes each, so it
  // lies at 588.
  EXPECT_EQ(hex_of(vb.data(), 24 + 15 * 36 + 24, 4), "03000000");
  EXPECT_EQ(decode_variant_record(vb.data()), v);

  const HeightfieldRecord h{9,  3, 2, -1000, 2000, 500, -20, 50,
                            2,  5, 6, static_cast<const std::int32_t*>(fake_pointer(0x1122334455667788))};
  alignas(8) std::array<std::uint8_t, kHeightfieldRecordSize> hb;
  // Prefilled because this record has gaps: bytes 12 to 15 and 60 to 63 belong to no field and
  // still have to be written as zeros.
  hb.fill(0xEE);
  encode_heightfield_record(h, hb.data());
  EXPECT_EQ(hex_of(hb.data(), 0, 72),
            "0900000003000000020000000000000018fcffffffffffffd007000000000000f401000000000000ecffffff3200000002000000"
            "0500000006000000000000008877665544332211");
  // The height pointer comes back as the same address; the array behind it is not part of the
  // record.
  EXPECT_EQ(decode_heightfield_record(hb.data()), h);
}

TEST(PhysicsRecords, StepRecordsGoldenBytes) {
  // The orientation and both velocities hold different values, so two fields that changed places
  // would show.
  const BodyUpdateRecord u{5, {1, 2, 3}, {1, 0, 0, 0}, {0, -1, 0}, {0, 0, 0.5f}};
  alignas(8) std::array<std::uint8_t, kBodyUpdateRecordSize> ub{};
  encode_body_update_record(u, ub.data());
  EXPECT_EQ(hex_of(ub.data(), 0, 56),
            "050000000000803f00000040000040400000803f00000000000000000000000000000000000080bf000000000000000000000000"
            "0000003f");
  EXPECT_EQ(decode_body_update_record(ub.data()), u);

  alignas(8) std::array<std::uint8_t, kCollisionRecordSize> cb{};
  // The count of 3 has no real contacts behind it, as the encoder stores just the address. That
  // address starts at byte 16, after four bytes of padding.
  encode_collision_record({1, 2, 3, fake_pointer(0x0102030405060708)}, cb.data());
  EXPECT_EQ(hex_of(cb.data(), 0, 24), "010000000200000003000000000000000807060504030201");
  const CollisionRecord c = decode_collision_record(cb.data());
  EXPECT_EQ(c.body_a, 1u);
  EXPECT_EQ(c.body_b, 2u);
  EXPECT_EQ(c.contact_count, 3u);
  EXPECT_EQ(c.contacts, fake_pointer(0x0102030405060708));

  const qorv_host_api::PhysicsContact k{-0.5f, {1, 2, 3}, {4, 5, 6}, {0, 1, 0}};
  // Room for two entries, so that writing at index 1 tests the 40-byte stride.
  alignas(8) std::array<std::uint8_t, 2 * kContactEntrySize> kb{};
  // The pointer is the start of the array and the index is applied inside; passing an already
  // advanced pointer would move the entry twice.
  encode_contact_entry(k, kb.data(), 1);
  EXPECT_EQ(hex_of(kb.data(), 40, 40),
            "000000bf0000803f0000004000004040000080400000a0400000c040000000000000803f00000000");
  const auto back = decode_contact_entry(kb.data(), 1);
  EXPECT_EQ(back.distance, k.distance);
  EXPECT_EQ(back.point_on_a, k.point_on_a);
  EXPECT_EQ(back.point_on_b, k.point_on_b);
  EXPECT_EQ(back.normal_on_b, k.normal_on_b);
}

}  // namespace
}  // namespace physics_records_test
}  // namespace qorv_entry_abi::physics
