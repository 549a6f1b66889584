#pragma once
// The section checks of ship admission and the lookup maps they hand on. Each
// check reads its inputs only and returns success (with its map, where it
// builds one) or the ShipDataError (kind Validation) of its first failing rule:
// counts first, then uniqueness over the whole list, then the entries in
// document order, each through its rules in their listed order. The maps
// borrow the manifest's records and live no longer than admission.
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "vevo_daza_dove/model.h"
#include "vevo_daza_dove/ship_data_error.h"

namespace vevo_daza_dove::validation {

// Render resource identifier to its record, in byte order of the identifiers.
using RenderResourceMap = std::map<std::string_view, const ShipRenderResource*>;
// The identifiers of all modules, in byte order.
using ModuleIdSet = std::set<std::string_view>;
// Node identifier to its record.
using NodeMap = std::map<std::string_view, const ShipNode*>;
// Socket identifier to its record.
using SocketMap = std::map<std::string_view, const ShipEquipmentSocket*>;

// 1 to 8 resources with unique identifiers; each with a safe path inside the
// ship's artifact ("ship.glb" or below "attachments/", ending ".glb", of the
// catalogue path alphabet with no empty, "." or ".." segment), a 64-digit
// digest, one primitive and triangle geometry, and valid bounds; the root
// "ship-hull" at "ship.glb" with the manifest's "renderSha256"; and sums equal
// to the manifest's primitive, vertex and index counts.
ShipResult<RenderResourceMap> render_resources(std::span<const ShipRenderResource> resources,
                                               std::string_view render_sha256, std::int32_t primitive_count,
                                               std::int32_t vertex_count, std::int32_t index_count);

// True when `path` is a safe artifact path (the "unsafe" rule above).
bool is_safe_artifact_path(std::string_view path);

// 1 to 128 modules with unique identifiers, each with a kind, a known join
// policy and material zone and a geometry span inside its render resource;
// then the modules of every resource tile its vertices and its indices exactly.
ShipResult<ModuleIdSet> modules(std::span<const ShipModule> list, const RenderResourceMap& resources);

// Every module but "hull-shell" joined to a parent module by exactly one
// interface of a known kind with a distinct positive assembly order.
ShipResult<void> interfaces(std::span<const ShipAssemblyInterface> list, const ModuleIdSet& module_ids);

// 1 to 8 nodes with unique identifiers and unique render resources; the root
// "ship-root" unparented on "ship-hull"; each node with a known resource, a
// valid frame and its own modules (each mounted once, from its resource) and a
// parent that is another node; every module mounted; every node reaching the
// root.
ShipResult<NodeMap> nodes(const ShipManifest& manifest, const RenderResourceMap& resources,
                          const ModuleIdSet& module_ids);

// At most 4 revolute "cannon-pitch" joints, one per child, each between a node
// and its parent, that parent not itself turned by a joint (a joint's frames
// are composed with no outer joint), with a unit axis and a motion range of at
// most 0.5 radians around the neutral angle; every node but the root and
// cockpit-only nodes is turned by a joint.
ShipResult<void> joints(const ShipManifest& manifest, const NodeMap& node_map);

// At most 32 sockets with unique identifiers, each with a valid frame and
// recoil axis, its texts, a positive finite mass limit, and an installed
// module (type and identifier together) that is a module of the ship.
ShipResult<SocketMap> sockets(std::span<const ShipEquipmentSocket> list, const ModuleIdSet& module_ids);

// 1 to 256 anchors with unique identifiers, each of a known kind with a valid
// frame and clearance, on a node of the ship (only plasma muzzles on a node
// that a joint turns), mounting modules that its node carries, and bound to a
// fitting socket when it names one; at least one centre of mass and one main
// engine.
ShipResult<void> anchors(std::span<const ShipAnchor> list, const ModuleIdSet& module_ids, const NodeMap& node_map,
                         const SocketMap& socket_map, std::span<const ShipJoint> joint_list);

// 1 to 64 actuators with unique identifiers and at most 16 physical FX frames
// in all; each with valid frames, a unit force direction and its contract.
ShipResult<void> actuators(std::span<const ShipActuator> list, const ModuleIdSet& module_ids);

// The three box-containment tests, each axis by axis with an absolute
// tolerance of 1e-9 metres, equality included; a NaN never holds.
// `inner` lies within `outer`.
bool contains_bounds(const ShipBounds& outer, const ShipBounds& inner);
// A body-local box lies within the body box from -half to +half.
bool body_local_shape_inside(const ShipVector3& half, const ShipDestructionCollisionShape& shape);
// A box by centre and half extents lies within `bounds`.
bool body_local_box_inside(const ShipBounds& bounds, const ShipVector3& center, const ShipVector3& half_extents);

// The destruction product, when there is one: identifier, budget (60 to 600
// ticks, 1 to 4 hero bodies, one per component), unique component ids and
// modules, then each component in order (destruction_component).
ShipResult<void> destruction(const ShipManifest& manifest, const RenderResourceMap& resources,
                             const ModuleIdSet& module_ids, const NodeMap& node_map);

// One component: identifiers; its module, node and resource exist and bind
// (mask bit of the module's place on its node, a removable interface, another
// module as cap); bounds inside its resource with "localCenter" their exact
// midpoint; 1 to 4 collision boxes inside the body; its motion contract (the
// quality priority not used by an earlier component, tracked in
// `priorities_seen`); a unit separation direction; effect points inside the
// body.
ShipResult<void> destruction_component(const ShipDestructionComponent& component, const ShipManifest& manifest,
                                       const RenderResourceMap& resources, const ModuleIdSet& module_ids,
                                       const NodeMap& node_map, std::set<std::int32_t>& priorities_seen);

// The gameplay collision product against the ship's identity and bounds:
// identifiers, a 24-digit identity equal to the recomputed one, the fixed
// method and policy, an outward error of 0 to 0.01, nine boxes; the shield
// sphere at the origin with margin 1080 and the radius its boxes require; the
// nine fixed box identifiers in order, each box centred on x = +0, finite,
// with positive half extents and inside the ship's bounds.
ShipResult<void> gameplay_collision(const ShipGameplayCollisionProduct& product, std::string_view ship_id,
                                    const ShipBounds& ship_bounds);

}  // namespace vevo_daza_dove::validation

namespace vevo_daza_dove::validation_support {

// True when the parent chain from `node_id` arrives at "ship-root" within as
// many lookups as the map has nodes (so a cycle answers false).
bool reaches_root(std::string_view node_id, const validation::NodeMap& node_map);

// A range of a render resource's vertices or indices.
struct GeometryRange {
  std::int32_t start = 0;
  std::int32_t count = 0;
};

// The ranges, ordered by start, tile 0 to `total` with neither gap nor
// overlap: "ship geometry ranges are not contiguous" at a gap or overlap, "ship
// manifest references inconsistent data" when the running end overflows, "ship
// geometry ranges do not exactly cover their resource" when it ends elsewhere.
ShipResult<void> exact_coverage(std::vector<GeometryRange> ranges, std::int32_t total);

}  // namespace vevo_daza_dove::validation_support
