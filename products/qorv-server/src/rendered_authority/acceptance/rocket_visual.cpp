// Rocket visual, authority side: the formation staged around the local ship, the bots held, and the two
// diagnostics refreshed every update.
#include "qorv_server/rendered_authority/acceptance/rocket_visual.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/physical_world_errors.h"
#include "qorv_runtime/player_control_world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/weapon_worlds/decoy_flare_world.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_simulation/power_grid_match.h"
#include "ship_flies.h"

namespace qorv_server::rocket_visual_acceptance {

// Works out positions only and moves nothing. The last enemy in the list becomes the primary
// target and the first the near enemy, so the caller's order decides the roles. Enemies are turned
// to face back along z, while the owner and the allies are not. The slots must be distinct and
// valid indices, since they index the evidence array.
std::optional<Formation> plan_formation(const Position& origin, std::uint8_t owner, std::span<const std::uint8_t> enemies,
                                        std::span<const std::uint8_t> allies) {
  // Two enemies are needed so that the primary target and the near enemy are different ships. The
  // total, counting the owner, must fit the fixed arrays filled below: 5 enemies and 4 allies make
  // 10.
  if (enemies.size() < 2 || allies.empty() || 1 + enemies.size() + allies.size() > kSlots) return std::nullopt;
  Formation formation;
  // Every ship is placed at this one height, so distances in the formation depend on x and z
  // alone.
  const float height = origin.y + kLift;
  formation.owner = {origin.x, height, origin.z};
  formation.primary_target = enemies.back();
  formation.near_enemy = enemies.front();
  formation.first_ally = allies.front();
  formation.enemy_count = static_cast<std::uint8_t>(enemies.size());
  auto place = [&](std::uint8_t slot, Position position, bool turned) {
    formation.placements[formation.placement_count++] = {position, slot, turned};
  };
  place(owner, formation.owner, false);
  // Used to spread the remaining enemies sideways. With 5 enemies half is 2, and the three that
  // are neither primary nor near get the factors -2, -1 and 0.
  const int half = static_cast<int>(enemies.size()) / 2;
  int rest = 0;
  for (const std::uint8_t slot : enemies) {
    Position at{origin.x, height, origin.z};
    if (slot == formation.primary_target) {
      at.z += kPrimaryAhead;
    } else if (slot == formation.near_enemy) {
      at.z += kNearBehind;
    } else {
      at.x += kRestSpacing * static_cast<float>(rest - half);
      // Each further enemy also stands one step deeper, so the remaining ones form a slanted row.
      // `rest` counts only these ships, which leaves no gaps for the two with special places.
      at.z += kRestAhead + kRestDepthStep * static_cast<float>(rest);
      ++rest;
    }
    place(slot, at, true);
    // The near enemy stands behind the owner and gets no evidence entry.
    if (slot != formation.near_enemy) {
      const float dx = at.x - formation.owner.x;
      const float dz = at.z - formation.owner.z;
      // Stores the squared distance on the plane, so an enemy 30 aside and 40 ahead gets 2500.
      // Writing at the slot's own index first is what makes the packed list below come out in slot
      // order.
      formation.evidence[slot] = RocketTargetEvidence{dx * dx + dz * dz, slot};
    }
  }
  for (std::size_t k = 0; k < allies.size(); ++k) {
    // Allies line up to one side, each a further spacing out, and look the same way as the owner.
    place(allies[k],
          {origin.x + kAllyAside + kAllySpacing * static_cast<float>(k), height, origin.z + kAllyBehind}, false);
  }
  // The evidence entries first, by slot; the rest empty.
  std::stable_partition(formation.evidence.begin(), formation.evidence.end(),
                        [](const auto& entry) { return entry.has_value(); });
  return formation;
}

}  // namespace qorv_server::rocket_visual_acceptance

