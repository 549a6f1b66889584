// The weapon launch origin scenario's hooks: switching it on, staging the
// client's cases and retiring the owner's rockets between them.
#include <cmath>
#include <string>
#include <vector>

#include "acceptance_guards.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/acceptance_staging.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/weapon_launch_origin_acceptance.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"

namespace qorv_server::rendered_authority::authority_acceptance {

namespace {

namespace wlo = weapon_launch_origin;
using Kind = RenderedServerAuthorityErrorKind;
using Error = RenderedServerAuthorityError;

constexpr float kDegreesPerRadian = 57.29578f;
// The condition a first staging gives the target.
constexpr float kFreshTarget = 100.0f;

std::unexpected<wlo::Error> staging_error(const qorv_runtime::PhysicalShipWorldUpdateError& error) {
  return std::unexpected(wlo::Error{wlo::Error::Kind::Staging, qorv_runtime::message(error)});
}

std::array<float, 3> array_of(const qorv_host_api::PhysicsVector3& v) { return {v.x, v.y, v.z}; }

// The yaw of a planned orientation about the vertical axis, in degrees.
float planned_yaw(const qorv_host_api::PhysicsOrientation& orientation) {
  return 2.0f * std::atan2(orientation.y, orientation.w) * kDegreesPerRadian;
}

std::expected<wlo::StagedCase, wlo::Error> stage_case(RenderedServerAuthority& authority,
                                                     qorv_host_api::ProductHost& host,
                                                     const qorv_runtime::WeaponLaunchCase& launch,
                                                     bool first_staging) {
  namespace plan_of = qorv_runtime::weapon_launch_origin_acceptance;
  auto& scenario = authority.scenarios().weapon_launch_origin;
  if (!scenario) return std::unexpected(wlo::Error{wlo::Error::Kind::NotEnabled, {}});
  auto& runtime = authority.runtime();
  if (!scenario->armed()) {
    if (auto armed = scenario->arm(host, runtime); !armed) return std::unexpected(armed.error());
  }
  if (!scenario->armed()) return std::unexpected(wlo::Error{wlo::Error::Kind::Unarmed, {}});

  const auto plan = plan_of::staging_plan(runtime, scenario->owner(), scenario->target(), launch);
  if (!plan) return staging_error(plan.error());
  const auto staged = plan_of::collect_staged_ships(runtime, *plan);
  if (!staged) return staging_error(staged.error());
  // Every yaw is known before anything moves: a pose without one moves
  // nothing.
  std::vector<float> yaws;
  yaws.reserve(staged->size());
  for (const auto& entry : *staged) {
    const float yaw = planned_yaw(entry.pose.orientation);
    if (!std::isfinite(yaw)) return std::unexpected(wlo::Error{wlo::Error::Kind::NonFiniteYaw, std::to_string(entry.slot)});
    yaws.push_back(yaw);
  }

  // The host bodies first; a refusal sets those moved back, newest first,
  // and leaves every record as it was.
  for (std::size_t moved = 0; moved < staged->size(); ++moved) {
    const auto& entry = (*staged)[moved];
    const qorv_host_api::PhysicsTransform pose{entry.pose.position, entry.pose.orientation, {}};
    if (auto placed = entry.ship.set_native_transform(host, pose); !placed) {
      for (std::size_t k = moved; k-- > 0;) {
        const auto& back = (*staged)[k];
        (void)back.ship.set_native_transform(host, back.ship.transform);
      }
      return staging_error(qorv_runtime::PhysicalShipWorldUpdateError::of(placed.error()));
    }
  }
  auto* world = runtime.physical_world();
  if (world == nullptr) return std::unexpected(wlo::Error{wlo::Error::Kind::NoPhysicalWorld, {}});
  for (std::size_t k = 0; k < staged->size(); ++k) {
    const auto& entry = (*staged)[k];
    auto& slot = world->ships.at(entry.slot);
    if (!slot) return std::unexpected(wlo::Error{wlo::Error::Kind::SlotMissing, std::to_string(entry.slot)});
    slot->transform = {entry.pose.position, entry.pose.orientation, {}};
    qorv_runtime::physical_ship_world::acceptance_staging::apply_full_reset(*slot, yaws[k]);
    // The pair hangs where it is staged: without the hold, the tick that
    // fires would let hover and gravity move the shooter before its weapon
    // resolves the launch frame. The hold stops only the motion stage; the
    // cannon still turns and the weapons still charge and fire.
    if (entry.slot == plan->shooter_slot || entry.slot == plan->target_slot) slot->position_held = true;
    if (first_staging && entry.slot == plan->target_slot) {
      slot->shield = kFreshTarget;
      slot->armor = kFreshTarget;
    }
  }

  const wlo::StagedCase record{launch,
                               plan->shooter_slot,
                               plan->target_slot,
                               array_of(plan->target.position),
                               plan->weapon.position,
                               plan->weapon.forward,
                               plan->weapon.up};
  scenario->record_staged(record);
  // The client counts a case's frames as ticks from its first staging on:
  // the fixed step starts afresh, so that time owed from before (the lobby,
  // the ship materialising, each frame slower than a tick) is not run off two
  // ticks a frame while the case holds its trigger.
  if (first_staging) runtime.restart_fixed_step();
  if (auto refreshed = scenario->refresh(runtime); !refreshed) return std::unexpected(refreshed.error());
  return record;
}

void log_error(qorv_host_api::ProductHost& host, const std::string& line) {
  (void)qorv_host_api::log(host, qorv_host_api::kLogError, wlo::kCategory, line);
}

}  // namespace

HookResult enable_weapon_launch_origin_acceptance(RenderedServerAuthority& authority) {
  const auto slot = exclusive_local(authority);
  if (!slot) return std::unexpected(slot.error());
  authority.scenarios().weapon_launch_origin.emplace(*slot);
  return {};
}

std::expected<wlo::StagedCase, Error> stage_weapon_launch_origin_case(RenderedServerAuthority& authority,
                                                                     qorv_host_api::ProductHost& host,
                                                                     const qorv_runtime::WeaponLaunchCase& launch,
                                                                     bool first_staging) {
  if (authority.lan_host()) return std::unexpected(Error::of(Kind::Configuration));
  auto staged = stage_case(authority, host, launch, first_staging);
  if (!staged) {
    log_error(host, "[weapon-launch-origin] phase=authority-stage error=" + wlo::debug_string(staged.error()));
    return std::unexpected(Error::of(Kind::WeaponLaunchOrigin));
  }
  return *staged;
}

std::expected<std::uint8_t, Error> retire_weapon_launch_origin_rockets(RenderedServerAuthority& authority,
                                                                       qorv_host_api::ProductHost& host) {
  if (authority.lan_host()) return std::unexpected(Error::of(Kind::Configuration));
  const auto& scenario = authority.scenarios().weapon_launch_origin;
  if (!scenario) return std::unexpected(Error::of(Kind::WeaponLaunchOrigin));
  const auto retired = authority.runtime().retire_guided_acceptance_projectiles(host, scenario->owner());
  if (!retired) {
    log_error(host, "[weapon-launch-origin] phase=rocket-retire error=" + qorv_runtime::message(retired.error()));
    return std::unexpected(Error::of(Kind::WeaponLaunchOrigin));
  }
  return *retired;
}

}  // namespace qorv_server::rendered_authority::authority_acceptance
