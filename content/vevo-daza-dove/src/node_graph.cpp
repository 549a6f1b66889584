/*
 * Validates the node tree that mounts the modules, and the joints that turn some of its nodes. The
 * node check builds a map from id to node record, proves that every module is mounted exactly once
 * and that every node leads up to the root, and hands the map on. The joint check relies on that
 * map to tie each joint to a real parent and child pair. Both stop at the first broken rule.
 */
#include <algorithm>
#include <cmath>

#include "vevo_daza_dove/messages.h"
#include "vevo_daza_dove/validation.h"
#include "vevo_daza_dove/validation_support.h"

namespace vevo_daza_dove {
namespace validation_support {

// Climbs the parent links one lookup at a time. A path without repeats visits at most as many
// nodes as the map holds, so that bound is enough for a valid tree and also ends the walk on a
// cycle: with three nodes, a root two levels up is found on the third lookup.
bool reaches_root(std::string_view node_id, const validation::NodeMap& node_map) {
  std::string_view current = node_id;
  for (std::size_t lookups = 0; lookups < node_map.size(); ++lookups) {
    const auto found = node_map.find(current);
    if (found == node_map.end()) return false;
    const ShipNode& node = *found->second;
    if (node.id == "ship-root") return true;
    if (!node.parent_node_id) return false;
    current = *node.parent_node_id;
  }
  return false;
}

}  // namespace validation_support

namespace validation {

ShipResult<NodeMap> nodes(const ShipManifest& manifest, const RenderResourceMap& resources,
                          const ModuleIdSet& module_ids) {
  const auto& list = manifest.nodes;
  if (list.empty() || list.size() > 8) return validation_failure(msg::kNodeCount);
  if (auto r = validation_support::unique(list, [](const auto& n) -> const std::string& { return n.id; }); !r) {
    return std::unexpected(r.error());
  }
  // Each node draws a resource of its own, so a resource identifies at most one node.
  if (auto r = validation_support::unique(list, [](const auto& n) -> const std::string& { return n.render_resource_id; });
      !r) {
    return std::unexpected(r.error());
  }
  // The map stores pointers to the manifest's node records, so that list must stay in place and
  // unchanged while the map is in use.
  NodeMap map;
  for (const auto& n : list) map.emplace(n.id, &n);

  const auto root = map.find("ship-root");
  if (root == map.end()) return validation_failure(msg::kInconsistentReferences);
  if (root->second->parent_node_id || root->second->render_resource_id != "ship-hull") {
    return validation_failure(msg::kRootNodeInvalid);
  }

  std::set<std::string_view> mounted;
  for (const auto& n : list) {
    if (auto r = validation_support::identifier(n.id); !r) return std::unexpected(r.error());
    if (!resources.contains(n.render_resource_id)) return validation_failure(msg::kNodeResourceMissing);
    if (auto r = validation_support::frame(n.local_frame); !r) return std::unexpected(r.error());
    if (n.mounted_module_ids.empty()) return validation_failure(msg::kNodeHasNoModules);
    for (const auto& module_id : n.mounted_module_ids) {
      if (!module_ids.contains(module_id)) return validation_failure(msg::kNodeModuleMissing);
      // The id set holds no records, so the module is looked up again to compare its resource with
      // the one its node draws.
      const auto module = std::find_if(manifest.modules.begin(), manifest.modules.end(),
                                       [&](const ShipModule& m) { return m.id == module_id; });
      if (module == manifest.modules.end()) return validation_failure(msg::kInconsistentReferences);
      if (module->render_resource_id != n.render_resource_id) return validation_failure(msg::kNodeModuleResourceDrifted);
      // The set spans all nodes, so this catches a module listed twice in one node as well as one
      // shared by two nodes.
      if (!mounted.insert(module_id).second) return validation_failure(msg::kModuleMountedTwice);
    }
    // Only a missing parent or a node that is its own parent is caught here. Longer loops, such as
    // two nodes naming each other, are left to reaches_root below.
    if (n.parent_node_id && (!map.contains(*n.parent_node_id) || *n.parent_node_id == n.id)) {
      return validation_failure(msg::kNodeParentInvalid);
    }
  }
  // Every mounted id was already found in the module set, so a difference here means that some
  // module is mounted nowhere.
  if (mounted != module_ids) return validation_failure(msg::kNodesDoNotMountEveryModule);
  for (const auto& n : list) {
    if (!validation_support::reaches_root(n.id, map)) return validation_failure(msg::kNodesDoNotReachRoot);
  }
  return map;
}

ShipResult<void> joints(const ShipManifest& manifest, const NodeMap& node_map) {
  const auto& list = manifest.joints;
  if (list.size() > 4) return validation_failure(msg::kJointCount);
  if (auto r = validation_support::unique(list, [](const auto& j) -> const std::string& { return j.id; }); !r) return r;
  // One joint per child node, so a node's rotation has a single source.
  if (auto r = validation_support::unique(list, [](const auto& j) -> const std::string& { return j.child_node_id; });
      !r) {
    return r;
  }
  // True when some joint moves the given node; used both to refuse stacked joints and to find
  // nodes that lack one.
  const auto turned = [&](std::string_view node_id) {
    return std::any_of(list.begin(), list.end(), [&](const ShipJoint& j) { return j.child_node_id == node_id; });
  };

  for (const auto& j : list) {
    if (auto r = validation_support::identifier(j.id); !r) return r;
    if (j.kind != "revolute" || j.authority != "authoritative") {
      return validation_failure(msg::kJointContractUnsupported);
    }
    const auto child = node_map.find(j.child_node_id);
    // The joint must follow an existing link of the tree: its parent has to be the very parent
    // that the child node names.
    const bool bound = node_map.contains(j.parent_node_id) && child != node_map.end() &&
                       child->second->parent_node_id && *child->second->parent_node_id == j.parent_node_id;
    // The frame accessors compose only the child's own joint, so a joint
    // hanging below another joint would ignore the outer rotation.
    if (!bound || turned(j.parent_node_id)) return validation_failure(msg::kJointNodeBindingInvalid);
    if (auto r = validation_support::direction(j.axis); !r) return r;
    // Limits are strict on both sides of neutral and the whole travel is at most 0.5 radians:
    // -0.2, 0 and 0.25 pass with a travel of 0.45, while a neutral equal to either limit fails.
    // The finite test matters most for the speed, as infinity would pass the greater-than-zero
    // test.
    const bool motion_ok = std::isfinite(j.minimum_radians) && std::isfinite(j.neutral_radians) &&
                           std::isfinite(j.maximum_radians) && std::isfinite(j.maximum_speed_radians_per_second) &&
                           j.maximum_radians > j.neutral_radians && j.neutral_radians > j.minimum_radians &&
                           j.maximum_radians - j.minimum_radians <= 0.5 && j.maximum_speed_radians_per_second > 0.0 &&
                           j.return_policy == "spring-centered" && j.control_channel == "cannon-pitch";
    if (!motion_ok) return validation_failure(msg::kJointMotionInvalid);
  }

  // The reverse rule: apart from the root and cockpit-only nodes, a node may not exist without a
  // joint that turns it.
  for (const auto& n : manifest.nodes) {
    if (n.id != "ship-root" && !n.cockpit_only && !turned(n.id)) {
      return validation_failure(msg::kArticulatedNodeWithoutJoint);
    }
  }
  return {};
}

}  // namespace validation
}  // namespace vevo_daza_dove