namespace qorv_server::rendered_authority {

namespace {

namespace rv = rocket_visual_acceptance;
using qorv_runtime::physical_ship_world::snapshot;

std::unexpected<std::string> fail(std::string what) { return std::unexpected(std::move(what)); }

// The rotation about the vertical axis by `degrees`.
qorv_host_api::PhysicsOrientation heading(float degrees) {
  // A rotation quaternion uses half the angle, with the scalar part first and the vertical axis
  // third. 0 degrees gives (1, 0, 0, 0) and 180 degrees gives about (0, 0, 1, 0).
  const float half = std::numbers::pi_v<float> / 180.0f * degrees * 0.5f;
  return {std::cos(half), 0.0f, std::sin(half), 0.0f};
}

// The entry of `sequence` - 1 in a ring whose next sequence is `next`: the newest, when the ring still holds it.
template <typename Record, typename Lookup>
std::optional<Record> newest(std::uint64_t next, Lookup lookup) {
  // Sequences count from 1, so a next value of 1 means that nothing has been recorded. With a next
  // value of 5, entry 4 is looked up.
  if (next <= 1) return std::nullopt;
  return lookup(next - 1);
}

}  // namespace

// Until the formation stands, each call tries to stage it; afterwards each call only refreshes the
// diagnostics. A missing world or an owner not yet flying is no error, just a reason to try again
// on the next call.
rv::Result RocketVisualAcceptance::advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  if (staged_) return refresh_diagnostic(runtime);
  const auto* world = runtime.physical_world();
  if (world == nullptr) return {};
  const auto ship = snapshot(*world, owner_);
  if (!ship || !ship_flies(*ship)) return {};

  const auto* controls = runtime.player_control();
  if (controls == nullptr) return fail("no player-control world");
  if (owner_ >= rv::kSlots || !controls->slot(owner_)) return fail("the owner's slot is empty");
  const std::uint8_t owner_team = controls->slot(owner_)->team_bit;
  // Limited to the size of the arrays below, which are indexed by the counts gathered in the loop.
  const std::size_t slots = std::min<std::size_t>(2u * controls->players_per_team(), rv::kSlots);
  std::array<std::uint8_t, rv::kSlots> enemies{};
  std::array<std::uint8_t, rv::kSlots> allies{};
  std::size_t enemy_count = 0;
  std::size_t ally_count = 0;
  for (std::size_t slot = 0; slot < slots; ++slot) {
    const auto& control = controls->slot(slot);
    const auto other = snapshot(*world, static_cast<std::uint8_t>(slot));
    // Every slot in the range must have both a control record and a ship, even one that would be
    // left out of the formation for being inactive.
    if (!control || !other) return fail("slot " + std::to_string(slot) + " has no ship");
    // Only other ships that are active and have armor left can take a place. Writing the test as a
    // negated comparison also leaves out an armor value that is not a number.
    if (slot == owner_ || !other->active || !(other->armor > 0.0f)) continue;
    if (control->team_bit == owner_team) {
      allies[ally_count++] = static_cast<std::uint8_t>(slot);
    } else {
      enemies[enemy_count++] = static_cast<std::uint8_t>(slot);
    }
  }
  const rv::Position origin{ship->transform.position.x, ship->transform.position.y, ship->transform.position.z};
  const auto plan = rv::plan_formation(origin, owner_, std::span(enemies.data(), enemy_count),
                                       std::span(allies.data(), ally_count));
  // Checked before the bots are held and before any ship moves, so a lineup that is too small
  // leaves the match as it was.
  if (!plan) return fail("the formation needs two enemies and an ally in play");
  // The bots are held before the ships are placed, so that they do not steer away from their
  // places.
  if (auto held = suspend_bots(runtime, slots); !held) return held;
  return stage(host, runtime, *plan);
}

