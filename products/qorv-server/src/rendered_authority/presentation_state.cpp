// The presentation copy of the authoritative world: the ships from the
// runtime's replication snapshot, the live debris bodies from the physical
// world's pools, and the authority's accessors over them. Nothing here
// allocates unless it fails.
#include "qorv_server/rendered_authority/presentation_state.h"

#include <algorithm>

#include "qorv_runtime/physical_ship_world/hero_debris.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/replication_snapshot.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"

namespace qorv_server::rendered_authority {

namespace {

using Kind = RenderedServerAuthorityErrorKind;
using Error = RenderedServerAuthorityError;
namespace ship_debris = qorv_runtime::physical_ship_debris;

// Every state starts from this one.
constexpr WorldPresentationState kDefaultState{};

// The scalar part w comes first in Rotation, so the order of the braces matters.
Rotation rotation_of(const qorv_host_api::PhysicsOrientation& o) { return {o.w, o.x, o.y, o.z}; }
Vector3 vector_of(const qorv_host_api::PhysicsVector3& v) { return {v.x, v.y, v.z}; }

// The next free entry of a table whose count is `count`, or EventCapacity.
template <typename Entry, std::size_t N>
std::expected<Entry*, Error> take(std::array<Entry, N>& table, std::uint8_t& count) {
  // Tested before the increment, so the count cannot pass N and a refused call leaves the table
  // unchanged. The count is a byte, so N must stay at 255 or below for the test to work. The entry
  // is handed out as it stands; the caller fills it.
  if (count >= N) return std::unexpected(Error::of(Kind::EventCapacity));
  return &table[count++];
}

// A wreck slot of the ship debris: in use and held by `player_slot`.
struct WreckOwner {
  std::uint16_t lifetime = 0;
  std::uint8_t player_slot = 0;
};

// Resolves a debris body to the wreck slot it names, and gives nothing when the index is out of
// range, the slot is free, or another player holds it. The last case drops bodies whose slot has
// passed to a different ship.
std::optional<WreckOwner> wreck_owner(const ship_debris::PhysicalShipHeroDebris& ships, std::uint8_t owner_index,
                                      std::uint8_t player_slot) {
  if (owner_index >= ship_debris::kWreckSlots) return std::nullopt;
  const std::uint32_t word = ships.wreck_slots[owner_index];
  if (!ship_debris::wreck_slot_in_use(word)) return std::nullopt;
  // The player slot sits in bits 16 to 23 of the word; the cast to a byte cuts off whatever lies
  // above. A word of 0x00050000 yields slot 5.
  const auto slot = static_cast<std::uint8_t>(word >> 16);
  if (slot != player_slot) return std::nullopt;
  return WreckOwner{ship_debris::wreck_slot_lifetime(word), slot};
}

// Copies the tower bodies in use into the state, taking the remaining time from the destruction
// each belongs to. A full table is an error here, unlike in fill_deployables.
std::expected<void, Error> fill_towers(const qorv_runtime::physical_tower_debris::PhysicalTowerHeroDebris& towers,
                                       WorldPresentationState& state) {
  for (const auto& body : towers.bodies) {
    if (body.in_use != 1) continue;
    // A body belongs to a live destruction record only if product, socket and group agree. Without
    // such a record the body is skipped, as there would be no remaining time to report.
    const auto record = std::ranges::find_if(towers.destructions, [&](const auto& d) {
      return d.tag == 1 && d.product_index == body.product_index && d.socket == body.socket && d.group == body.group;
    });
    if (record == towers.destructions.end()) continue;
    auto entry = take(state.tower_debris, state.tower_debris_count);
    if (!entry) return std::unexpected(entry.error());
    auto& e = **entry;
    e.rotation = rotation_of(body.transform.orientation);
    e.identity = {body.body_id, body.socket, body.component_index};
    e.position = vector_of(body.transform.position);
    e.linear_velocity = vector_of(body.transform.linear_velocity);
    e.angular_velocity = vector_of(body.angular_velocity);
    // The time belongs to the destruction, so bodies that share a record show the same value.
    e.destruction_value = record->remaining_ticks;
  }
  return {};
}

// Follows the same pairing of body and destruction record as the towers, by deployable and group,
// but cannot fail: bodies that no longer fit are left out.
void fill_deployables(const qorv_runtime::physical_deployable_debris::PhysicalDeployableHeroDebris& deployables,
                      WorldPresentationState& state) {
  for (const auto& body : deployables.bodies) {
    // Tested before the table is indexed below. Reaching the limit ends the copy quietly, so the
    // pool's order decides which bodies are shown.
    if (state.deployable_debris_count >= state.deployable_debris.size()) return;
    if (body.in_use != 1) continue;
    const auto record = std::ranges::find_if(deployables.destructions, [&](const auto& d) {
      return d.tag == 1 && d.deployable_id == body.deployable_id && d.group == body.group;
    });
    if (record == deployables.destructions.end()) continue;
    auto& e = state.deployable_debris[state.deployable_debris_count++];
    e.rotation = rotation_of(body.transform.orientation);
    e.deployable = body.deployable_id;
    e.body = body.body_id;
    e.body_bytes = {body.team, body.piece};
    e.position = vector_of(body.transform.position);
    e.linear_velocity = vector_of(body.transform.linear_velocity);
    e.angular_velocity = vector_of(body.angular_velocity);
    e.destruction_value = record->remaining_ticks;
  }
}

// Fills two tables from the ship debris: loose components first, then wrecks. Both go through
// wreck_owner, so a body without a matching slot holder is skipped, while a full table fails the
// whole call.
std::expected<void, Error> fill_ships(const ship_debris::PhysicalShipHeroDebris& ships, WorldPresentationState& state) {
  for (const auto& body : ships.components) {
    if (!body.active) continue;
    // For a component the group is the index of the wreck slot; the wrecks below carry that index
    // as wreck_slot.
    const auto owner = wreck_owner(ships, body.group, body.ship_slot);
    if (!owner) continue;
    auto entry = take(state.hero_debris, state.hero_debris_count);
    if (!entry) return std::unexpected(entry.error());
    auto& e = **entry;
    e.rotation = rotation_of(body.transform.orientation);
    e.body = body.body_id;
    e.body_byte = body.component_index;
    e.position = vector_of(body.transform.position);
    e.linear_velocity = vector_of(body.transform.linear_velocity);
    e.angular_velocity = vector_of(body.angular_velocity);
    // Lifetime and player slot come from the same slot word, so the pair describes one holder.
    e.owner_identity = owner->lifetime;
    e.owner_slot = owner->player_slot;
  }
  for (const auto& body : ships.wrecks) {
    if (!body.active) continue;
    const auto owner = wreck_owner(ships, body.wreck_slot, body.ship_slot);
    if (!owner) continue;
    auto entry = take(state.wrecks, state.wreck_count);
    if (!entry) return std::unexpected(entry.error());
    auto& e = **entry;
    e.rotation = rotation_of(body.transform.orientation);
    e.body = body.body_id;
    e.position = vector_of(body.transform.position);
    e.linear_velocity = vector_of(body.transform.linear_velocity);
    e.angular_velocity = vector_of(body.angular_velocity);
    e.owner_identity = owner->lifetime;
    e.owner_slot = owner->player_slot;
  }
  return {};
}

}  // namespace

// Share of the capacity that lies above the reserved floor. Energy 700 with a floor of 200 and a
// capacity of 1000 gives 500 * 100 / 1000 = 50 percent.
float available_energy_percent(std::uint32_t energy, std::uint32_t reserved_floor, std::uint32_t capacity) {
  // The subtraction is unsigned, so energy at or below the floor has to become 0 here or it would
  // wrap to a huge value.
  const std::uint32_t available = energy > reserved_floor ? energy - reserved_floor : 0;
  // With no capacity the divisor is 1: energy of 5 above the floor works out as 500 and is clamped
  // to 100, while none above it stays 0.
  const float divisor = capacity == 0 ? 1.0f : static_cast<float>(capacity);
  const float percent = static_cast<float>(available) * 100.0f / divisor;
  return std::clamp(percent, 0.0f, 100.0f);
}

// Overwrites the first ship_count entries and leaves the later ones alone, so the caller should
// pass a freshly reset state. The debris tables are not touched.
void fill_ship_presentation(const qorv_runtime::RuntimeReplicationSnapshot& snapshot,
                            const qorv_runtime::AuthoritativePlayerControlWorld& controls,
                            WorldPresentationState& state) {
  // Ships beyond the state's table are dropped without an error. The same limited count is stored
  // at the end, so it covers just the entries written here.
  const std::size_t count = std::min<std::size_t>(snapshot.ship_count, state.ships.size());
  for (std::size_t k = 0; k < count; ++k) {
    const auto& from = snapshot.ships[k];
    const auto& physical = from.physical;
    const auto& pose = physical.transform;
    auto& e = state.ships[k];
    e.last_input_sequence = from.last_input_tick;
    e.rotation = rotation_of(pose.orientation);
    e.physical_status = physical.materialization_elapsed_ticks;
    e.physical_flags = {static_cast<std::uint8_t>(physical.materialization_queued),
                        static_cast<std::uint8_t>(physical.flight.boost_active)};
    e.beam_length = from.beam.length;
    e.beam_status = from.beam.ramp_permille;
    e.beam_bytes = {static_cast<std::uint8_t>((from.beam.flags & qorv_runtime::kBeamEmitting) != 0),
                    from.beam.contact_player_id, static_cast<std::uint8_t>(from.beam.has_contact),
                    static_cast<std::uint8_t>((from.beam.flags & qorv_runtime::kBeamLocked) != 0)};
    e.plasma_status = from.plasma.transition.charge_permille;
    // Empty means that plasma is not the primary weapon, which differs from a plasma ship that is
    // not charging (false). Clearing it first keeps an older value from surviving in a reused
    // entry.
    e.plasma_flag = std::nullopt;
    if (from.primary_weapon == qorv_simulation::PrimaryWeaponMode::Plasma) e.plasma_flag = from.plasma.charge.charging;
    e.position = vector_of(pose.position);
    e.velocity = vector_of(pose.linear_velocity);
    e.shield = physical.shield;
    e.armor = physical.armor;
    e.available_energy = available_energy_percent(from.fleet.energy, from.fleet.reserved_energy, from.energy_capacity);
    e.cannon_pitch = from.plasma.cannon_pitch_radians;
    e.constant_flag = 1;
    e.physical = static_cast<std::uint8_t>(physical.active);
    bool remote = false;
    // The index is checked before the control slot is read. A ship outside the roster, or one with
    // an empty control slot, is reported as not remotely controlled.
    if (from.player_index < qorv_runtime::kRosterSlots) {
      const auto& slot = controls.slot(from.player_index);
      remote = slot && slot->authority == qorv_runtime::PlayerControlAuthority::Remote;
    }
    e.player_control = static_cast<std::uint8_t>(remote);
    e.player_slot = from.player_index;
  }
  state.ship_count = static_cast<std::uint8_t>(count);
}

// Adds to the state's debris counts, so they must start at zero. The first error stops the work
// and leaves the tables partly filled; resetting them is up to the caller.
std::expected<void, Error> fill_debris_presentation(const qorv_runtime::physical_ship_world::HeroDebrisPools& debris,
                                                    WorldPresentationState& state) {
  if (auto towers = fill_towers(debris.tower, state); !towers) return towers;
  fill_deployables(debris.deployable, state);
  return fill_ships(debris.ship, state);
}

// --- The authority's accessors ---

std::expected<void, Error> RenderedServerAuthority::fill_world_presentation_state(WorldPresentationState& state) const {
  const auto& runtime = *runtime_.runtime;
  // The reset comes before any work: the debris counts are only ever increased below and ship
  // entries past the count are not rewritten, so a reused state would otherwise keep old bodies.
  // It also means that a failed snapshot leaves the default state behind.
  state = kDefaultState;
  const auto snapshot = runtime.capture_replication_snapshot();
  if (!snapshot) return std::unexpected(Error::of(Kind::RuntimeSnapshot, qorv_runtime::message(snapshot.error())));
  // A captured snapshot always has its control world.
  fill_ship_presentation(*snapshot, *runtime.player_control(), state);
  // A runtime without a physical world is no error; the ships are still presented and the debris
  // tables stay empty.
  if (const auto* world = runtime.physical_world(); world != nullptr) {
    if (auto debris = fill_debris_presentation(world->debris, state); !debris) {
      // By now the ships and perhaps some debris are filled in. Resetting again means the caller
      // gets either the whole state or the default one.
      state = kDefaultState;
      return debris;
    }
  }
  state.ticks_advanced = runtime.last_update_report().ticks_run;
  return {};
}

// Returns the state by value; callers that keep one of their own can refill it through
// fill_world_presentation_state instead.
std::expected<WorldPresentationState, Error> RenderedServerAuthority::world_presentation_state() const {
  WorldPresentationState state;
  if (auto filled = fill_world_presentation_state(state); !filled) return std::unexpected(filled.error());
  return state;
}

// Finds the local player's ship by its player slot, since entries follow the snapshot's order and
// not the slots. It builds the whole world state to do so, which means a snapshot or debris error
// also fails this call. Having no local seat and having a seat without a ship are separate errors.
std::expected<ShipPresentationEntry, Error> RenderedServerAuthority::owner_presentation_state() const {
  const auto slot = local_player_slot();
  if (!slot) return std::unexpected(Error::of(Kind::Trusted));
  auto state = world_presentation_state();
  if (!state) return std::unexpected(state.error());
  for (std::size_t k = 0; k < state->ship_count; ++k) {
    if (state->ships[k].player_slot == *slot) return state->ships[k];
  }
  return std::unexpected(Error::of(Kind::MissingShip));
}

// Empty when there is no lane or when the lane has no local peer; owner_presentation_state turns
// that into an error.
std::optional<std::uint8_t> RenderedServerAuthority::local_player_slot() const {
  if (!lane_ || !lane_->local_peer) return std::nullopt;
  return lane_->local_peer->seat;
}

}  // namespace qorv_server::rendered_authority
