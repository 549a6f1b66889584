// The local ship's combat facts and the objective line.
#include "qorv_game_product/match_ui/combat_facts.h"

#include <algorithm>
#include <stdexcept>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_game_product/arena/module_scene.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_game_product/power_field.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::match_ui::combat {
namespace {

// Free energy below these is low: the beam needs more headroom than the cannon.
constexpr std::uint16_t kBeamLowEnergy = 25;
// The comparison is strict, so 10 is enough for the cannon and 9 is low. publish_energy_line in
// hud.cpp writes the same 25 and 10 as literals, so a change here must be made there too.
constexpr std::uint16_t kCannonLowEnergy = 10;
// The beam's burst is spent at this much use.
constexpr std::uint16_t kBurstSpent = 1000;
// Inside 90 units of a disabled hangar's root the capture starts by itself.
constexpr float kCaptureReachSquared = 8100.0f;

// Shifts the field down to bit 0 and masks off the rest: first 30 and count 10 shift by 30 and
// mask with 1023. count must be at most 16 for the cast to keep the whole field; the callers use
// 2, 6 and 10.
std::uint16_t bits(std::uint64_t word, unsigned first, unsigned count) {
  return static_cast<std::uint16_t>((word >> first) & ((std::uint64_t{1} << count) - 1));
}

// The ordnance part of the facts from the ship's packed word: cells 1..3 in
// bits 0-29 (ten bits each), held energy in 30-39, the committed cell plus
// one in 40-41, the launch-recovery count in 42-47, the charge source in 48-49.
void decode_ordnance(const qorv_protocol::ReplicatedShip& ship, bool emp_selected, CombatFacts& facts) {
  // A negative packed word is read as 0, which means empty cells, nothing held and nothing
  // committed.
  const auto word = static_cast<std::uint64_t>(std::max<std::int64_t>(ship.ordnance_state, 0));
  // The fourth entry is the launch-recovery count, not a charge. Code that walks the cells must
  // stop after three.
  facts.cells = {bits(word, 0, 10), bits(word, 10, 10), bits(word, 20, 10), bits(word, 42, 6)};
  facts.held_energy = bits(word, 30, 10);
  const std::uint16_t committed = bits(word, 40, 2);
  facts.committed = committed != 0;
  // The field holds the cell plus one so that 0 can mean none: 3 becomes cell 2, counted from 0.
  // Without a commitment the cell is set to 0 and has no meaning.
  facts.committed_cell = static_cast<std::uint8_t>(committed != 0 ? committed - 1 : 0);
  facts.charge_source = static_cast<std::uint8_t>(bits(word, 48, 2));
  facts.energy = ship.energy;
  facts.emp_warhead = emp_selected;
}

// Sets the same fields as decode_ordnance, so later steps need not know which source was used. A
// field added to one must be added to the other.
void take_ordnance_view(const OrdnanceView& view, CombatFacts& facts) {
  facts.committed = view.committed_cell.has_value();
  facts.committed_cell = view.committed_cell.value_or(0);
  facts.energy = view.energy;
  facts.held_energy = view.held_energy;
  facts.cells = view.cells;
  facts.charge_source = view.charge_source;
  facts.emp_warhead = view.emp_warhead;
}

// Reads facts.ship and facts.free_energy, so both must be set before the call. The statuses are
// ranked: for the beam starved, burst limit, firing, then low or ready; for the cannon capped,
// charging, then low or ready.
void weapon_state(CombatFacts& facts) {
  const auto& ship = facts.ship;
  const std::uint32_t flags = ship.mechanical_state;
  const bool firing = (flags & kFiringBit) != 0;
  const bool charging = ship.pc_value.has_value();
  facts.beam_mode = (flags & kBeamSelectedBit) != 0;
  const bool low = facts.free_energy < (facts.beam_mode ? kBeamLowEnergy : kCannonLowEnergy);
  facts.weapon_lit = firing || charging;
  if (facts.beam_mode) {
    // The meter shows what is left of the burst: a use of 250 leaves 750. The min keeps a use
    // above 1000 from going below zero and wrapping in the cast.
    facts.weapon_meter = static_cast<std::uint16_t>(kBurstSpent - std::min(ship.beam_value, kBurstSpent));
    facts.weapon_warning = low;
    if ((flags & kBeamStarvedBit) != 0) {
      facts.weapon_status = kBeamStarved;
      facts.weapon_warning = true;
    } else if (ship.beam_value >= kBurstSpent) {
      facts.weapon_status = kBurstLimit;
      facts.weapon_warning = true;
    } else if (firing) {
      facts.weapon_status = kBeamFiring;
    } else {
      facts.weapon_status = low ? kLowEnergy : kBeamReady;
    }
    return;
  }
  if (charging || ship.ps_flag) {
    // ps_flag wins over a running charge, so a capped charge asks for release even while pc_value
    // is set.
    facts.weapon_status = ship.ps_flag ? kChargeCapped : kCharging;
  } else {
    facts.weapon_status = low ? kLowEnergy : kCannonReady;
  }
  facts.weapon_meter = charging ? *ship.pc_value : 0;
  facts.weapon_warning = low || ship.ps_flag;
}

// "{first}\n{second}" when compact, else the headline.
std::string styled(bool compact, std::string_view headline, std::string_view first, std::string_view second) {
  if (!compact) return std::string(headline);
  std::string out(first);
  out += '\n';
  out += second;
  return out;
}

// The designated structure's order, when the team has a live one.
std::optional<std::string> designation_copy(const MatchUi& ui, const qorv_protocol::StrategicState& strategic,
                                            std::span<const qorv_protocol::StrategicSocketState> lanes,
                                            std::uint8_t team, bool compact) {
  // team - 1 is used as an index below, so any value other than the two teams must leave here.
  if (team != kCrown && team != kRoots) return std::nullopt;
  const auto& target = strategic.designations()[team - 1].target_socket;
  if (!target || *target >= lanes.size()) return std::nullopt;
  const auto& lane = lanes[*target];
  // An order on an empty or destroyed structure counts as no order, which lets the caller go on to
  // the hangar line.
  if (lane.structure == 0 || lane.health == 0) return std::nullopt;
  const std::string name = lane.structure == 2 ? "POWER CORE" : "RELAY";
  if (compact) return "TEAM ORDER\nDESTROY " + name;
  return "TEAM ORDER // DESTROY DESIGNATED " + name + " // STRIKE WING ASSIGNED // " +
         ui.clear_designation_prompt.label() + " CLEAR";
}

// The copy of the enemy hangar's state; none without an enemy hangar.
std::optional<std::string> hangar_copy(const qorv_arena_data::PreparedArenaData& arena,
                                       const qorv_protocol::StrategicState& strategic, std::uint8_t team,
                                       std::int32_t x, std::int32_t z, bool compact) {
  const auto& hangars = strategic.hangars();
  std::optional<std::uint32_t> slot;
  for (std::uint32_t i = 0; i < hangars.size(); ++i) {
    const auto owner = static_cast<std::uint8_t>(hangars[i].owner);
    // Takes the first hangar owned by another team; owner 0 is passed over, and later enemy
    // hangars are not looked at.
    if (owner != 0 && owner != team) {
      slot = i;
      break;
    }
  }
  if (!slot) return std::nullopt;
  // The slot indexes the replicated hangars, while the arena lists its own by team slot and index.
  // hangar_lane translates so that the two can be matched.
  const auto found = std::find_if(arena.hangars.begin(), arena.hangars.end(), [&](const auto& hangar) {
    return arena_presentation::module_scene::hangar_lane(hangar.team_slot, hangar.index) == *slot;
  });
  if (found == arena.hangars.end()) return std::nullopt;
  const std::uint32_t root = found->root_socket_index;
  const auto& status = hangars[*slot];
  switch (arena_presentation::module_scene::hangar_defence(arena, *slot, root, &strategic)) {
    case 0:
      return styled(compact, "OBJECTIVE // CUT ENEMY POWER BRANCHES // BASE FORTIFIED", "CUT ENEMY", "POWER BRANCHES");
    case 1:
      return styled(compact, "OBJECTIVE // BREAK THE LAST DEFENCE BRANCH // BASE VULNERABLE", "BREAK LAST",
                    "POWER BRANCH");
    default: break;
  }
  // The order of the next tests matters: core health comes first, then a capture by the viewer's
  // team, then the distance. The lines about entering or holding therefore appear only once the
  // core has no health left.
  if (status.health != 0) {
    const std::string health = std::to_string(status.health);
    return styled(compact, "TOWERS SECURED // DESTROY EXPOSED HANGAR CORE // CORE " + health, "DESTROY CORE",
                  "HEALTH " + health);
  }
  if (static_cast<std::uint8_t>(status.capturing_team) == team) {
    // Permille to whole percent, truncated: 457 shows as 45%.
    const std::string percent = std::to_string(status.capture_permille / 10);
    return styled(compact, "CAPTURING ENEMY HANGAR // HOLD POSITION // " + percent + "%", "HOLD POSITION",
                  "CAPTURING " + percent + "%");
  }
  if (root >= arena.sockets.size()) return std::nullopt;
  const auto& socket = arena.sockets[root];
  // The ship's position counts in hundredths of the socket's unit. The integer division drops the
  // remainder, so 12345 becomes 123.
  const float dx = veva_varu::numeric::i128_to_f32(x / 100) - veva_varu::numeric::i128_to_f32(socket.world_x);
  const float dz = veva_varu::numeric::i128_to_f32(z / 100) - veva_varu::numeric::i128_to_f32(socket.world_z);
  // Compares squares, so no root is needed. Offsets of 54 and 72 give 2916 + 5184 = 8100, which is
  // still inside.
  if (dx * dx + dz * dz <= kCaptureReachSquared) {
    return styled(compact, "HANGAR DISABLED // CAPTURE STARTS AUTOMATICALLY // HOLD POSITION TO WIN", "HOLD POSITION",
                  "TO CAPTURE");
  }
  return styled(compact, "OBJECTIVE // ENTER THE DISABLED ENEMY HANGAR // CAPTURE STARTS AUTOMATICALLY", "ENTER ENEMY",
                "HANGAR TO WIN");
}

}  // namespace

