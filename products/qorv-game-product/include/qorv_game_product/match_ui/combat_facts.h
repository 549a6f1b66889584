#pragma once
// The local ship's combat facts (vitals, weapon and ordnance state) and the
// objective line, read from the match interface's copy of the frame.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "qorv_protocol/replicated_ship.h"

namespace qorv_arena_data {
struct PreparedArenaData;
}
namespace qorv_game_product {
class MatchUi;
}

namespace qorv_game_product::match_ui::combat {

// Weapon flag bits of a ship record's mechanical word.
inline constexpr std::uint32_t kBeamSelectedBit = 1u << 17;
inline constexpr std::uint32_t kFiringBit = 1u << 18;
inline constexpr std::uint32_t kBeamStarvedBit = 1u << 19;

// Weapon statuses.
inline constexpr std::uint8_t kBeamStarved = 0;
inline constexpr std::uint8_t kBurstLimit = 1;
inline constexpr std::uint8_t kBeamFiring = 2;
inline constexpr std::uint8_t kLowEnergy = 3;
inline constexpr std::uint8_t kBeamReady = 4;
inline constexpr std::uint8_t kChargeCapped = 5;
inline constexpr std::uint8_t kCharging = 6;
inline constexpr std::uint8_t kCannonReady = 7;

// How the ship record carries the facts: weapon flags = `mechanical_state`;
// charging = `pc_value` present, its charge = `*pc_value`; charge capped =
// `ps_flag`; burst used = `beam_value`; position = `motion.position` x and
// z (hundredths); counters k, d, f, p.
struct CombatFacts {
  qorv_protocol::ReplicatedShip ship;
  bool committed = false;
  std::uint8_t committed_cell = 0;
  std::uint16_t energy = 0;
  std::array<std::uint16_t, 4> cells{};  // cells 1..3 permille, then the launch-recovery count
  std::uint16_t held_energy = 0;
  bool emp_warhead = false;
  std::uint8_t charge_source = 0;
  std::uint16_t weapon_meter = 0;
  std::uint8_t weapon_status = kCannonReady;
  bool beam_mode = false;
  bool weapon_lit = false;
  bool weapon_warning = false;
  std::uint16_t free_energy = 0;
};

std::optional<CombatFacts> combat_facts(const MatchUi& ui);

// The objective headline (or, `compact`, the two-line short label) for the
// ship at x, z (hundredths of a unit).
std::optional<std::string> objective_copy_with_style(const MatchUi& ui, const qorv_arena_data::PreparedArenaData& arena,
                                                     std::int32_t x, std::int32_t z, bool compact);

}  // namespace qorv_game_product::match_ui::combat
