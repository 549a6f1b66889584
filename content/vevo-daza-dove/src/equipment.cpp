/*
 * Checks the equipment sockets and the actuators of a ship. The two functions are independent but
 * share a pattern: list size, then duplicate ids, then each entry's frame, direction and contract,
 * with the first failure returned. Both look module ids up in the caller's set.
 */
#include <cmath>

#include "vevo_daza_dove/messages.h"
#include "vevo_daza_dove/validation.h"
#include "vevo_daza_dove/validation_support.h"

namespace vevo_daza_dove::validation {

// The map holds pointers into list, so the storage behind the span must outlive it and stay in
// place. An empty list is valid and gives an empty map.
ShipResult<SocketMap> sockets(std::span<const ShipEquipmentSocket> list, const ModuleIdSet& module_ids) {
  if (list.size() > 32) return validation_failure(msg::kSocketCount);
  // Has to come before the map is filled, since emplace would silently keep the first of two equal
  // ids.
  if (auto r = validation_support::unique(list, [](const auto& s) -> const std::string& { return s.id; }); !r) {
    return std::unexpected(r.error());
  }
  SocketMap map;
  for (const auto& s : list) map.emplace(s.id, &s);

  for (const auto& s : list) {
    if (auto r = validation_support::identifier(s.id); !r) return std::unexpected(r.error());
    if (auto r = validation_support::frame(s.frame); !r) return std::unexpected(r.error());
    if (auto r = validation_support::direction(s.recoil_axis); !r) return std::unexpected(r.error());
    // installed_module and installed_module_id must be both present or both absent, and a given id
    // must be known.
    const bool ok = !s.symmetry_group.empty() && !s.equipment_class.empty() && !s.power_bus.empty() &&
                    !s.coolant_loop.empty() && std::isfinite(s.maximum_module_mass) && s.maximum_module_mass > 0.0 &&
                    (!s.installed_module_id || module_ids.contains(*s.installed_module_id)) &&
                    s.installed_module.has_value() == s.installed_module_id.has_value();
    if (!ok) return validation_failure(msg::kSocketInvalid);
  }
  return map;
}

ShipResult<void> actuators(std::span<const ShipActuator> list, const ModuleIdSet& module_ids) {
  if (list.empty() || list.size() > 64) return validation_failure(msg::kActuatorCount);
  if (auto r = validation_support::unique(list, [](const auto& a) -> const std::string& { return a.id; }); !r) return r;
  std::size_t fx_frames = 0;
  // An actuator without effect frames still counts as one. Three actuators with 0, 2 and 5 frames
  // make 1 + 2 + 5 = 8. As each adds at least one, the limit of 16 also caps the number of
  // actuators.
  for (const auto& a : list) fx_frames += a.fx_frames.empty() ? 1 : a.fx_frames.size();
  if (fx_frames > 16) return validation_failure(msg::kFxFrameCount);

  for (const auto& a : list) {
    if (auto r = validation_support::identifier(a.id); !r) return r;
    if (auto r = validation_support::frame(a.frame); !r) return r;
    if (auto r = validation_support::direction(a.force_direction); !r) return r;
    bool ok = (a.kind == "reaction-control" || a.kind == "main-engine") &&
              std::isfinite(a.maximum_force_in_simulation_units) && a.maximum_force_in_simulation_units > 0.0 &&
              !a.control_channels.empty() && a.control_channels.size() <= 12 && !a.fx_profile.empty() &&
              !a.emissive_region.empty() && !a.mounted_module_ids.empty();
    for (const auto& channel : a.control_channels) ok = ok && !channel.empty();
    // Folding into ok reports an unknown module with the same message as the other contract
    // errors.
    for (const auto& module_id : a.mounted_module_ids) ok = ok && module_ids.contains(module_id);
    if (!ok) return validation_failure(msg::kActuatorContractInvalid);
    for (const auto& f : a.fx_frames) {
      if (auto r = validation_support::frame(f); !r) return r;
    }
  }
  return {};
}

}  // namespace vevo_daza_dove::validation
