// Random runtime entries, floats of any bit pattern: every one maps to a
// record the wire validators accept, or to one of the documented errors.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "qorv_server/runtime_snapshot_mapping.h"

namespace qorv_server {
namespace runtime_snapshot_property_test {
namespace {

using qorv_protocol::SnapshotValueError;

// One engine with a fixed seed feeds a whole test, so a failing index comes back on the next run
// of the same build. Adding, dropping or reordering a draw shifts the values that follow it.
class Entropy {
 public:
  explicit Entropy(std::uint64_t seed) : engine_(seed) {}
  float any_float() {
    // Half raw bit patterns (NaN, infinities, huge values), half plain values.
    if (engine_() % 2 == 0) return std::bit_cast<float>(static_cast<std::uint32_t>(engine_()));
    return std::uniform_real_distribution<float>(-700.0f, 700.0f)(engine_);
  }
  template <typename T>
  T any() {
    // The cast keeps the low bits of the 64-bit draw, so a signed type gets negative values as
    // well as positive ones.
    return static_cast<T>(engine_());
  }
  bool coin() { return engine_() % 2 == 0; }

 private:
  std::mt19937_64 engine_;
};

bool all_finite(std::span<const float> values) {
  for (const float v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Success and failure are both accepted, each checked in its own way: a record must pass the wire
// validator again, and an error must be a non-finite value or a bad collision impact. Rejection of
// another field fails the test.
TEST(RuntimeSnapshotProperty, RandomShipsMapToValidRecordsOrDocumentedErrors) {
  Entropy entropy(0x5eed'0107);
  for (int n = 0; n < 10'000; ++n) {
    RuntimeShipEntry e;
    // Ids stay within 0 to 23, because an error about the player is not among those accepted
    // below.
    e.player_id = entropy.any<std::uint8_t>() % 24;
    e.active = entropy.coin();
    for (float& v : e.position) v = entropy.any_float();
    for (float& v : e.rotation) v = entropy.any_float();
    for (float& v : e.velocity) v = entropy.any_float();
    e.shield = entropy.any_float();
    e.armor = entropy.any_float();
    e.energy = entropy.any<std::uint32_t>();
    e.energy_capacity = entropy.any<std::uint32_t>();
    if (entropy.coin()) {
      e.collision_impact = RuntimeCollisionImpact{entropy.any<std::int32_t>(),
                                                  {entropy.any_float(), entropy.any_float(), entropy.any_float()}};
    }
    e.cannon_pitch_radians = entropy.any_float();
    e.beam_length = entropy.any_float();
    // The remainder by 1001 gives 0 to 1000, both ends included; a draw of 65535 becomes 470.
    e.beam_permille = entropy.any<std::uint16_t>() % 1001;
    e.plasma_charge_permille = entropy.any<std::uint16_t>() % 1001;
    if (entropy.coin()) e.plasma_state = entropy.coin();
    // The shift clears the top bit, so the largest counter is 2147483647, which still fits a
    // signed 32-bit integer.
    for (auto& c : e.combat_counters) c = entropy.any<std::uint32_t>() >> 1;
    e.materialization_elapsed_ticks = entropy.any<std::uint16_t>();
    e.materialization_queued = entropy.coin();
    e.control_flag = entropy.coin();
    e.beam_flag_1 = entropy.coin();
    e.beam_flag_2 = entropy.coin();
    if (entropy.coin()) e.beam_count = entropy.any<std::uint8_t>();
    e.flight_flag = entropy.coin();
    for (auto& c : e.cell_charge) c = entropy.any<std::uint32_t>();
    // About half the ships get zero capacity while their cell charges stay random, so the mapping
    // also meets charges with no capacity behind them.
    e.cell_capacity = entropy.coin() ? 0 : entropy.any<std::uint32_t>();
    e.ordnance_energy = entropy.any<std::uint32_t>();
    if (entropy.coin()) e.guided_payload = entropy.any<std::uint8_t>();
    e.ordnance_count = entropy.any<std::uint32_t>();
    e.ordnance_code = entropy.any<std::uint8_t>();

    const auto ship = map_ship(e);
    if (ship) {
      EXPECT_TRUE(qorv_protocol::ReplicatedShip::try_new(*ship));
      // This looks at the input, not the record: a NaN or infinity in these vectors must have
      // ended in the error branch.
      EXPECT_TRUE(all_finite(e.position) && all_finite(e.rotation) && all_finite(e.velocity));
      EXPECT_LE(ship->mechanical_state, qorv_protocol::kMaxShipCounter);
      EXPECT_GE(ship->ordnance_state, 0);
      continue;
    }
    const auto& error = ship.error();
    if (error.kind == RuntimeSnapshotMappingErrorKind::Protocol) {
      EXPECT_EQ(error.protocol, SnapshotValueError::CollisionImpact) << n;
    } else {
      EXPECT_EQ(error.kind, RuntimeSnapshotMappingErrorKind::NonFinite) << n;
    }
  }
}

TEST(RuntimeSnapshotProperty, RandomProjectilesMapToValidRecordsOrDocumentedErrors) {
  Entropy entropy(0x5eed'0109);
  for (int n = 0; n < 10'000; ++n) {
    RuntimeProjectileEntry p;
    for (float& v : p.position) v = entropy.any_float();
    for (float& v : p.velocity) v = entropy.any_float();
    // The range runs past a full permille, up to 1099; a charge of 1050 is one way to reach the
    // Permille error accepted below.
    p.charge_permille = entropy.any<std::uint16_t>() % 1100;
    p.pool_index = entropy.any<std::uint8_t>() % 110;
    p.kind = entropy.any<std::uint8_t>() % 5;
    p.owner_present = entropy.coin();
    p.owner = entropy.any<std::uint8_t>() % 24;
    p.state = entropy.any<std::uint8_t>() % 3;
    const auto record = map_projectile(p);
    if (record) {
      EXPECT_TRUE(qorv_protocol::ReplicatedProjectile::try_new(*record));
      continue;
    }
    const auto& error = record.error();
    if (error.kind == RuntimeSnapshotMappingErrorKind::Protocol) {
      // An entry can be wrong in several fields at once, so the test accepts either error and does
      // not fix which check comes first.
      EXPECT_TRUE(error.protocol == SnapshotValueError::ProjectileIdentity ||
                  error.protocol == SnapshotValueError::Permille)
          << n;
    } else {
      EXPECT_EQ(error.kind, RuntimeSnapshotMappingErrorKind::NonFinite) << n;
    }
  }
}

}  // namespace
}  // namespace runtime_snapshot_property_test
}  // namespace qorv_server
