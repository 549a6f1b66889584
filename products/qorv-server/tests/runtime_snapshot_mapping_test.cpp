/*
 * Checks how runtime ship, projectile and owner-motion values become the integer fields of a
 * replicated world frame and its projectile frames. Small tests set one entry and read back a
 * quantised value, a packed bit field or the exact error, while larger ones build a snapshot with
 * the two builder helpers and run the whole mapping. Out-of-range floats are clamped in some
 * fields and refused in others, and several tests leave an earlier fault in place to fix which
 * error wins. The personalisation tests start from an already mapped world, because the owner
 * checkpoint is laid over that result.
 */
#include "qorv_server/runtime_snapshot_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_testing/counting_allocator.h"

namespace qorv_server {
namespace runtime_snapshot_mapping_test {
namespace {

using qorv_protocol::SnapshotValueError;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Expected error for a NaN or infinite input. The label says which value was bad; Timeline only
// fills the third field, which has no meaning for this kind.
RuntimeSnapshotMappingError non_finite(NonFiniteLabel label) {
  return {RuntimeSnapshotMappingErrorKind::NonFinite, label, SnapshotValueError::Timeline};
}
// Counterpart for protocol errors: here the third field carries the meaning and ShipPosition is
// only the filler.
RuntimeSnapshotMappingError protocol(SnapshotValueError e) {
  return {RuntimeSnapshotMappingErrorKind::Protocol, NonFiniteLabel::ShipPosition, e};
}

// Copies the message into a string before the local buffer goes out of scope. Some expected texts
// are longer than the 64 characters, such as the 68-character projectile identity message, so the
// result cannot always lie in the buffer.
std::string text(const RuntimeSnapshotMappingError& e) {
  std::array<char, 64> buffer{};
  return std::string(message(e, buffer));
}

// Metres become centimetres as floor(x * 100 + 0.5), so negative halves move up towards zero:
// -1.235 gives -123.5 and then -123, while 1.235 gives 124. Values beyond the 32-bit range
// saturate instead of failing.
TEST(RuntimeSnapshotMapping, PositionsRoundHalfTowardPositiveInfinity) {
  const struct {
    float metres;
    std::int32_t expected;
  } rows[] = {{0.005f, 1}, {-0.005f, 0}, {1.234f, 123}, {-1.235f, -123}, {1.235f, 124}, {1e30f, INT32_MAX},
              {-1e30f, INT32_MIN}};
  for (const auto& row : rows) {
    RuntimeShipEntry entry;
    entry.position = {row.metres, 0.0f, 0.0f};
    const auto ship = map_ship(entry);
    ASSERT_TRUE(ship) << row.metres;
    EXPECT_EQ(ship->motion.position[0], row.expected) << row.metres;
  }
}

// Finite values out of range are clamped, not refused. Percentages are stored in tenths, so 150 is
// cut to 100 and stored as 1000; the 400 m beam stops at 30000 cm, which is 300 m.
TEST(RuntimeSnapshotMapping, PercentagesAndBeamLengthAreClamped) {
  RuntimeShipEntry entry;
  entry.shield = -5.0f;
  entry.armor = 150.0f;
  entry.beam_length = 400.0f;
  const auto ship = map_ship(entry);
  ASSERT_TRUE(ship);
  EXPECT_EQ(ship->shield, 0);
  EXPECT_EQ(ship->armour, 1000);
  EXPECT_EQ(ship->beam_presentation_length, 30000);
}

// Uses EXPECT because ASSERT returns without a value and would not compile in a function that
// returns one. A failed mapping yields 0, so the caller carries on without dereferencing an empty
// result.
std::uint32_t mechanical(const RuntimeShipEntry& entry) {
  const auto ship = map_ship(entry);
  EXPECT_TRUE(ship);
  return ship ? ship->mechanical_state : 0;
}

TEST(RuntimeSnapshotMapping, MechanicalStatePacksPitchMaterialisationAndFlags) {
  RuntimeShipEntry entry;
  // The low byte holds a signed pitch. 0.5 rad reaches its upper limit of 127, and a small
  // negative pitch becomes -1, which reads as 0xff after masking.
  entry.cannon_pitch_radians = 0.5f;
  EXPECT_EQ(mechanical(entry) & 0xffu, 127u);
  entry.cannon_pitch_radians = -0.0031f;
  EXPECT_EQ(mechanical(entry) & 0xffu, 0xffu);  // -1
  // Clears the low byte again, since the comparison further down covers the whole word.
  entry.cannon_pitch_radians = 0.0f;

  // Bits 8 to 15 count materialisation from 1 up to a ceiling of 45, and bit 25 is set once it has
  // finished. Zero ticks already gives 1; 300 and 65535 both give 45 with bit 25 set. The shift
  // binds tighter than the mask, so no parentheses are needed.
  entry.materialization_elapsed_ticks = 0;
  EXPECT_EQ(mechanical(entry) >> 8 & 0xffu, 1u);
  EXPECT_EQ(mechanical(entry) >> 25 & 1u, 0u);
  for (const std::uint16_t ticks : {std::uint16_t{300}, std::uint16_t{65535}}) {
    entry.materialization_elapsed_ticks = ticks;
    EXPECT_EQ(mechanical(entry) >> 8 & 0xffu, 45u);
    EXPECT_EQ(mechanical(entry) >> 25 & 1u, 1u);
  }
  // Back to the start of materialisation, which contributes exactly 0x0100 and leaves bit 25 clear
  // in the full-word check.
  entry.materialization_elapsed_ticks = 0;

  entry.materialization_queued = true;
  entry.control_flag = true;
  entry.beam_flag_1 = true;
  entry.beam_flag_2 = true;
  entry.beam_count = 200;
  entry.flight_flag = true;
  // Four flags fill bits 16 to 19, the beam count takes the five bits from 20, and the flight flag
  // is bit 26. A count of 200 is cut to 31, the largest five-bit value, so it cannot spill into
  // bit 25. The sum is 0x05ff0100.
  EXPECT_EQ(mechanical(entry), 0x0100u | 1u << 16 | 1u << 17 | 1u << 18 | 1u << 19 | 31u << 20 | 1u << 26);
  // The beam count also has a lower limit: 0 is sent as 1.
  entry.beam_count = 0;
  EXPECT_EQ(mechanical(entry) >> 20 & 0x1fu, 1u);
}

TEST(RuntimeSnapshotMapping, EnergyAndOrdnanceState) {
  RuntimeShipEntry entry;
  // A capacity of zero must give zero, not a division by zero, even though energy and cell charges
  // are present.
  entry.energy = 900;
  entry.energy_capacity = 0;
  entry.ordnance_energy = 77;
  entry.cell_charge = {5, 5, 5};
  entry.cell_capacity = 0;
  auto ship = map_ship(entry);
  ASSERT_TRUE(ship);
  EXPECT_EQ(ship->energy, 0);
  EXPECT_EQ(ship->ordnance_state, 0);

  entry = {};
  // Each cell becomes a permille of the capacity in its own ten-bit field. The charge of 99 is cut
  // to the capacity, so all three are 1000 (0x3e8), and 0x3e8 | 0x3e8 << 10 | 0x3e8 << 20 is
  // 0x3e8fa3e8.
  entry.cell_charge = {20, 20, 99};
  entry.cell_capacity = 20;
  ship = map_ship(entry);
  ASSERT_TRUE(ship);
  EXPECT_EQ(ship->ordnance_state, 0x3e8fa3e8);

  // The energy ratio is truncated, not rounded: 2 of 3 is 666 permille, where rounding would give
  // 667.
  entry.energy = 2;
  entry.energy_capacity = 3;
  entry.ordnance_energy = 10;
  entry.guided_payload = 2;
  entry.ordnance_count = 100;
  entry.ordnance_code = 0xab;
  ship = map_ship(entry);
  ASSERT_TRUE(ship);
  EXPECT_EQ(ship->energy, 666);
  // Above the 30 cell bits come ten bits of ordnance energy, two of guided payload, six of count
  // (100 is cut to 63) and then the code. Reading the word as unsigned makes the shifts bring in
  // zeros, so the unmasked last check also shows that nothing lies above the code.
  const auto o = static_cast<std::uint64_t>(ship->ordnance_state);
  EXPECT_EQ(o >> 30 & 0x3ffu, 1000u);
  EXPECT_EQ(o >> 40 & 3u, 3u);
  EXPECT_EQ(o >> 42 & 63u, 63u);
  EXPECT_EQ(o >> 48, 0xabu);
  // Payload 2 was stored as 3, but payload 3 has no code of its own in the two bits and is stored
  // as 0.
  entry.guided_payload = 3;
  ship = map_ship(entry);
  ASSERT_TRUE(ship);
  EXPECT_EQ(static_cast<std::uint64_t>(ship->ordnance_state) >> 40 & 3u, 0u);
}

TEST(RuntimeSnapshotMapping, CollisionImpact) {
  RuntimeShipEntry entry;
  // The middle component is not sent, yet a NaN there still refuses the ship. With a finite 99 in
  // its place the mapping succeeds and the 99 leaves no trace.
  entry.collision_impact = RuntimeCollisionImpact{7, {-1.25f, kNaN, 3.0f}};
  EXPECT_EQ(map_ship(entry).error(), non_finite(NonFiniteLabel::CollisionImpulseVelocity));
  entry.collision_impact = RuntimeCollisionImpact{7, {-1.25f, 99.0f, 3.0f}};
  auto ship = map_ship(entry);
  ASSERT_TRUE(ship);
  // Impact velocity is kept in tenths with the same half-up rounding: -1.25 gives -12.5 and then
  // -12. On the wire the sequence sits above two 16-bit halves, and -12 appears as 0xfff4.
  EXPECT_EQ(ship->impact, (qorv_protocol::CollisionImpact{7, -12, 30}));
  EXPECT_EQ(ship->impact.wire_value(), 7ull << 32 | 0xfff4ull << 16 | 30ull);

  // Impacts are refused where positions would saturate. The sequence must be positive, and 3300
  // scales to 33000, past the signed 16-bit limit of 32767.
  const auto wire_range = protocol(SnapshotValueError::CollisionImpact);
  entry.collision_impact = RuntimeCollisionImpact{0, {1.0f, 0.0f, 1.0f}};
  EXPECT_EQ(map_ship(entry).error(), wire_range);
  entry.collision_impact = RuntimeCollisionImpact{-4, {1.0f, 0.0f, 1.0f}};
  EXPECT_EQ(map_ship(entry).error(), wire_range);
  entry.collision_impact = RuntimeCollisionImpact{1, {3300.0f, 0.0f, 0.0f}};
  EXPECT_EQ(map_ship(entry).error(), wire_range);
  EXPECT_EQ(text(wire_range), "ship collision impact is outside the compact sequenced wire range");
}

TEST(RuntimeSnapshotMapping, FirstNonFiniteValueNamesTheError) {
  RuntimeShipEntry entry;
  entry.velocity[1] = kNaN;
  EXPECT_EQ(map_ship(entry).error(), non_finite(NonFiniteLabel::ShipVelocity));
  EXPECT_EQ(text(map_ship(entry).error()), "runtime snapshot ship velocity is not finite");
  // The NaN velocity is still set, so this shows that position is checked before velocity.
  entry.position[2] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(map_ship(entry).error(), non_finite(NonFiniteLabel::ShipPosition));

  // The setters capture nothing, which lets them convert to plain function pointers; kNaN is
  // usable inside them because it is a namespace-scope constant.
  const struct {
    void (*set)(RuntimeShipEntry&);
    NonFiniteLabel label;
  } rows[] = {
      {[](RuntimeShipEntry& e) { e.rotation[3] = kNaN; }, NonFiniteLabel::ShipRotation},
      {[](RuntimeShipEntry& e) { e.shield = kNaN; }, NonFiniteLabel::ShipShield},
      {[](RuntimeShipEntry& e) { e.armor = -INFINITY; }, NonFiniteLabel::ShipArmor},
      {[](RuntimeShipEntry& e) { e.cannon_pitch_radians = kNaN; }, NonFiniteLabel::CannonPitch},
      {[](RuntimeShipEntry& e) { e.beam_length = INFINITY; }, NonFiniteLabel::BeamPresentationLength},
  };
  for (const auto& row : rows) {
    // A fresh entry for each row keeps one bad value from hiding the next.
    RuntimeShipEntry e;
    row.set(e);
    EXPECT_EQ(map_ship(e).error(), non_finite(row.label)) << label_text(row.label);
  }
  EXPECT_EQ(text(non_finite(NonFiniteLabel::BeamPresentationLength)),
            "runtime snapshot Beam presentation length is not finite");
}

TEST(RuntimeSnapshotMapping, CountersAndPlasmaCharge) {
  RuntimeShipEntry entry;
  entry.combat_counters = {1, 2, 3, 4, 5};
  entry.plasma_charge_permille = 640;
  auto ship = map_ship(entry);
  ASSERT_TRUE(ship);
  // Five counters go in and four come out: index 3 is dropped and index 4 moves into its place.
  EXPECT_EQ(ship->counters, (std::array<std::uint32_t, 4>{1, 2, 3, 5}));
  // The charge is sent only while plasma_state is set; otherwise the field stays empty instead of
  // holding 0.
  EXPECT_FALSE(ship->pc_value);
  EXPECT_FALSE(ship->ps_flag);
  entry.plasma_state = true;
  ship = map_ship(entry);
  ASSERT_TRUE(ship);
  EXPECT_EQ(ship->pc_value, 640);
  EXPECT_TRUE(ship->ps_flag);
  // The charge is range-checked even when it would not be sent, so 1001 fails with plasma_state
  // off.
  entry.plasma_state = false;
  entry.plasma_charge_permille = 1001;
  EXPECT_EQ(map_ship(entry).error(), protocol(SnapshotValueError::Permille));
  entry.plasma_charge_permille = 0;
  // A replicated counter must fit in 31 bits, so 1 << 31 is the first value refused.
  entry.combat_counters[4] = 1u << 31;
  EXPECT_EQ(map_ship(entry).error(), protocol(SnapshotValueError::Counter));
  entry.combat_counters[4] = 0;
  entry.combat_counters[3] = UINT32_MAX;  // not replicated
  EXPECT_TRUE(map_ship(entry));
}

TEST(RuntimeSnapshotMapping, QuantizeRotation) {
  auto q = quantize_rotation({-1.0f, 1.0f, 2.0f, 0.5f});
  ASSERT_TRUE(q);
  // Components are clamped to [-1, 1] and scaled by 32767, so the range is symmetric and -32768
  // does not occur. 0.5 gives 16383.5, which rounds up to 16384.
  EXPECT_EQ(*q, (std::array<std::int32_t, 4>{-32767, 32767, 32767, 16384}));
  q = quantize_rotation({-3.0f, -0.0f, 0.0f, 0.0f});
  ASSERT_TRUE(q);
  EXPECT_EQ((*q)[0], -32767);
  EXPECT_EQ(quantize_rotation({1.0f, kNaN, 0.0f, 0.0f}).error(), non_finite(NonFiniteLabel::ShipRotation));
}

// Ids rise from 0 because the mapping refuses ships that are out of order. Tests that need an
// invalid snapshot damage this valid one afterwards.
RuntimeReplicationSnapshot snapshot_with_ships(std::uint8_t count) {
  RuntimeReplicationSnapshot s;
  s.tick = 90;
  s.ship_count = count;
  for (std::uint8_t i = 0; i < count; ++i) s.ships[i].player_id = i;
  return s;
}

// Fills up to 196 entries: 100 plasma, 72 guided and 24 flares. The size of metres sets how large
// the coordinates are, and with that how many records fit in a frame.
void add_projectiles(RuntimeReplicationSnapshot& s, std::size_t count, float metres) {
  // Plasma first, then guided rockets, then flares, as the runtime lists them.
  for (std::size_t i = 0; i < count; ++i) {
    RuntimeProjectileEntry& p = s.projectiles[i];
    if (i < 100) {
      p.kind = 0, p.pool_index = static_cast<std::uint8_t>(i);
    } else if (i < 172) {
      // Kinds 1 and 2 share one pool, so the index runs on from 0 to 71 across both instead of
      // restarting for each kind.
      p.kind = i % 2 ? 1 : 2, p.pool_index = static_cast<std::uint8_t>(i - 100);
    } else {
      p.kind = 3, p.pool_index = static_cast<std::uint8_t>(i - 172);
    }
    p.position = {metres, -metres, metres};
    p.velocity = {-metres, metres, -metres};
    p.charge_permille = 1000;
    p.owner_present = true;
    p.owner = static_cast<std::uint8_t>(i % 24);
    p.state = static_cast<std::uint8_t>(i % 2);
  }
  s.projectile_count = static_cast<std::uint8_t>(count);
}

TEST(RuntimeSnapshotMapping, ProjectilesAreCutIntoFrames) {
  // At 65535 cm a frame takes 18 projectiles, so 196 make ten full frames and one of 16. An empty
  // list still produces one frame, which carries the tick and a chunk count of 1.
  const struct {
    std::size_t count;
    std::uint8_t chunks;
    std::size_t last;
  } rows[] = {{0, 1, 0}, {18, 1, 18}, {19, 2, 1}, {196, 11, 16}};
  for (const auto& row : rows) {
    auto s = snapshot_with_ships(2);
    add_projectiles(s, row.count, 655.35f);
    const auto mapped = MappedRuntimeSnapshot::try_from_runtime(s);
    ASSERT_TRUE(mapped) << row.count;
    // Must stop the test on a mismatch, because the expected count is used as an index just below.
    ASSERT_EQ(mapped->projectile_chunk_count, row.chunks) << row.count;
    const auto& last = mapped->projectile_frames[row.chunks - 1];
    EXPECT_EQ(last.projectiles().size(), row.last);
    for (std::uint8_t c = 0; c < row.chunks; ++c) {
      EXPECT_EQ(mapped->projectile_frames[c].tick(), 90);
      EXPECT_EQ(mapped->projectile_frames[c].chunk_index(), c);
      EXPECT_EQ(mapped->projectile_frames[c].chunk_count(), row.chunks);
    }
  }
}

TEST(RuntimeSnapshotMapping, FarRocketsAreCutBySizeAndEveryFrameFitsItsPacket) {
  auto s = snapshot_with_ships(0);
  // 2.0e7 m is 2,000,000,000 cm, close to the 32-bit limit but not saturated. Records this large
  // no longer fit 18 to a frame, hence more than the 11 frames seen with nearer projectiles.
  add_projectiles(s, 196, 2.0e7f);
  const auto mapped = MappedRuntimeSnapshot::try_from_runtime(s);
  ASSERT_TRUE(mapped);
  EXPECT_GT(mapped->projectile_chunk_count, 11);
  EXPECT_LE(mapped->projectile_chunk_count, 14);
  std::size_t total = 0;
  for (std::uint8_t c = 0; c < mapped->projectile_chunk_count; ++c) {
    const std::array<std::uint8_t, 16> token_bytes{};
    // The header numbers are at their maximum, so the size limit is checked with the largest
    // values they can hold.
    const qorv_protocol::ProjectileFramePacket packet{
        {UINT32_MAX, UINT32_MAX, UINT32_MAX, qorv_protocol::SessionToken::from_bytes(token_bytes)},
        mapped->projectile_frames[c]};
    const auto encoded = qorv_protocol::ProjectileFramePacketCodec::encode(packet);
    ASSERT_TRUE(encoded) << int{c};
    EXPECT_LE(encoded->size(), 1120u);
    total += mapped->projectile_frames[c].projectiles().size();
  }
  // Cutting by size must neither lose nor repeat a projectile.
  EXPECT_EQ(total, 196u);
}

TEST(RuntimeSnapshotMapping, ProjectileRecordsAndRefusals) {
  RuntimeProjectileEntry p;
  p.kind = 2;
  p.pool_index = 71;
  p.position = {1.0f, 2.0f, 3.0f};
  p.velocity = {-0.005f, 0.0f, 0.0f};
  p.charge_permille = 500;
  p.state = 1;
  auto record = map_projectile(p);
  ASSERT_TRUE(record);
  // Guided identities start at 1000, so pool index 71 becomes 1071.
  EXPECT_EQ(record->identity, 1071);
  EXPECT_EQ(record->kind, qorv_protocol::ReplicatedProjectileKind::EmpRocket);
  EXPECT_EQ(record->position, (std::array<std::int32_t, 3>{100, 200, 300}));
  EXPECT_EQ(record->velocity[0], 0);
  EXPECT_EQ(record->team, qorv_protocol::ReplicatedTeam::B);
  EXPECT_FALSE(record->owner);

  RuntimeProjectileEntry flare;
  flare.kind = 3;
  // Flare indices run from 0 to 23, so 24 is the first one outside the pool.
  flare.pool_index = 24;
  EXPECT_EQ(map_projectile(flare).error(), protocol(SnapshotValueError::ProjectileIdentity));
  EXPECT_EQ(text(map_projectile(flare).error()), "projectile identity is outside the fixed pool namespace for its kind");
  // The index is made valid again so that only the unknown kind can cause the next error, which is
  // reported as an identity error too.
  flare.pool_index = 0;
  flare.kind = 4;
  EXPECT_EQ(map_projectile(flare).error(), protocol(SnapshotValueError::ProjectileIdentity));
  flare.kind = 3;
  flare.charge_permille = 1001;
  EXPECT_EQ(map_projectile(flare).error(), protocol(SnapshotValueError::Permille));
  // The charge is still 1001 and both vectors now hold a NaN. Finite checks come before the
  // permille check, and position comes before velocity.
  flare.position[0] = kNaN;
  flare.velocity[0] = kNaN;
  EXPECT_EQ(map_projectile(flare).error(), non_finite(NonFiniteLabel::ProjectilePosition));
  flare.position[0] = 0.0f;
  EXPECT_EQ(map_projectile(flare).error(), non_finite(NonFiniteLabel::ProjectileVelocity));
}

TEST(RuntimeSnapshotMapping, WholeSnapshotErrors) {
  auto s = snapshot_with_ships(3);
  s.tick = -1;
  EXPECT_EQ(MappedRuntimeSnapshot::try_from_runtime(s).error(), protocol(SnapshotValueError::Timeline));
  s.tick = 5;
  // Ids become 0, 1, 1: order must be strictly rising, so a duplicate counts as an ordering error.
  s.ships[2].player_id = 1;
  EXPECT_EQ(MappedRuntimeSnapshot::try_from_runtime(s).error(), protocol(SnapshotValueError::Ordering));
  s.ships[2].player_id = 2;
  // An error from a single ship comes out of the whole-snapshot mapping unchanged.
  s.ships[1].velocity[0] = kNaN;
  EXPECT_EQ(MappedRuntimeSnapshot::try_from_runtime(s).error(), non_finite(NonFiniteLabel::ShipVelocity));
  s.ships[1].velocity[0] = 0.0f;
  add_projectiles(s, 3, 1.0f);
  // Plasma indices now run 1, 0, 2; projectiles must be in order just as ships are.
  std::swap(s.projectiles[0], s.projectiles[1]);
  EXPECT_EQ(MappedRuntimeSnapshot::try_from_runtime(s).error(), protocol(SnapshotValueError::Ordering));
}

TEST(RuntimeSnapshotMapping, PersonalisationAddsTheCheckpointAndKeepsTheLiveMotion) {
  auto s = snapshot_with_ships(3);
  s.ships[1].position = {1.0f, 2.0f, 3.0f};
  const auto mapped = MappedRuntimeSnapshot::try_from_runtime(s);
  ASSERT_TRUE(mapped);
  // Copy kept to show that personalising returns a new frame and leaves the shared world as it
  // was.
  const qorv_protocol::WorldFrame before = mapped->world;

  OwnerMotionCheckpoint checkpoint;
  checkpoint.player_id = 1;
  checkpoint.acknowledged_input = 44;
  checkpoint.position = {0.5f, 0.25f, -0.005f};
  checkpoint.velocity = {1.0f, 0.0f, 0.0f};
  checkpoint.rotation = {-1.0f, 0.0f, 0.0f, 0.0f};
  const auto personal = MappedRuntimeSnapshot::personalize_owner_motion(mapped->world, checkpoint);
  ASSERT_TRUE(personal);
  // The result has two layers: the outer one reports errors, the inner one says whether there is a
  // personalised frame at all.
  ASSERT_TRUE(*personal);
  const auto& ship = (*personal)->ships()[1];
  EXPECT_EQ(ship.owner_acknowledgement, 44);
  ASSERT_TRUE(ship.owner_checkpoint);
  EXPECT_EQ(ship.owner_checkpoint->position, (std::array<std::int32_t, 3>{50, 25, 0}));
  EXPECT_EQ(ship.owner_checkpoint->rotation[0], -32767);
  EXPECT_EQ(ship.owner_checkpoint->velocity[0], 100);
  // The checkpoint position differs from the live one, so this would fail if the checkpoint
  // overwrote the motion.
  EXPECT_EQ(ship.motion, before.ships()[1].motion);
  EXPECT_EQ((*personal)->ships()[0], before.ships()[0]);
  EXPECT_EQ(mapped->world, before);

  // An inactive checkpoint is not an error; the call succeeds with an empty inner value.
  checkpoint.active = false;
  const auto none = MappedRuntimeSnapshot::personalize_owner_motion(mapped->world, checkpoint);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  checkpoint.active = true;
  // The snapshot holds ids 0 to 2, so no ship belongs to player 9.
  checkpoint.player_id = 9;
  const auto missing = MappedRuntimeSnapshot::personalize_owner_motion(mapped->world, checkpoint);
  EXPECT_EQ(missing.error().kind, RuntimeSnapshotMappingErrorKind::MissingOwner);
  EXPECT_EQ(text(missing.error()), "runtime snapshot owner ship is missing");

  checkpoint.player_id = 1;
  checkpoint.velocity[2] = kNaN;
  EXPECT_EQ(MappedRuntimeSnapshot::personalize_owner_motion(mapped->world, checkpoint).error(),
            non_finite(NonFiniteLabel::OwnerCheckpointVelocity));
  // Velocity is still NaN, so position is checked first here as well.
  checkpoint.position[0] = kNaN;
  EXPECT_EQ(MappedRuntimeSnapshot::personalize_owner_motion(mapped->world, checkpoint).error(),
            non_finite(NonFiniteLabel::OwnerCheckpointPosition));
  // Resetting removes both NaNs, leaving the negative acknowledgement as the only fault; it is
  // reported like a negative tick.
  checkpoint = {};
  checkpoint.player_id = 1;
  checkpoint.acknowledged_input = -1;
  EXPECT_EQ(MappedRuntimeSnapshot::personalize_owner_motion(mapped->world, checkpoint).error(),
            protocol(SnapshotValueError::Timeline));
}

TEST(RuntimeSnapshotMapping, MappingAndPersonalisationAllocateNothing) {
  auto s = snapshot_with_ships(24);
  add_projectiles(s, 196, 300.0f);
  OwnerMotionCheckpoint checkpoint;
  checkpoint.player_id = 23;
  // Read after the setup, so only the two calls and the passing assertions between them are
  // measured. The snapshot has 24 ships and 196 projectiles, so the frames being built are well
  // filled.
  const std::uint64_t before = qorv_testing::allocation_count();
  const auto mapped = MappedRuntimeSnapshot::try_from_runtime(s);
  ASSERT_TRUE(mapped);
  const auto personal = MappedRuntimeSnapshot::personalize_owner_motion(mapped->world, checkpoint);
  ASSERT_TRUE(personal && *personal);
  EXPECT_EQ(qorv_testing::allocation_count(), before);
}

}  // namespace
}  // namespace runtime_snapshot_mapping_test
}  // namespace qorv_server
