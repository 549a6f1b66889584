/*
 * Checks the anchor list against the module set, the node and socket maps and the joints, and
 * returns the first failure. List size and identifier uniqueness come first, then each anchor
 * passes its own rules in document order. The same loop notes whether a centre of mass and a main
 * engine were met, so a missing required anchor is reported only once every single anchor has
 * passed.
 */
#include <algorithm>
#include <cmath>

#include "vevo_daza_dove/messages.h"
#include "vevo_daza_dove/validation.h"
#include "vevo_daza_dove/validation_support.h"

namespace vevo_daza_dove::validation {
namespace {

constexpr std::string_view kAnchorKinds[] = {"cockpit",        "main-engine",       "rocket-cell",        "plasma-muzzle",
                                             "centre-of-mass", "attitude-thruster", "equipment-hardpoint"};

bool contains(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

ShipResult<void> anchors(std::span<const ShipAnchor> list, const ModuleIdSet& module_ids, const NodeMap& node_map,
                         const SocketMap& socket_map, std::span<const ShipJoint> joint_list) {
  if (list.empty() || list.size() > 256) return validation_failure(msg::kAnchorCount);
  if (auto r = validation_support::unique(list, [](const auto& a) -> const std::string& { return a.id; }); !r) return r;

  bool centre_of_mass = false;
  bool main_engine = false;
  for (const auto& a : list) {
    if (auto r = validation_support::identifier(a.id); !r) return r;
    if (std::find(std::begin(kAnchorKinds), std::end(kAnchorKinds), a.kind) == std::end(kAnchorKinds)) {
      return validation_failure(msg::kAnchorKindUnsupported);
    }
    if (auto r = validation_support::frame(a.frame); !r) return r;
    // A clearance of zero is accepted; a NaN or an infinity already fails the first test.
    if (!std::isfinite(a.clearance_radius) || !(a.clearance_radius >= 0.0)) {
      return validation_failure(msg::kAnchorClearanceInvalid);
    }
    const auto node = node_map.find(a.node_id);
    if (node == node_map.end()) return validation_failure(msg::kInconsistentReferences);
    // Only plasma muzzles are articulated: any other anchor's frame is read in
    // ship coordinates, which on a turned node would be the wrong place.
    const bool on_turned_node = std::any_of(joint_list.begin(), joint_list.end(),
                                            [&](const ShipJoint& j) { return j.child_node_id == a.node_id; });
    if (on_turned_node && a.kind != "plasma-muzzle") return validation_failure(msg::kAnchorNodeBindingInvalid);

    // Starts false for an empty list, so an anchor without modules is refused. Every listed module
    // must belong to the ship, but only one has to sit on the anchor's node: modules A and B pass
    // on a node that carries A alone.
    bool modules_ok = !a.mounted_module_ids.empty();
    bool node_carries_one = false;
    for (const auto& module_id : a.mounted_module_ids) {
      modules_ok = modules_ok && module_ids.contains(module_id);
      node_carries_one = node_carries_one || contains(node->second->mounted_module_ids, module_id);
    }
    if (!modules_ok || !node_carries_one) return validation_failure(msg::kAnchorModuleBindingInvalid);

    if (a.socket_id) {
      const auto socket = socket_map.find(*a.socket_id);
      if (socket == socket_map.end()) return validation_failure(msg::kInconsistentReferences);
      const ShipEquipmentSocket& s = *socket->second;
      // A hardpoint is tied to its socket by sharing its identifier, even when nothing is
      // installed there. Any other kind needs the socket's installed module among its own modules,
      // so an empty socket refuses it.
      const bool bound = a.kind == "equipment-hardpoint"
                             ? s.id == a.id
                             : s.installed_module_id && contains(a.mounted_module_ids, *s.installed_module_id);
      if (!bound) return validation_failure(msg::kAnchorSocketBindingInvalid);
    }
    centre_of_mass = centre_of_mass || a.kind == "centre-of-mass";
    main_engine = main_engine || a.kind == "main-engine";
  }
  if (!centre_of_mass || !main_engine) return validation_failure(msg::kRequiredAnchorsMissing);
  return {};
}

}  // namespace vevo_daza_dove::validation