rv::Result RocketVisualAcceptance::stage(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
                                         const Formation& plan) {
  for (std::size_t i = 0; i < plan.placement_count; ++i) {
    const auto& placement = plan.placements[i];
    // The same angle is passed twice below, as yaw and as orientation, so the two descriptions of
    // the ship's heading agree.
    const float yaw = placement.turned ? 180.0f : 0.0f;
    const auto& at = placement.position;
    if (auto moved = runtime.relocate_acceptance_ship_with_pose(host, placement.slot, {at.x, at.y, at.z}, yaw,
                                                                heading(yaw));
        !moved) {
      return fail("slot " + std::to_string(placement.slot) + ": " + qorv_runtime::message(moved.error()));
    }
  }
  // Set only after every ship was moved. If a move fails the formation does not count as staged,
  // and the next `advance` starts over. It must also come before the refresh, which fails without
  // it.
  staged_ = Staged{plan, {}, {}};
  return refresh_diagnostic(runtime);
}

rv::Result RocketVisualAcceptance::suspend_bots(qorv_runtime::QorvRuntime& runtime, std::size_t slots) {
  // Stops the bots as a whole; the loop below then replaces the last input of each bot slot with a
  // neutral one.
  runtime.set_bots_suspended(true);
  const auto* controls = runtime.player_control();
  if (controls == nullptr) return {};
  for (std::size_t slot = 0; slot < std::min(slots, rv::kSlots); ++slot) {
    const auto& control = controls->slot(slot);
    // Slots flown by anyone but a bot keep their input.
    if (!control || control->authority != qorv_runtime::PlayerControlAuthority::Bot) continue;
    qorv_runtime::RemoteControlFrame neutral;
    // Only the owner, the tick and the slot are filled in. The controls themselves keep their
    // default values.
    neutral.remote_owner = 1;
    neutral.input_tick = 1;
    neutral.slot = static_cast<std::uint8_t>(slot);
    if (auto applied = runtime.apply_player_control(neutral); !applied) {
      return fail("slot " + std::to_string(slot) + ": " + std::string(qorv_runtime::message(applied.error())));
    }
    // Marked only after the neutral input was accepted.
    suspended_[slot] = true;
  }
  return {};
}

// Looks up and checks all its sources before it writes the first field, so a failure on the way
// leaves the previous reading whole instead of mixing two updates.
rv::Result RocketVisualAcceptance::refresh_diagnostic(const qorv_runtime::QorvRuntime& runtime) {
  const auto* controls = runtime.player_control();
  if (controls == nullptr) return fail("no player-control world");
  const auto& control = controls->slot(owner_);
  if (!control) return fail("the owner's slot is empty");
  const auto* guided = runtime.guided_world();
  if (guided == nullptr) return fail("no guided weapon world");
  const auto& launcher = guided->player(owner_);
  if (!launcher) return fail("the owner has no guided launcher");
  const auto* match = runtime.match();
  if (match == nullptr) return fail("no power-grid match");
  // The diagnostics describe a player's own input, so a slot that is not under remote control is
  // refused.
  if (control->authority != qorv_runtime::PlayerControlAuthority::Remote) return fail("the owner's slot is bot-flown");
  const auto fleet_ship = match->fleet().ship_by_handle(control->fleet_handle);
  if (!control->bound || !fleet_ship) return fail("the owner has no fleet ship");
  if (!staged_) return fail("not staged");

  auto& d = staged_->guided;
  // Two clocks are recorded side by side: the runtime's own tick and the tick of the match.
  d.fixed_tick = runtime.tick();
  d.strategic_tick = match->tick();
  d.input_tick = control->last_input_tick;
  d.guided_input = control->base.weapon.guided_ordnance;
  // The current value shows only this update, while the `last_` fields keep the tick at which it
  // was last true. Input at tick 100 that is gone at 101 still leaves 100 here. The trigger and
  // pending fields below work the same way, on the fixed tick.
  if (d.guided_input) d.last_guided_input_tick = d.input_tick;
  d.guided_trigger_held = launcher->trigger_held;
  if (d.guided_trigger_held) d.last_guided_trigger_fixed_tick = d.fixed_tick;
  d.guided_pending = launcher->pending_transaction.has_value();
  if (d.guided_pending) d.last_guided_pending_fixed_tick = d.fixed_tick;
  // Copied only when there is one, so a rejection stays visible after the launcher no longer
  // reports it.
  if (launcher->last_rejection) d.guided_rejection = launcher->last_rejection;
  d.last_guided_launch_sequence = fleet_ship->guided_sequence;
  d.available_energy_milli = fleet_ship->available_energy;
  d.reserved_energy_milli = fleet_ship->reserved_energy;
  // The diagnostic's array must be at least as long as the ship's list of cells, as the copy does
  // not check it.
  std::copy(fleet_ship->cells.begin(), fleet_ship->cells.end(), d.ordnance_cells_milli.begin());
  d.guided_launch_cadence_ticks_remaining = fleet_ship->guided_cadence_remaining;
  if (flare_threat_staged_) return refresh_flare_diagnostic(runtime);
  return {};
}

