/*
 * Converts decoded world and strategic states into fixed-size records that the relay can keep and
 * search. Ships, deployables and pilots are copied in the order they arrive until their arrays are
 * full, and the rest are left out. Negative ticks and ordnance states become zero, since the
 * records hold them unsigned. Lookups go by player slot, which for strategic pilots is parsed from
 * the actor name.
 */
#include "qorv_game_product/relay/relay_world.h"

#include <charconv>

#include "qorv_protocol/strategic_state.h"
#include "qorv_protocol/world_frame.h"

namespace qorv_game_product::relay {

namespace {

AuthorityShipRecord record_of(const qorv_protocol::ReplicatedShip& ship) {
  AuthorityShipRecord r;
  // A negative acknowledgement is left unset, while zero is kept as a value.
  if (ship.owner_acknowledgement && *ship.owner_acknowledgement >= 0) {
    r.owner_acknowledgement = static_cast<std::uint64_t>(*ship.owner_acknowledgement);
  }
  r.collision_flag = ship.impact.sequence;
  r.impact_velocity = {ship.impact.first, ship.impact.second};
  r.status = ship.ordnance_state < 0 ? 0 : static_cast<std::uint64_t>(ship.ordnance_state);
  r.position = ship.motion.position;
  r.shield = ship.shield;
  r.armour = ship.armour;
  r.counter = ship.counters[1];
  r.value = ship.energy;
  // Only bit 0 is used here; music_situation_input tests it before it reads the armour.
  r.flags = ship.v_flag ? 1 : 0;
  r.player_slot = ship.player_id;
  return r;
}

DeployableSlot slot_of(const qorv_protocol::StrategicDeployable& d) {
  DeployableSlot s;
  s.id = d.id;
  s.position = d.position;
  s.yaw = d.yaw;
  s.aim_yaw = d.aim_yaw;
  s.aim_pitch = d.aim_pitch;
  s.kind = d.configuration;
  s.lifecycle = d.lifecycle;
  s.team = static_cast<std::uint8_t>(d.team);
  return s;
}

}  // namespace

const AuthorityShipRecord* AuthorityFrame::find(std::uint8_t slot) const {
  for (const auto& r : records()) {
    if (r.player_slot == slot) return &r;
  }
  return nullptr;
}

AuthorityFrame authority_frame_of(const qorv_protocol::WorldFrame& frame) {
  AuthorityFrame out;
  out.tick = frame.tick() < 0 ? 0 : static_cast<std::uint64_t>(frame.tick());
  for (const auto& ship : frame.ships()) {
    // Ships past the capacity are dropped, so find returns null for them.
    if (out.count == AuthorityFrame::kMaxShips) break;
    out.ships[out.count++] = record_of(ship);
  }
  return out;
}

// Reads the slot from a name such as "player-7". The whole rest of the name must be a number that
// fits eight bits: "player-255" gives 255, while "player-256", "player-7x" and "player-" give
// nothing.
std::optional<std::uint8_t> pilot_slot(std::string_view name) {
  constexpr std::string_view kPrefix = "player-";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  std::string_view digits = name.substr(kPrefix.size());
  // std::from_chars does not accept a plus sign, so one is removed first: "player-+7" gives 7, but
  // "player-++7" still fails.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint8_t slot = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), slot);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return slot;
}

const StrategicPilot* StrategicPresentation::pilot_of(std::uint8_t slot) const {
  for (const auto& pilot : pilot_list()) {
    // A name that does not parse gives an empty optional, which never equals a slot, so such
    // pilots are passed over.
    if (pilot_slot(pilot.name.as_str()) == slot) return &pilot;
  }
  return nullptr;
}

StrategicPresentation strategic_presentation_of(const qorv_protocol::StrategicState& state) {
  StrategicPresentation out;
  std::size_t slot = 0;
  for (const auto& deployable : state.deployables()) {
    // Slots past the last deployable keep their default values.
    if (slot == StrategicPresentation::kDeployableSlots) break;
    out.deployables[slot++] = slot_of(deployable);
  }
  for (const auto& ship : state.ships()) {
    if (out.pilot_count == StrategicPresentation::kMaxPilots) break;
    StrategicPilot& pilot = out.pilots[out.pilot_count++];
    pilot.name = ship.actor;
    // An absent, zero or negative record leaves the flare inactive with its default id.
    if (ship.flare_on_record && *ship.flare_on_record > 0) {
      pilot.flare_active = true;
      pilot.flare_id = static_cast<std::uint64_t>(*ship.flare_on_record);
    }
    pilot.marker = ship.launch_payload;
  }
  return out;
}

}  // namespace qorv_game_product::relay