// Returns nothing without a viewer, a world frame or the viewer's ship in that frame. The steps
// depend on each other: the ordnance part supplies total and held energy, free energy follows from
// those, and weapon_state needs the free energy.
std::optional<CombatFacts> combat_facts(const MatchUi& ui) {
  if (!ui.viewer_player_id || !ui.world_frame) return std::nullopt;
  const auto& frame = *ui.world_frame;
  // An overfull frame breaks a precondition, so it throws rather than giving the empty result that
  // stands for having no ship.
  if (frame.count > WorldShips::kMaxShips) throw std::logic_error("world frame holds more than 24 ships");
  const auto ships = frame.view();
  const auto local = std::find_if(ships.begin(), ships.end(),
                                  [&](const auto& ship) { return ship.player_id == *ui.viewer_player_id; });
  if (local == ships.end()) return std::nullopt;

  CombatFacts facts;
  facts.ship = *local;
  if (ui.ordnance_view) {
    take_ordnance_view(*ui.ordnance_view, facts);
  } else {
    decode_ordnance(*local, ui.emp_warhead_selected, facts);
  }
  // Clamped because the subtraction would wrap in 16 bits: 300 with 400 held gives 0, not 65436.
  facts.free_energy = facts.energy > facts.held_energy ? static_cast<std::uint16_t>(facts.energy - facts.held_energy) : 0;
  weapon_state(facts);
  return facts;
}

// A live team order outranks the hangar line; x and z matter to the latter alone. No strategic
// state or no viewer team gives no objective.
std::optional<std::string> objective_copy_with_style(const MatchUi& ui, const qorv_arena_data::PreparedArenaData& arena,
                                                     const std::int32_t x, const std::int32_t z, const bool compact) {
  if (!ui.strategic_state) return std::nullopt;
  const auto team = ui.viewer_team();
  if (!team) return std::nullopt;
  const auto& strategic = *ui.strategic_state;
  const auto lanes = power_field::socket_lanes(strategic);
  if (auto order = designation_copy(ui, strategic, lanes, *team, compact)) return order;
  return hangar_copy(arena, strategic, *team, x, z, compact);
}

}  // namespace qorv_game_product::match_ui::combat
