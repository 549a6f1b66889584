#pragma once
// The debug forms of the records the bot parity harness prints in its
// failure and interruption lines: "TypeName { field: value, ... }", floats
// in their shortest decimal form.
#include <optional>
#include <string>

#include "qorv_host_api/physics_values.h"
#include "qorv_runtime/bot_world/pilot.h"
#include "qorv_runtime/bot_world/tactical_records.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_simulation/ship_flight_control.h"
#include "qorv_simulation/ship_weapon_control.h"

namespace qorv_server::bot_parity_acceptance {

std::string debug_form(const qorv_simulation::ShipWeaponControl& control);
std::string debug_form(const qorv_simulation::ShipFlightControl& control);
std::string debug_form(const qorv_runtime::PlasmaWeaponPlayerState& state);
std::string debug_form(const qorv_runtime::GuidedWeaponPlayerState& state);
std::string debug_form(const qorv_host_api::PhysicsTransform& transform);
std::string debug_form(const qorv_simulation::PlasmaChargeShot& shot);
std::string debug_form(const qorv_runtime::BotStructureAttackSnapshot& attack);
std::string debug_form(const qorv_runtime::StrategicActionOutcome& outcome);

// Some(form) or None.
template <typename T>
std::string optional_form(const std::optional<T>& value) {
  return value ? "Some(" + debug_form(*value) + ")" : std::string("None");
}

}  // namespace qorv_server::bot_parity_acceptance
