#pragma once
// The failure of a physical step: the physical world's own error, or the
// plasma, sustained beam, decoy flare, deployable weapon or guided weapon
// world's error from their stages, their sweeps and their contact
// resolution. The runtime driver reports each as its own kind
// and shows the inner text.
#include <string>
#include <variant>

#include "qorv_runtime/physical_world_errors.h"
#include "qorv_runtime/weapon_worlds/deployable_weapon_world.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_runtime/weapon_worlds/sustained_beam_world.h"
#include "qorv_runtime/weapon_worlds/weapon_world_errors.h"

namespace qorv_runtime {

struct PhysicalStepError {
  std::variant<PhysicalShipWorldUpdateError, PlasmaWeaponWorldUpdateError, GuidedWeaponWorldUpdateError,
               DecoyFlareWorldUpdateError, SustainedBeamWorldUpdateError, DeployableWeaponWorldUpdateError>
      error;

  // Every stage of the physical world fails with its own error; it converts.
  PhysicalStepError(PhysicalShipWorldUpdateError e) : error(e) {}  // NOLINT(google-explicit-constructor)
  PhysicalStepError(PlasmaWeaponWorldUpdateError e) : error(e) {}  // NOLINT(google-explicit-constructor)
  PhysicalStepError(GuidedWeaponWorldUpdateError e) : error(e) {}  // NOLINT(google-explicit-constructor)
  PhysicalStepError(DecoyFlareWorldUpdateError e) : error(e) {}    // NOLINT(google-explicit-constructor)
  PhysicalStepError(SustainedBeamWorldUpdateError e) : error(e) {}  // NOLINT(google-explicit-constructor)
  PhysicalStepError(DeployableWeaponWorldUpdateError e) : error(std::move(e)) {}  // NOLINT(google-explicit-constructor)

  const PhysicalShipWorldUpdateError* physical() const { return std::get_if<PhysicalShipWorldUpdateError>(&error); }
  const PlasmaWeaponWorldUpdateError* plasma() const { return std::get_if<PlasmaWeaponWorldUpdateError>(&error); }
  const GuidedWeaponWorldUpdateError* guided() const { return std::get_if<GuidedWeaponWorldUpdateError>(&error); }
  const DecoyFlareWorldUpdateError* flares() const { return std::get_if<DecoyFlareWorldUpdateError>(&error); }
  const SustainedBeamWorldUpdateError* beam() const { return std::get_if<SustainedBeamWorldUpdateError>(&error); }
  const DeployableWeaponWorldUpdateError* deployable_weapons() const {
    return std::get_if<DeployableWeaponWorldUpdateError>(&error);
  }

  friend bool operator==(const PhysicalStepError&, const PhysicalStepError&) = default;
  friend bool operator==(const PhysicalStepError& a, const PhysicalShipWorldUpdateError& b) {
    return a.physical() != nullptr && *a.physical() == b;
  }
};

// The inner error's text.
std::string message(const PhysicalStepError& error);

}  // namespace qorv_runtime
