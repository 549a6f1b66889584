/*
 * Advances the physical ship world by one tick. step_physical_world fixes the order: debris
 * lifetimes, ship motion, ship against ship passes, weapon worlds, the host's physics step with
 * its contacts, and shields last. The stages share one PhysicalStepContext, and later ones read
 * what earlier ones left in its ships, so their order is part of the result. An error ends the
 * tick where it occurs and keeps the changes made until then. The contact callback returns
 * nothing, so it stores its first error for the code after the host step to pick up.
 */
#include "qorv_runtime/physical_step.h"

#include <cmath>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/physical_ship_motion.h"
#include "qorv_runtime/physical_ship_sweep/compound_contact.h"
#include "qorv_runtime/physical_ship_sweep/pair_sweep.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/physical_ship_world/projectile_contacts.h"
#include "qorv_runtime/physical_ship_world/ship_contacts.h"
#include "qorv_runtime/runtime_physics_events.h"
#include "qorv_runtime/weapon_worlds/decoy_flare_world.h"
#include "qorv_runtime/weapon_worlds/deployable_weapon_world.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_runtime/weapon_worlds/sustained_beam_world.h"
#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/panic.h"

namespace qorv_runtime {

namespace {

using physical_ship_world::PhysicalPlayerShip;
using Error = PhysicalShipWorldUpdateError;
using Vector3 = std::array<float, 3>;
namespace cc = physical_ship_sweep::compound_contact;

// Serves three purposes below: the shortest normal that still has a direction, the contact
// fraction that counts as the start of the tick, and the floor that keeps a division by travel
// length away from zero.
constexpr float kThreshold = 1e-4f;

std::unexpected<Error> host_error(qorv_host_api::HostPhysicsError e) { return std::unexpected(Error::of(e)); }

// The structure synchronisation only fails with the host's refusals (its own
// and those of the debris it throws): they end the step as the host's error.
std::unexpected<Error> structure_error(const PhysicalArenaMaterializationError& e) {
  if (e.kind == PhysicalArenaMaterializationError::Kind::Host) return host_error(e.host);
  return std::unexpected(Error::of(e));
}

qorv_simulation::Team team_of(const PhysicalPlayerShip& ship) {
  return ship.team_b ? qorv_simulation::Team::B : qorv_simulation::Team::A;
}

// The unit normal of a contact; the pass fails on a degenerate one.
std::expected<Vector3, Error> unit_ram_normal(const Vector3& n) {
  // For (0, 3, 4) the length is 5 and the result (0, 0.6, 0.8). The test is written in the
  // negative so that a NaN length, which compares false, is refused too.
  const float length = std::sqrt(std::fma(n[2], n[2], std::fma(n[1], n[1], std::fma(n[0], n[0], 0.0f))));
  if (!(length >= kThreshold)) {
    return std::unexpected(Error::of(qorv_simulation::SimulationInputError::non_finite("swept ram normal")));
  }
  return Vector3{n[0] / length, n[1] / length, n[2] / length};
}

bool finite(const qorv_host_api::PhysicsVector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Resolves one ram, records the kills and then commits both poses to the host. The previous states
// must be copies from before the caller moved or pushed the ships, as the commit receives them
// beside the new ones. Both ships can die in the same ram, and then each is recorded as the
// other's victim. An error while recording returns before the commit.
PhysicalStepResult ram_and_commit(PhysicalStepContext& context, std::size_t a, std::size_t b, const Vector3& normal,
                                  float depth, const PhysicalPlayerShip& previous_a,
                                  const PhysicalPlayerShip& previous_b) {
  auto& ships = context.world.ships;
  auto resolved = physical_ship_world::resolve_ram_pair(ships, a, b, normal, context.match, depth);
  if (!resolved) return std::unexpected(resolved.error());
  if (resolved->a_destroyed) {
    if (auto r = record_contact_kill(context, a, b); !r) return r;
  }
  if (resolved->b_destroyed) {
    if (auto r = record_contact_kill(context, b, a); !r) return r;
  }
  if (auto r = physical_ship_sweep::commit_pair_transforms(context.host, ships, a, b, previous_a, previous_b); !r) {
    return host_error(r.error());
  }
  return {};
}

// A ship's own fields change after all four host calls have succeeded. On a refusal the ships
// before it are parked, this one keeps its old fields, and the later ones are untouched. Running
// it again on a parked ship gives the same state, so it can be repeated on each suspended tick.
PhysicalStepResult park_every_ship(PhysicalStepContext& context) {
  for (auto& slot : context.world.ships) {
    if (!slot) continue;
    PhysicalPlayerShip& ship = *slot;
    qorv_host_api::PhysicsTransform parked = ship.transform;
    // Stops the ship where it is: position and orientation stay, and both bodies get a pose
    // without speed.
    parked.linear_velocity = {};
    if (auto r = context.host.set_physics_body_transform(ship.hull_body_id, parked); !r) return host_error(r.error());
    if (auto r = context.host.set_physics_body_transform(ship.shield_body_id, parked); !r) {
      return host_error(r.error());
    }
    if (auto r = context.host.set_physics_body_active(ship.hull_body_id, false); !r) return host_error(r.error());
    if (auto r = context.host.set_physics_body_active(ship.shield_body_id, false); !r) return host_error(r.error());
    ship.shield_body_inactive = true;
    ship.transform = parked;
    ship.active = false;
    ship.materialization_elapsed_ticks = 0;
    ship.transform_changed = false;
    ship.parked = true;
  }
  return {};
}

}  // namespace

// The victim's slot must hold a ship, as must the attacker's if one is given. No attacker means a
// death against something other than a ship; it is recorded with id 0 and Team::None. The id alone
// does not show this, since the ship in slot 0 also has player id 0.
PhysicalStepResult record_contact_kill(PhysicalStepContext& context, std::size_t victim_slot,
                                       std::optional<std::size_t> attacker_slot) {
  const PhysicalPlayerShip& victim = *context.world.ships[victim_slot];
  const PhysicalPlayerShip* attacker = attacker_slot ? &*context.world.ships[*attacker_slot] : nullptr;
  // Without a combat record the kill leaves no entry and no wreck is noted, but the reward below
  // is still given.
  if (context.combat != nullptr) {
    const auto attacker_team = attacker ? team_of(*attacker) : qorv_simulation::Team::None;
    auto recorded = context.combat->record_elimination(context.tick_counter, CombatWeapon::Ramming,
                                                       attacker ? attacker->player_id : 0, attacker_team,
                                                       victim.player_id, team_of(victim), std::nullopt);
    if (!recorded) return std::unexpected(Error::of(recorded.error()));
    context.world.debris.ship.record_destruction(*recorded);
  }
  // Ramming a teammate or dying against a static body earns nobody a reward.
  if (attacker != nullptr && attacker->team_b != victim.team_b) {
    auto reward = context.match.reward_enemy_ship_elimination_with_inactive_credit(attacker->fleet_handle);
    if (!reward) return std::unexpected(Error::of(reward.error()));
  }
  return {};
}

// Works in two stages. The swept pass follows each pair from its start to its end pose, so it also
// finds ships that crossed within the tick and no longer touch at its end. The passes after it
// look at the current poses and push apart what still overlaps. start has to hold the poses from
// before the motion stage.
PhysicalStepResult run_ship_pair_passes(PhysicalStepContext& context,
                                        const std::array<qorv_host_api::PhysicsTransform, kRosterSlots>& start) {
  auto& world = context.world;
  auto& ships = world.ships;
  const auto& profile = world.profile;
  const std::span<const cc::CollisionBox> boxes = profile.hull_boxes;
  const Vector3 half = profile.compound_extents;
  const float reach = physical_ship_sweep::compound_reach(half);

  // Swept pass: start and end of the tick.
  for (std::size_t i = 0; i < ships.size(); ++i) {
    for (std::size_t j = i + 1; j < ships.size(); ++j) {
      // Asked anew for each pair, because a ram earlier in this loop may have changed either ship.
      if (!physical_ship_sweep::collidable(ships[i]) || !physical_ship_sweep::collidable(ships[j])) continue;
      // The end pose is read from the ship, not from a snapshot, so a ship already set back by an
      // earlier pair is swept to its corrected place.
      const auto end_a = ships[i]->transform;
      const auto end_b = ships[j]->transform;
      // The tests run from coarse to fine: overall bounds, then one enclosing box per ship, then
      // the single boxes. The last one alone yields the contact that is used.
      if (!physical_ship_sweep::swept_bounds_meet(start[i], end_a, start[j], end_b, reach)) continue;
      if (!physical_ship_sweep::swept_pair_fraction(start[i], end_a, start[j], end_b, half, half)) continue;
      const auto contact = cc::first_swept_compound_contact(start[i], end_a, start[j], end_b, boxes, boxes);
      if (!contact) continue;
      // Relative travel in the horizontal plane: if one ship moves 3 along x and the other -1, dx
      // is 4.
      const float dx = (end_a.position.x - start[i].position.x) - (end_b.position.x - start[j].position.x);
      const float dz = (end_a.position.z - start[i].position.z) - (end_b.position.z - start[j].position.z);
      const float length = std::sqrt(std::fma(dx, dx, dz * dz));
      // Places the ships slightly past first contact, by turning the ram depth into a share of the
      // tick. With a contact at 0.5, a travel of 4 and a depth of 0.02, f would be 0.5 + 0.005.
      // The cap at 1 keeps them from going beyond their end poses, and a contact right at the
      // start leaves them there.
      const float f = contact->fraction <= kThreshold
                          ? 0.0f
                          : std::fmin(contact->fraction + kSweptRamDepth / std::fmax(length, kThreshold), 1.0f);
      // Linear interpolation on each axis: from 10 to 14 with f at 0.25 gives 11.
      const auto place = [f](const qorv_host_api::PhysicsVector3& s, const qorv_host_api::PhysicsVector3& e) {
        return qorv_host_api::PhysicsVector3{std::fma(e.x - s.x, f, s.x), std::fma(e.y - s.y, f, s.y),
                                             std::fma(e.z - s.z, f, s.z)};
      };
      const auto placed_a = place(start[i].position, end_a.position);
      if (!finite(placed_a)) return std::unexpected(Error::of(Error::Kind::InvalidAcceptancePosition));
      const auto placed_b = place(start[j].position, end_b.position);
      if (!finite(placed_b)) return std::unexpected(Error::of(Error::Kind::InvalidAcceptancePosition));
      // Copied before the next lines set the ships back, so the commit can still see the poses
      // that the motion stage produced.
      const PhysicalPlayerShip previous_a = *ships[i];
      const PhysicalPlayerShip previous_b = *ships[j];
      // Only the position goes back to the contact; orientation and velocity stay those of the end
      // of the tick.
      ships[i]->transform = {placed_a, end_a.orientation, end_a.linear_velocity};
      ships[j]->transform = {placed_b, end_b.orientation, end_b.linear_velocity};
      const auto normal = unit_ram_normal(contact->normal);
      if (!normal) return std::unexpected(normal.error());
      if (auto r = ram_and_commit(context, i, j, *normal, kSweptRamDepth, previous_a, previous_b); !r) return r;
    }
  }

  // Retained-overlap passes over the current transforms. Each ship's placed
  // compound is kept until a resolution moves the ship.
  const std::optional<Vector3> extents = boxes.empty() ? std::nullopt : std::optional<Vector3>(half);
  // Empty until first asked for: a compound is large, and most ships never
  // meet another.
  cc::LazyCompounds<kRosterSlots> placed;
  const auto compound_of = [&](std::size_t slot) -> const cc::PreparedCompound& {
    // A kept compound is right only while the ship's transform is unchanged. Code that moves a
    // ship in these passes must forget its compound.
    if (placed.built(slot)) return placed[slot];
    return placed.build(slot, [&] { return cc::oriented_compound(boxes, ships[slot]->transform); });
  };
  for (int pass = 0; pass < kRetainedOverlapPasses; ++pass) {
    // Rebuilt on each pass, since the rams of the pass before have moved ships.
    const auto list = physical_ship_sweep::retained_ship_broadphase(ships, extents);
    // Candidate pairs as a 24 x 24 bit table, visited lower slot outer.
    std::array<std::uint32_t, kRosterSlots> candidates{};
    const auto entries = list.view();
    for (std::size_t e = 0; e < entries.size(); ++e) {
      for (std::size_t f = e + 1; f < entries.size(); ++f) {
        // Relies on the entries being in ascending order of their lowest x. If this one spans 0 to
        // 4 and the next starts at 5, all later ones start at 5 or beyond and can be skipped as
        // well.
        if (entries[f].aabb_min[0] > entries[e].aabb_max[0]) break;
        const bool y = entries[f].aabb_min[1] <= entries[e].aabb_max[1] && entries[e].aabb_min[1] <= entries[f].aabb_max[1];
        const bool z = entries[f].aabb_min[2] <= entries[e].aabb_max[2] && entries[e].aabb_min[2] <= entries[f].aabb_max[2];
        if (!y || !z) continue;
        // The entries are not in slot order, so the pair is sorted first. Slots 7 and 3 become bit
        // 7 in row 3, which is the half of the table that the loop below reads. One row is 32 bits
        // wide, so a slot number has to stay below 32.
        const auto lo = std::min(entries[e].slot, entries[f].slot);
        const auto hi = std::max(entries[e].slot, entries[f].slot);
        candidates[lo] |= 1u << hi;
      }
    }
    bool resolved_any = false;
    // Going by slot and not by position along x keeps the order of rams independent of where the
    // ships happen to be.
    for (std::size_t i = 0; i < ships.size(); ++i) {
      for (std::size_t j = i + 1; j < ships.size(); ++j) {
        // The table dates from the start of the pass. A pair brought together by a push in this
        // pass becomes a candidate in the next one, if there is one.
        if ((candidates[i] & (1u << j)) == 0) continue;
        if (!physical_ship_sweep::collidable(ships[i]) || !physical_ship_sweep::collidable(ships[j])) continue;
        const auto overlap = cc::deepest_compound_overlap(compound_of(i), compound_of(j));
        if (!overlap) continue;
        const auto normal = unit_ram_normal(overlap->normal);
        if (!normal) return std::unexpected(normal.error());
        const PhysicalPlayerShip previous_a = *ships[i];
        const PhysicalPlayerShip previous_b = *ships[j];
        // Both ships are about to move, so the next pair that needs their compounds builds them
        // from the new poses. The overlap found above is already held in its own value.
        placed.forget(i);
        placed.forget(j);
        if (auto r = ram_and_commit(context, i, j, *normal, overlap->depth + kOverlapRamMargin, previous_a, previous_b);
            !r) {
          return r;
        }
        resolved_any = true;
      }
    }
    // With nothing resolved the ships have not moved, and another pass would find the same again.
    if (!resolved_any) break;
  }
  return {};
}

void PhysicalEvents::body_updated(const qorv_host_api::PhysicsBodyUpdate& update) {
  // Debris bodies (429..636) are claimed first; the hulls see what is left.
  constexpr std::uint32_t first_debris = physical_ship_world::body_plan::kFirstTowerDebrisBody;
  constexpr std::uint32_t last_debris = physical_ship_world::body_plan::kFirstDeployableDebrisBody +
                                        physical_ship_world::body_plan::kDeployableDebrisBodies - 1;
  if (update.id >= first_debris && update.id <= last_debris && context_.world.debris.body_updated(update)) return;
  // Hull ids run from 1 to kRosterSlots, so id 5 belongs to slot 4. Updates for other bodies end
  // here.
  if (update.id < 1 || update.id > kRosterSlots) return;
  auto& slot = context_.world.ships[update.id - 1];
  // An inactive ship keeps the pose it had, whatever the host still reports for its body.
  if (!slot || slot->hull_body_id != update.id || !slot->active) return;
  // transform_changed stays as it is, because this pose comes from the host and need not be sent
  // back.
  slot->transform = {update.position, update.orientation, update.linear_velocity};
}

// Handles three cases: two hulls ram each other, one hull meets another kind of body, or no hull
// is involved and the event is ignored. It makes no host call itself; ships flagged as moved are
// sent to the host by step_native_contacts once the physics step is over.
void PhysicalEvents::collision(const qorv_host_api::PhysicsCollision& collision) {
  // After a first error the remaining contacts of the step are dropped, so the error reported is
  // the earliest one.
  if (first_error_) return;
  auto& ships = context_.world.ships;
  // Yields a slot if the id is that of a ship's hull, and nothing for shields, projectiles, arena
  // or debris.
  const auto hull_slot = [&](std::uint32_t id) -> std::optional<std::size_t> {
    if (id < 1 || id > kRosterSlots) return std::nullopt;
    const auto& slot = ships[id - 1];
    if (!slot || slot->hull_body_id != id) return std::nullopt;
    return id - 1;
  };
  const auto a = hull_slot(collision.body_a);
  const auto b = hull_slot(collision.body_b);
  const qorv_host_api::PhysicsContact* deepest = nullptr;
  for (const auto& contact : collision.contacts) {
    // Depth is a negative distance, so the smallest value is the deepest: of 0.02, -0.01 and -0.05
    // the last one is taken. Bodies that just touch, at exactly 0, do not count as penetrating.
    if (deepest == nullptr || contact.distance < deepest->distance) deepest = &contact;
  }
  const bool penetrating = deepest != nullptr && deepest->distance < 0.0f;
  PhysicalStepResult result;
  if (a && b) {
    if (*a == *b || !penetrating) return;
    const auto& n = deepest->normal_on_b;
    const float m = std::sqrt(std::fma(n.z, n.z, std::fma(n.y, n.y, std::fma(n.x, n.x, 0.0f))));
    // A contact without a usable normal is skipped here, whereas unit_ram_normal ends the tick for
    // one found by the pair passes.
    if (!(m >= kThreshold)) return;
    const Vector3 unit{n.x / m, n.y / m, n.z / m};
    auto resolved = physical_ship_world::resolve_ram_pair(ships, *a, *b, unit, context_.match,
                                                          std::fabs(deepest->distance) + kOverlapRamMargin);
    if (!resolved) {
      result = std::unexpected(resolved.error());
    } else {
      if (resolved->a_destroyed) result = record_contact_kill(context_, *a, *b);
      // The second kill is recorded only if the first went through, so an error from the first is
      // not overwritten.
      if (result && resolved->b_destroyed) result = record_contact_kill(context_, *b, *a);
    }
  } else if (a || b) {
    const std::size_t slot = a ? *a : *b;
    const std::uint32_t other = a ? collision.body_b : collision.body_a;
    std::optional<physical_ship_world::StaticHostContact> contact;
    // Without penetration the contact stays empty, yet the resolver is still called with the other
    // body's id.
    if (penetrating) {
      // Takes the point on the other body, not the one on the ship.
      const auto& point = a ? deepest->point_on_b : deepest->point_on_a;
      const auto& n = deepest->normal_on_b;
      // The host may report the ship as either body. Flipping the normal when it is body b gives
      // the resolver the same direction in both cases.
      const float sign = a ? 1.0f : -1.0f;
      contact = physical_ship_world::StaticHostContact{
          deepest->distance, {point.x, point.y, point.z}, {sign * n.x, sign * n.y, sign * n.z}};
    }
    auto resolved = physical_ship_world::resolve_static_collision(context_.world, context_.match, context_.arena, slot,
                                                                  other, contact);
    if (!resolved) {
      result = std::unexpected(resolved.error());
    } else if (*resolved) {
      result = record_contact_kill(context_, slot, std::nullopt);
    }
  }
  if (!result) first_error_ = result.error();
}

// Runs the host's physics step and everything that depends on its contacts. The projectile sweeps
// are recorded before the step, and plasma and guided hits are settled after it, in that order.
// Only then are structures, fleet positions, ship bodies and wrecks brought into line, so that
// they reflect the damage of this tick.
PhysicalStepOutcome step_native_contacts(PhysicalStepContext& context, const std::optional<ExplosionMark>& mark) {
  auto& world = context.world;
  const qorv_simulation::GuidedProjectilePool* rockets = context.guided ? &context.guided->pool() : nullptr;
  if (auto r = physical_ship_world::record_projectile_sweeps(world, context.plasma, rockets); !r) return r;
  RuntimePhysicsEvents sink(context);
  if (auto r = context.host.step_physics_world(kPhysicalTimeStep, sink); !r) return host_error(r.error());
  // The host can report a successful step even though a callback failed inside it, so the stored
  // error has to be asked for separately.
  if (sink.first_error()) return std::unexpected(*sink.first_error());
  if (auto r = sink.resolve_plasma_contacts(); !r) return std::unexpected(r.error());
  if (auto r = sink.resolve_guided_contacts(); !r) return std::unexpected(r.error());
  // The mark was taken at the start of the tick, so kills from before the host step start chains
  // here too.
  if (mark && context.combat != nullptr) {
    PhysicalContactContext chain{world, context.match, context.arena, *context.combat};
    if (auto r = resolve_explosion_chains(chain, *mark); !r) return std::unexpected(r.error());
  }
  // Bodies of projectiles that contacts retired; a refusal leaves this and
  // the later flags set for a later tick.
  if (context.plasma != nullptr) {
    for (std::size_t i = 0; i < physical_ship_world::body_plan::kPlasmaBodies; ++i) {
      if (!context.plasma->body_to_deactivate(i)) continue;
      const auto body = physical_ship_world::body_plan::kFirstPlasmaBody + static_cast<std::uint32_t>(i);
      if (auto r = context.host.set_physics_body_active(body, false); !r) {
        return std::unexpected(PlasmaWeaponWorldUpdateError::of(r.error()));
      }
      context.plasma->clear_body_to_deactivate(i);
    }
  }
  if (context.guided != nullptr) {
    for (std::size_t i = 0; i < physical_ship_world::body_plan::kGuidedBodies; ++i) {
      if (!context.guided->body_to_deactivate(i)) continue;
      const auto body = physical_ship_world::body_plan::kFirstGuidedBody + static_cast<std::uint32_t>(i);
      if (auto r = context.host.set_physics_body_active(body, false); !r) {
        return std::unexpected(GuidedWeaponWorldUpdateError::of(r.error()));
      }
      context.guided->clear_body_to_deactivate(i);
    }
  }
  // The second synchronisation of the tick, for what the contacts and explosion chains have
  // changed since the one before the weapons.
  if (auto r = world.strategic.synchronize(context.host, context.match, context.arena, world.debris); !r) {
    return structure_error(r.error());
  }
  if (auto r = physical_ship_motion::synchronize_physical_ship_positions(world, context.match.fleet_mut()); !r) {
    return r;
  }
  for (auto& slot : world.ships) {
    if (!slot || !slot->transform_changed) continue;
    // A living ship gets its pose sent to the host, while a dead one is just switched off. The
    // flag is cleared after the call succeeds, so a refused ship stays marked.
    auto r = slot->active ? slot->set_native_transform(context.host, slot->transform)
                          : slot->set_native_active(context.host, false);
    if (!r) return host_error(r.error());
    slot->transform_changed = false;
  }
  // Every ship that has died since it was last alive throws its wreck and
  // components from its final pose.
  if (auto r = world.debris.ship.synchronize(context.host, context.ship, world.ships, context.plasma); !r) {
    return host_error(r.error());
  }
  return {};
}

// Each stage returns early on an error, so the later ones do not run in that tick.
PhysicalStepOutcome step_physical_world(PhysicalStepContext& context) {
  auto& world = context.world;
  // While suspended nothing else advances: no debris lifetimes, no weapons and no host step.
  if (context.suspended) return park_every_ship(context);
  // Everything destroyed from here on explodes after the host step: ram and
  // wall kills of the motion and pair passes as much as the weapons' kills.
  std::optional<ExplosionMark> mark;
  if (context.combat != nullptr) mark = take_explosion_mark(*context.combat, context.match);
  // Debris lifetimes and settling come first, before anything moves.
  if (auto r = world.debris.step_lifetimes(context.host); !r) return host_error(r.error());

  // Poses before the motion stage, needed by the swept pass. Empty slots keep the default value.
  std::array<qorv_host_api::PhysicsTransform, kRosterSlots> start{};
  for (std::size_t s = 0; s < world.ships.size(); ++s) {
    if (world.ships[s]) start[s] = world.ships[s]->transform;
  }
  if (auto r = physical_ship_motion::advance_ship_motion(world, context.host, context.roster, context.match,
                                                         context.arena);
      !r) {
    return r;
  }
  if (auto r = run_ship_pair_passes(context, start); !r) return r;
  if (auto r = world.strategic.synchronize(context.host, context.match, context.arena, world.debris); !r) {
    return structure_error(r.error());
  }
  // Taken before the first weapon steps and compared after the contacts, so the damage done in
  // between can hold back the recharge. A weapon step moved above this line would drop out of that
  // comparison.
  const auto vitality = physical_ship_world::capture_pre_damage_vitality(world);
  if (context.plasma != nullptr) {
    if (auto r = context.plasma->step(context.host, context.tick_counter, context.roster, world, context.match,
                                      context.ship);
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (context.beam != nullptr) {
    // A missing partner is treated as a mistake in how the worlds were put together, not as an
    // error of the tick, and the dereferences below depend on this check.
    if (context.plasma == nullptr || context.combat == nullptr) {
      veva_varu::panic("the sustained beam fires only beside the plasma world and the combat record");
    }
    SustainedBeamStepContext beam{context.roster, world,           context.match, context.arena,
                                  *context.plasma, *context.combat, context.ship};
    if (auto r = context.beam->step(beam); !r) return std::unexpected(r.error());
  }
  // Flares step before the guided rockets, which are handed the flare world, so the rockets meet
  // its state from this tick.
  if (context.flares != nullptr) {
    if (auto r = context.flares->step(context.roster, world, context.match); !r) return std::unexpected(r.error());
  }
  // Unlike the beam and the rockets, the turrets are simply left out when one of the four worlds
  // is absent. They launch through the plasma world, which has already stepped in this tick, and
  // the guided world, which steps next.
  if (context.plasma != nullptr && context.guided != nullptr && context.beam != nullptr && context.combat != nullptr) {
    WeaponWorldLaunches launches(*context.plasma, *context.guided);
    deployable_weapon_world::DeployableWeaponStepContext turrets{
        context.host,    world,        context.match,  context.arena,       launches,
        *context.beam, *context.combat, context.tick_counter};
    if (auto r = deployable_weapon_world::step(turrets); !r) return std::unexpected(r.error());
  }
  if (context.guided != nullptr) {
    if (context.flares == nullptr || context.combat == nullptr) {
      veva_varu::panic("guided rockets fly only beside the decoy flare world and the combat record");
    }
    GuidedStepContext guided{context.host,  context.roster, world,           context.match, context.ship,
                             context.arena, *context.flares, *context.combat, context.tick_counter};
    if (auto r = context.guided->step(guided); !r) return std::unexpected(r.error());
  }
  if (auto r = step_native_contacts(context, mark); !r) return r;
  // Passes the tick before the current one and stays at 0 on the first, where subtracting would go
  // below zero: tick 100 gives 99, tick 0 gives 0.
  physical_ship_world::defer_shield_recharge_after_damage(world, vitality,
                                                          context.tick_counter == 0 ? 0 : context.tick_counter - 1);
  // Comes after the deferral, so that damage from this tick is taken into account before shields
  // recharge.
  if (auto r = physical_ship_world::recharge_shields(world, context.tick_counter, context.match); !r) return r;
  // Comes last, so each shield body is matched to the state that damage and recharge have left.
  for (auto& slot : world.ships) {
    if (!slot) continue;
    if (auto r = slot->synchronize_shield_body(context.host); !r) return host_error(r.error());
  }
  return {};
}

}  // namespace qorv_runtime
