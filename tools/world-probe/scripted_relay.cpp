/*
 * Holds the script's world and answers the presentation's reads from it. Ships sit in a map by
 * slot; placing or dropping one rebuilds the stored world frame at once, while the roster, the
 * in-process world and the owner's authority record are built from the same map on each call.
 * Effects and eliminations wait in queues, and each take removes the oldest.
 */
#include "scripted_relay.h"

#include <cmath>
#include <string>
#include <utility>

#include "veva_varu/numeric.h"

namespace world_probe {

namespace gp = qorv_game_product;

// Replaces the slot's whole ship, so nothing of an earlier command for that slot carries over. The
// rebuild has to follow, because readers get a pointer to the stored frame rather than a fresh
// copy.
void ScriptedRelay::place(const ShipCommand& ship) {
  ships_.insert_or_assign(ship.slot, ship);
  rebuild_frame();
}

void ScriptedRelay::drop(std::uint8_t slot) {
  ships_.erase(slot);
  rebuild_frame();
}

void ScriptedRelay::set_sample(const std::optional<AuthoritySample>& sample) {
  if (sample) sample_ = sample;
}

// Starts from an empty frame so that dropped ships vanish, then adds the rest in ascending slot
// order, as the map keeps them.
void ScriptedRelay::rebuild_frame() {
  frame_ = WorldFrame{};
  for (const auto& [slot, ship] : ships_) {
    qorv_client::presentation::world_interpolation::InterpolatedShipFrame out;
    out.player_slot = slot;
    out.position = ship.position;
    out.rotation = ship.rotation;
    out.velocity = ship.velocity;
    out.hull = ship.hull;
    out.shield = 100.0f;
    out.energy = 100.0f;
    out.present = ship.present ? 1 : 0;
    out.queued = ship.queued ? 1 : 0;
    out.cannon_pitch = ship.pitch;
    if (ship.materialization) {
      out.materialization_frames = 1;
      out.materialization_clock = *ship.materialization;
    }
    out.beam_on = ship.beam;
    out.beam_target_present = ship.beam_target ? 1 : 0;
    // No target reads as slot 0, which is also a real slot; only the present flag above tells the
    // two apart.
    out.beam_target_player_slot = ship.beam_target.value_or(0);
    out.beam_range = ship.beam_range;
    out.beam_dimmed = ship.beam_dimmed ? 1 : 0;
    out.charging = ship.charge ? 1 : 0;
    out.charge_level = ship.charge.value_or(0);
    (void)frame_.push(out);  // slots are 0..23, so the frame never fills
  }
}

gp::world::WorldPresentationState ScriptedRelay::same_process_world(std::uint32_t ticks) const {
  gp::world::WorldPresentationState state;
  for (const auto& [slot, ship] : ships_) {
    gp::world::AuthorityShip& out = state.ships[state.ship_count++];
    out.player_slot = slot;
    out.position = ship.position;
    out.orientation = ship.rotation;
  }
  state.tick_count = ticks;
  return state;
}

void ScriptedRelay::read_match_status(gp::world::MatchStatus& out) const {
  out = gp::world::MatchStatus{};
  out.present = true;
  out.phase = static_cast<std::uint8_t>(phase_);
  out.countdown_ms = countdown_ms_;
  out.arena_name = arena_name_.value_or("");
  for (const auto& [slot, ship] : ships_) {
    out.roster[out.roster_count++] = gp::world::MatchRosterEntry{1, ship.team, slot};
  }
}

// Gives nothing until a sample has been set. With a sample but no owner the frame carries the tick
// and no ship record; an owner whose ship isn't placed gets a record without a position.
std::optional<gp::relay::AuthorityFrame> ScriptedRelay::latest_authority_frame() const {
  if (!sample_) return std::nullopt;
  gp::relay::AuthorityFrame frame;
  frame.tick = sample_->tick;
  if (!owner_) return frame;
  gp::relay::AuthorityShipRecord& record = frame.ships[frame.count++];
  record.player_slot = *owner_;
  record.shield = sample_->shield;
  record.armour = sample_->armour;
  record.flags = sample_->flag;
  record.impact_velocity = {sample_->impact_x, sample_->impact_z};
  // A reported impact is a new collision, numbered by its tick.
  if (sample_->impact_x != 0 || sample_->impact_z != 0) {
    const auto low = static_cast<std::uint32_t>(sample_->tick);
    // Zero is replaced by 1 so that a reported impact has a nonzero number: tick 7 gives 7, tick 0
    // gives 1. Reading the same sample again gives the same number, not a new collision.
    record.collision_flag = low == 0 ? 1 : low;
  }
  if (const auto it = ships_.find(*owner_); it != ships_.end()) {
    for (std::size_t i = 0; i < 3; ++i) {
      // Positions become whole hundredths, so 20.75 turns into 2075.
      record.position[i] = veva_varu::numeric::f32_to_i32_saturating(std::round(it->second.position[i] * 100.0f));
    }
  }
  return frame;
}

bool ScriptedRelay::read_projectile_slot(std::size_t index, gp::world::RelayProjectile& out) const {
  // Checked before the index is narrowed to eight bits, where 256 would otherwise read slot 0.
  if (index > kMaxProjectileSlot) return false;
  const auto it = projectiles_.find(static_cast<std::uint8_t>(index));
  if (it == projectiles_.end()) return false;
  out = it->second;
  return true;
}

namespace {

// Moves the oldest of `queue` into `out`; false when it is empty.
template <typename T>
bool take_oldest(std::deque<T>& queue, T& out) {
  if (queue.empty()) return false;
  out = std::move(queue.front());
  queue.pop_front();
  return true;
}

}  // namespace

bool ScriptedRelay::take_presentation_effect(gp::world::EffectRecord& out) { return take_oldest(effects_, out); }

void ScriptedRelay::queue_elimination(std::uint8_t victim, std::optional<std::uint8_t> attacker) {
  using qorv_protocol::EliminationRelation;
  using Name = qorv_protocol::ProtocolText<64>;
  qorv_protocol::EliminationEvent event{.victim_name = *Name::try_new("pilot-" + std::to_string(victim))};
  // Incremented before use, so the first elimination is number 1.
  event.sequence = ++elimination_sequence_;
  event.victim_id = victim;
  if (attacker) {
    event.attacker_id = *attacker;
    event.attacker_name = *Name::try_new("pilot-" + std::to_string(*attacker));
    event.relation = *attacker == victim ? EliminationRelation::SelfInflicted : EliminationRelation::Enemy;
  }
  eliminations_.push_back(event);
}

bool ScriptedRelay::take_elimination(qorv_protocol::EliminationEvent& out) { return take_oldest(eliminations_, out); }

}  // namespace world_probe
