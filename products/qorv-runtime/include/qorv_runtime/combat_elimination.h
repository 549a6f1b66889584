#pragma once
// One recorded elimination: what destroyed which ship, how the two stood,
// where and how fast the ship was hit, and the deterministic seed from which
// its destruction debris is thrown. The authority records it; the elimination
// journal, replication and the clients read it and expand the impact again.
#include <array>
#include <cstdint>
#include <optional>

namespace qorv_runtime {

// What destroyed a ship; the value is its wire number.
enum class CombatWeapon : std::uint8_t {
  Plasma = 0,
  KineticRocket = 1,
  EmpRocket = 2,
  ShieldBeam = 3,
  Ramming = 4,
  Explosion = 5,
};
inline constexpr std::size_t kCombatWeaponCount = 6;

// How the attacker stood to the victim; the value is its wire number.
enum class CombatEliminationRelation : std::uint8_t {
  Unattributed = 0,   // no attacker
  Enemy = 1,          // an attacker of the other team
  Team = 2,           // another player of the victim's team
  SelfInflicted = 3,  // the attacker is the victim
};

// Where and how fast a ship was hit, in integers.
struct CombatDestructionImpact {
  std::array<std::int32_t, 3> position_centimetres{};  // world units x 100
  std::array<std::int16_t, 3> direction_milliper{};    // unit direction in thousandths, each -1000..=1000
  std::uint32_t speed_centimetres_per_second = 0;      // 1..=2,147,483,647

  // The impact of a hit at `position` (world units) by a motion of
  // `velocity` (world units per second): none when a component is not
  // finite, the speed is at most 0.001 or it rounds to 0 cm/s. Single
  // precision; halves round away from zero; conversions saturate.
  static std::optional<CombatDestructionImpact> from_motion(const std::array<float, 3>& position,
                                                            const std::array<float, 3>& velocity);

  friend bool operator==(const CombatDestructionImpact&, const CombatDestructionImpact&) = default;
};

struct CombatEliminationEvent {
  std::uint64_t event_sequence = 0;  // 1, 2, ... in the order of recording
  std::uint64_t server_tick = 0;     // as the recorder passed it (the match tick)
  std::uint32_t destruction_seed = 1;  // never 0
  std::optional<CombatDestructionImpact> destruction_impact;
  CombatEliminationRelation relation = CombatEliminationRelation::Unattributed;
  CombatWeapon weapon = CombatWeapon::Plasma;
  std::optional<std::uint8_t> attacker_player_id;  // absent exactly for Unattributed
  std::uint8_t victim_player_id = 0;

  friend bool operator==(const CombatEliminationEvent&, const CombatEliminationEvent&) = default;
};

// The destruction seed of an elimination: a 32-bit hash of the victim, the
// tick, the elimination's sequence and the weapon, and of the impact when
// there is one. Never 0 (a hash of 0 becomes 1). A sequence or tick of 2^32
// or more counts as 0.
std::uint32_t combat_destruction_seed(std::uint64_t sequence, std::uint64_t server_tick, std::uint8_t victim_player_id,
                                      CombatWeapon weapon, const std::optional<CombatDestructionImpact>& impact);

}  // namespace qorv_runtime
