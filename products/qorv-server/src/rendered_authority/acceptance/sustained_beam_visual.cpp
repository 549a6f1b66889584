#include "qorv_server/rendered_authority/acceptance/sustained_beam_visual.h"

#include <cmath>
#include <cstddef>

#include "../../network_acceptance_text.h"
#include "qorv_host_api/host_log.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/acceptance_staging.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/sustained_beam_visual_acceptance.h"
#include "qorv_runtime/weapon_worlds/sustained_beam_world.h"
#include "ship_flies.h"

namespace qorv_server::sustained_beam_visual_acceptance {

std::string_view profile_text(bool no_contact) { return no_contact ? "no-contact" : "contact"; }

}  // namespace qorv_server::sustained_beam_visual_acceptance

namespace qorv_server::rendered_authority {
namespace {

namespace plan_of = qorv_runtime::sustained_beam_visual_acceptance;

constexpr std::uint64_t kScenarioOwner = 1;  // the remote owner of every neutral input the scenario applies
constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kFullVitality = 100.0f;

qorv_host_api::PhysicsTransform pose_of(const qorv_runtime::StagedShip& entry) {
  return {entry.pose.position, entry.pose.orientation, {}};
}

// Both bodies of `entry` back to the transform they had before this staging.
void restore(qorv_host_api::ProductHost& host, const qorv_runtime::StagedShip& entry) {
  (void)host.set_physics_body_transform(entry.ship.hull_body_id, entry.ship.transform);
  (void)host.set_physics_body_transform(entry.ship.shield_body_id, entry.ship.transform);
}

}  // namespace

SustainedBeamVisualAcceptance::SustainedBeamVisualAcceptance(bool no_contact, std::uint8_t source, std::uint8_t target)
    : no_contact_(no_contact), source_(source), target_(target) {}

bool SustainedBeamVisualAcceptance::advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  const auto* world = runtime.physical_world();
  if (world == nullptr) return false;
  const auto source = qorv_runtime::physical_ship_world::snapshot(*world, source_);
  const auto target = qorv_runtime::physical_ship_world::snapshot(*world, target_);
  if (!source || !target || !ship_flies(*source) || !ship_flies(*target)) return false;

  const bool first = !staged_;
  if (first && park(runtime)) return true;
  if (stage(host, runtime)) return true;
  if (!first) return false;
  const auto& p = muzzle_.position;
  const std::string line = network_acceptance::join(
      "[sustained-beam-visual] phase=authority-staged profile=", sustained_beam_visual_acceptance::profile_text(no_contact_),
      " source=", staged_source_, " target=", staged_target_, " muzzle=", p[0], ",", p[1], ",", p[2],
      " realActors=true");
  return !qorv_host_api::log(host, qorv_host_api::kLogInfo, sustained_beam_visual_acceptance::kCategory, line);
}

bool SustainedBeamVisualAcceptance::park(qorv_runtime::QorvRuntime& runtime) {
  runtime.set_bots_suspended(true);
  const auto* controls = runtime.player_control();
  if (controls == nullptr) return true;
  const unsigned slot_count = 2u * controls->players_per_team();
  for (unsigned slot = 0; slot < slot_count; ++slot) {
    if (slot >= parked_.size()) return true;
    // Slots a pilot already drives (the local player's among them) are left
    // to it.
    const auto& control = controls->slot(slot);
    if (!control || control->authority == qorv_runtime::PlayerControlAuthority::Remote) continue;
    const auto index = static_cast<std::uint8_t>(slot);
    if (!runtime.apply_player_control(qorv_runtime::RemoteControlFrame{kScenarioOwner, 1, {}, index})) return true;
    parked_[slot] = true;
  }
  return false;
}

bool SustainedBeamVisualAcceptance::stage(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  const auto plan = plan_of::staging_plan(runtime, source_, target_, no_contact_ ? 1 : plan_of::kContactProfile);
  if (!plan) return true;
  const auto staged = plan_of::collect_staged_ships(runtime, *plan);
  if (!staged) return true;

  // The host bodies first, ship body then second body; a refusal puts this
  // ship's ship body back, then every ship moved before it, last first.
  for (std::size_t moved = 0; moved < staged->size(); ++moved) {
    const auto& entry = (*staged)[moved];
    const auto pose = pose_of(entry);
    bool refused = !host.set_physics_body_transform(entry.ship.hull_body_id, pose);
    if (!refused && !host.set_physics_body_transform(entry.ship.shield_body_id, pose)) {
      (void)host.set_physics_body_transform(entry.ship.hull_body_id, entry.ship.transform);
      refused = true;
    }
    if (refused) {
      for (std::size_t k = moved; k-- > 0;) restore(host, (*staged)[k]);
      return true;
    }
  }

  // Then the records: at the pose, at rest, the target full.
  auto* world = runtime.physical_world();
  if (world != nullptr) {
    for (const auto& entry : *staged) {
      if (entry.slot >= world->ships.size() || !world->ships[entry.slot]) continue;
      const float heading = 2.0f * std::atan2(entry.pose.orientation.y, entry.pose.orientation.w) * kDegreesPerRadian;
      if (!std::isfinite(heading)) return true;
      auto& ship = *world->ships[entry.slot];
      ship.transform = pose_of(entry);
      qorv_runtime::physical_ship_world::acceptance_staging::apply_full_reset(ship, heading);
      if (entry.slot == plan->target_slot) {
        ship.shield = kFullVitality;
        ship.armor = kFullVitality;
      }
    }
  }
  // The shooter's beam stays on for as long as the client holds it: its
  // hold would lock after a few seconds of fire, fewer frames than a slow
  // renderer needs to judge it.
  if (auto* beams = runtime.beam_world()) beams->restart_hold(plan->shooter_slot);
  staged_ = true;
  muzzle_ = plan->weapon;
  staged_source_ = plan->shooter_slot;
  staged_target_ = plan->target_slot;
  return false;
}

}  // namespace qorv_server::rendered_authority