// Takes the newest launch sequences known before the threat. Only strictly later ones count: with
// a floor of 7, launch 8 is the first that can match. From here on each refresh also covers the
// flare.
void RocketVisualAcceptance::mark_flare_threat(std::uint64_t rocket_sequence_floor,
                                               std::uint64_t flare_sequence_floor) {
  rocket_sequence_floor_ = rocket_sequence_floor;
  flare_sequence_floor_ = flare_sequence_floor;
  flare_threat_staged_ = true;
}

rv::Result RocketVisualAcceptance::refresh_flare_diagnostic(const qorv_runtime::QorvRuntime& runtime) {
  if (!flare_threat_staged_) return {};
  if (!staged_) return fail("not staged");
  auto& f = staged_->flare;
  const auto& formation = staged_->formation;
  const auto* guided = runtime.guided_world();
  const auto* flares = runtime.decoy_flare_world();

  // 1-2. The rocket the primary target fires at the owner, and the owner's answering flare, both launched after
  // the threat was staged.
  if (!f.incoming_projectile_id && guided != nullptr) {
    const auto launch = runtime.latest_guided_launch();
    // All conditions must hold for the same launch: newer than the floor, fired by the primary
    // target and aimed at the owner. Only the latest launch is looked at, so it has to be seen
    // before another one follows.
    if (launch && launch->event_sequence > rocket_sequence_floor_ && launch->player_slot == formation.primary_target &&
        launch->target_player_slot == owner_) {
      // Kept once found, because the search above runs only while the id is empty. Later rockets
      // do not replace it.
      f.incoming_projectile_id = launch->projectile_id;
    }
  }
  if (!f.flare_id && flares != nullptr) {
    const auto launch = runtime.latest_decoy_flare_launch();
    if (launch && launch->event_sequence > flare_sequence_floor_ && launch->player_slot == owner_) {
      f.flare_id = launch->flare_slot;
    }
  }

  // 3. The rocket's live state and whether the newest retirement and detonation are its own.
  std::optional<qorv_simulation::GuidedProjectileView> rocket;
  bool rocket_intercepted = false;
  std::optional<qorv_runtime::GuidedDetonationRecord> detonation;
  if (f.incoming_projectile_id && guided != nullptr) {
    const std::uint8_t id = *f.incoming_projectile_id;
    rocket = guided->pool().projectile(id);
    const auto retired = newest<qorv_runtime::GuidedRetirementRecord>(
        guided->next_retirement_sequence(), [&](std::uint64_t s) { return guided->retirement(s); });
    // True only while this rocket's retirement is the newest one on record. The id is compared
    // because another rocket may have retired since.
    rocket_intercepted = retired && retired->projectile_id == id &&
                         retired->reason == qorv_runtime::GuidedRetirementReason::FlareIntercept;
    const auto detonated = newest<qorv_runtime::GuidedDetonationRecord>(
        guided->next_detonation_sequence(), [&](std::uint64_t s) { return guided->detonation(s); });
    // A detonation of another projectile is ignored, and the one of this rocket counts only while
    // it is the newest.
    if (detonated && detonated->projectile_id == id) detonation = detonated;
  }
  // 4. The flare's live state, else the state its interception carried while that is the newest flare event.
  std::optional<qorv_simulation::DecoyFlareView> flare;
  std::optional<qorv_simulation::DecoyFlareView> flare_state;
  bool flare_intercepted = false;
  if (f.flare_id && flares != nullptr) {
    const std::uint8_t id = *f.flare_id;
    flare = flares->pool().flare(id);
    const auto retired = newest<qorv_runtime::DecoyFlareRetirementRecord>(
        flares->next_retirement_sequence(), [&](std::uint64_t s) { return flares->retirement(s); });
    flare_intercepted =
        retired && retired->flare_slot == id && retired->reason == qorv_runtime::DecoyFlareRetirementReason::Intercepted;
    // The live view wins. After an interception the view stored with the retirement takes its
    // place, so the flare's last state can still be reported. `flare_intercepted` is true only
    // when `retired` holds a record, which is what allows reading it here.
    flare_state = flare ? flare : (flare_intercepted ? std::optional(retired->flare) : std::nullopt);
  }
  // 5.
  const auto* world = runtime.physical_world();
  const auto ship = world != nullptr ? snapshot(*world, owner_) : std::nullopt;
  if (!ship) return fail("the owner has no physical ship");
  const auto* match = runtime.match();
  if (match == nullptr) return fail("no power-grid match");
  // 6.
  const auto& rules = match->rules();
  // Both values are converted before dividing to keep the fraction: 30 ticks at 20 per second give
  // 1.5 seconds, where whole-number division would give 1.
  f.rise_seconds =
      static_cast<float>(rules.decoy_flare_rise_ticks) / static_cast<float>(rules.strategic_ticks_per_second);
  f.hold_height = static_cast<float>(rules.decoy_flare_rise_height);
  f.minimum_clearance = static_cast<float>(rules.decoy_flare_clearance_margin) + rv::kDiversionClearance;
  // 7.
  std::uint8_t bits = rv::flare_flag::kWritten |
                      (f.flags.bits & (rv::flare_flag::kFlareDiverted | rv::flare_flag::kFlareRisen));
  if (rocket) {
    bits |= rv::flare_flag::kRocketLive;
    if (rocket->armed) bits |= rv::flare_flag::kRocketArmed;
    // Written only while the rocket is live, so its last known position remains after it is gone.
    f.incoming_position = rocket->position;
    // Present only while the rocket is locked on a decoy. It is cleared when the lock is on
    // anything else, and also when the rocket no longer exists.
    f.incoming_diversion_sequence = rocket->lock.kind == qorv_simulation::GuidedLock::Kind::Decoy
                                        ? std::optional(rocket->lock.flare_identity)
                                        : std::nullopt;
  } else {
    f.incoming_diversion_sequence.reset();
  }
  if (flare) bits |= rv::flare_flag::kFlareLive;
  // Runs for a live flare and for one just intercepted, while the live flag above is set for a
  // live one only. Without either, the flare fields keep their last values.
  if (flare_state) {
    f.flare_sequence = flare_state->identity;
    f.flare_age_seconds = flare_state->elapsed_seconds;
    f.flare_position = flare_state->sample.position;
    // This bit and the risen one below are carried over from the previous refresh, so once set
    // they stay set. The other bits are worked out anew each time.
    if (flare_state->status == qorv_simulation::kDecoyFlareHasDiverted) bits |= rv::flare_flag::kFlareDiverted;
    if (flare_state->diverting) bits |= rv::flare_flag::kFlareRisen;
  }
  // Needs both sides of the event, the rocket retired by a flare and the flare retired by an
  // interception. As both are read from the newest records, the bit drops again when either is
  // followed by another retirement.
  if (rocket_intercepted && flare_intercepted) bits |= rv::flare_flag::kIntercepted;
  if (detonation) {
    bits |= rv::flare_flag::kDetonated;
    // Stays in place after the detonated bit has dropped, since nothing here resets it.
    f.detonation_position = detonation->position;
  }
  f.source_shield = ship->shield;
  f.source_armor = ship->armor;
  // Assigned at the end in one go, because the previous bits were still needed to build the new
  // ones.
  f.flags.bits = bits;
  return {};
}

}  // namespace qorv_server::rendered_authority
