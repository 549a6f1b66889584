#pragma once
// The deployable tuning record: every number of the deployable turrets in one
// fixed 212-byte little-endian record, a constant of the system copied into
// the deployable field when a match is created. Four 40-byte kind records
// (one per configuration, at 40 x kind) are followed by the general part.
// Units: mm = millimetres, milli = milli-units of energy or damage, ticks =
// strategic ticks, thousandths of a degree for angles. The byte layout is
// described in docs/deployable-tuning.md.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qorv_simulation {

inline constexpr std::size_t kDeployableTuningBytes = 212;
inline constexpr std::size_t kDeployableKindRecordBytes = 40;

// The turret kind of a deployable (one byte).
enum class DeployableConfiguration : std::uint8_t { Cannon = 0, Laser = 1, Missile = 2, Emp = 3 };

inline constexpr std::size_t kDeployableConfigurations = 4;

// One kind's record; each comment gives the offset inside the kind record.
struct DeployableKindTuning {
  std::uint32_t build_cost_milli = 0;         // 0: energy built in until the turret is complete
  std::uint32_t full_health = 0;              // 4: health once fully built
  std::uint32_t charge_capacity_milli = 0;    // 8: weapon store
  std::uint32_t shot_cost_milli = 0;          // 12: store spent per shot
  std::uint32_t shot_cooldown_ticks = 0;      // 16: least time between shots
  std::uint32_t range_metres = 0;             // 20: whole metres, handed on with every shot
  std::int32_t lateral_muzzle_offset_mm = 0;  // 24
  std::int32_t pivot_height_mm = 0;           // 28: above the mount height
  std::int32_t barrel_length_mm = 0;          // 32
  std::uint32_t probe_radius_mm = 0;          // 36: targeting probe
  bool operator==(const DeployableKindTuning&) const = default;
};

// Field order follows the byte layout; each comment gives the offset.
struct DeployableTuning {
  // 0, 40, 80, 120: Cannon, Laser, Missile, Emp.
  std::array<DeployableKindTuning, kDeployableConfigurations> kinds{{
      {12000, 1600, 6000, 2000, 12, 360, 0, 1225, 9625, 800},
      {15000, 1400, 7500, 2500, 18, 300, 0, 1200, 8313, 350},
      {20520, 1500, 23940, 23940, 32, 900, 0, 1288, 6563, 1200},
      {20520, 1500, 23940, 23940, 32, 900, 0, 1150, 7063, 1200},
  }};
  std::uint32_t operator_range_metres = 180;       // 160: operator ship to placement
  std::uint32_t turret_spacing_metres = 96;        // 164: least distance between turrets
  std::uint32_t initial_health = 300;              // 168: health of a turret with nothing built
  std::uint32_t commission_ticks = 30;             // 172: built to operational
  std::uint32_t release_ticks = 90;                // 176: destroyed or retired to a free slot
  std::uint32_t bot_plan_ticks = 300;              // 180: read by the bot world only
  std::uint32_t service_budget_milli = 250;        // 184: per-socket service per tick (with the rules' peak)
  std::uint32_t footprint_half_width_mm = 5625;    // 188
  std::uint32_t footprint_height_mm = 7500;        // 192: also the aim height of a turret target
  std::uint32_t footprint_half_depth_mm = 5625;    // 196
  std::uint32_t mount_height_mm = 11500;           // 200
  std::uint16_t settle_permille = 700;             // 204: build share from which the turret is solid
  std::uint16_t unread_206 = 350;                  // 206: carried, not read
  std::uint8_t personal_capacity = 3;              // 208: slots one operator may hold
  std::uint8_t team_capacity = 18;                 // 209: slots one team may hold
  std::array<std::uint8_t, 2> unused_210{};        // 210: zero

  const DeployableKindTuning& kind(DeployableConfiguration configuration) const {
    return kinds[static_cast<std::size_t>(configuration) % kDeployableConfigurations];
  }
  bool operator==(const DeployableTuning&) const = default;
};

// The one tuning record of the system.
inline constexpr DeployableTuning kDeployableTuning{};

// The 212 little-endian bytes of `tuning`, field by field at the offsets above.
std::array<std::uint8_t, kDeployableTuningBytes> encode_deployable_tuning(const DeployableTuning& tuning);

// Reads a record back; every 212-byte string is a record (unused bytes are
// carried), so decoding cannot fail.
DeployableTuning decode_deployable_tuning(std::span<const std::uint8_t, kDeployableTuningBytes> bytes);

}  // namespace qorv_simulation
