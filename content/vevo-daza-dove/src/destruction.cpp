/*
 * Checks the optional destruction section of a manifest, in which each component binds a removable
 * module to a node, a render resource, bounds, collision boxes and motion limits. destruction
 * settles the totals and the uniqueness of ids, then runs destruction_component over the list in
 * order and stops at the first failure. One set of quality priorities is passed through those
 * calls, so a clash between components is found at the later one. The box tests share a small
 * tolerance, and body_local_box_inside also serves the gameplay collision check.
 */
#include <algorithm>
#include <cmath>

#include "vevo_daza_dove/messages.h"
#include "vevo_daza_dove/validation.h"
#include "vevo_daza_dove/validation_support.h"

namespace vevo_daza_dove::validation {
namespace {

// Absorbs rounding in sums such as centre plus half extent. The comparison of local_center with
// the midpoint does not use it.
constexpr double kTolerance = 1e-9;

using validation_support::finite;

// p is measured from the centre of the body, so one absolute value covers both opposite faces. No
// tolerance applies: 0.5000000001 against a half size of 0.5 fails.
bool point_inside(const ShipVector3& p, const ShipVector3& half) {
  return finite(p) && std::fabs(p.x) <= half.x && std::fabs(p.y) <= half.y && std::fabs(p.z) <= half.z;
}

}  // namespace

// Equal faces pass, so a box contains itself. A NaN in either box makes a comparison false and the
// result with it.
bool contains_bounds(const ShipBounds& outer, const ShipBounds& inner) {
  return inner.minimum.x >= outer.minimum.x - kTolerance && inner.minimum.y >= outer.minimum.y - kTolerance &&
         inner.minimum.z >= outer.minimum.z - kTolerance && inner.maximum.x <= outer.maximum.x + kTolerance &&
         inner.maximum.y <= outer.maximum.y + kTolerance && inner.maximum.z <= outer.maximum.z + kTolerance;
}

// The shape's centre is relative to the body's centre, so |c| + e is its farthest reach on an
// axis. With half 1.0 and centre -0.7, an extent of 0.2 reaches 0.9 and passes, while 0.4 reaches
// 1.1 and fails. A negative extent would shrink the reach, so the caller tests the sign first.
bool body_local_shape_inside(const ShipVector3& half, const ShipDestructionCollisionShape& shape) {
  const ShipVector3& c = shape.center;
  const ShipVector3& e = shape.half_extents;
  return std::fabs(c.x) + e.x <= half.x + kTolerance && std::fabs(c.y) + e.y <= half.y + kTolerance &&
         std::fabs(c.z) + e.z <= half.z + kTolerance;
}

// These bounds need not be centred on the origin, so the low and high faces are tested separately.
// Bounds of -1 to 3 accept centre 2 with half extent 1, which spans 1 to 3.
bool body_local_box_inside(const ShipBounds& bounds, const ShipVector3& center, const ShipVector3& half_extents) {
  const ShipVector3& c = center;
  const ShipVector3& e = half_extents;
  return c.x - e.x >= bounds.minimum.x - kTolerance && c.y - e.y >= bounds.minimum.y - kTolerance &&
         c.z - e.z >= bounds.minimum.z - kTolerance && c.x + e.x <= bounds.maximum.x + kTolerance &&
         c.y + e.y <= bounds.maximum.y + kTolerance && c.z + e.z <= bounds.maximum.z + kTolerance;
}

// Depends on earlier calls through priorities_seen, to which it adds this component's priority
// once the motion checks pass. Use a fresh set for each manifest.
ShipResult<void> destruction_component(const ShipDestructionComponent& c, const ShipManifest& manifest,
                                       const RenderResourceMap& resources, const ModuleIdSet& module_ids,
                                       const NodeMap& node_map, std::set<std::int32_t>& priorities_seen) {
  for (const std::string* id : {&c.id, &c.module_id, &c.node_id, &c.render_resource_id, &c.retained_cap_module_id}) {
    if (auto r = validation_support::identifier(*id); !r) return r;
  }

  // C2: references.
  const auto module = std::find_if(manifest.modules.begin(), manifest.modules.end(),
                                   [&](const ShipModule& m) { return m.id == c.module_id; });
  const auto node = node_map.find(c.node_id);
  const auto resource = resources.find(c.render_resource_id);
  // All three lookups must succeed before module, node or resource is dereferenced below.
  if (module == manifest.modules.end() || node == node_map.end() || resource == resources.end()) {
    return validation_failure(msg::kInconsistentReferences);
  }
  const auto& mounted = node->second->mounted_module_ids;
  const auto place = std::find(mounted.begin(), mounted.end(), c.module_id);
  // The place becomes a shift count on a 64-bit value, and a shift by 64 or more is undefined, so
  // 63 is the last usable place.
  if (place == mounted.end() || place - mounted.begin() > 63) return validation_failure(msg::kInconsistentReferences);
  const auto bit = static_cast<unsigned>(place - mounted.begin());

  // C3: binding.
  const bool removable = std::any_of(
      manifest.assembly_interfaces.begin(), manifest.assembly_interfaces.end(),
      [&](const ShipAssemblyInterface& i) { return i.child_module_id == c.module_id && i.removable; });
  // The mask must hold exactly the bit of the module's place in the node's mounted list: the third
  // module has place 2 and mask 4. Reordering that list therefore changes which mask is valid. The
  // retained cap must be a known module other than the component's own.
  const bool bound = module->render_resource_id == c.render_resource_id &&
                     node->second->render_resource_id == c.render_resource_id &&
                     c.component_mask == (std::uint64_t{1} << bit) && c.retained_cap_module_id != c.module_id &&
                     module_ids.contains(c.retained_cap_module_id) && removable;
  if (!bound) return validation_failure(msg::kDestructionBindingInvalid);

  // C4, C5: bounds.
  if (auto r = validation_support::bounds(c.bounds); !r) return r;
  const ShipBounds& b = c.bounds;
  // The centre must equal the midpoint exactly as computed here. A writer that uses another
  // formula, such as minimum plus half the size, may round differently and be refused.
  if (!contains_bounds(resource->second->bounds, b) || c.local_center.x != (b.minimum.x + b.maximum.x) * 0.5 ||
      c.local_center.y != (b.minimum.y + b.maximum.y) * 0.5 || c.local_center.z != (b.minimum.z + b.maximum.z) * 0.5) {
    return validation_failure(msg::kDestructionBoundsInvalid);
  }
  // Bounds of -1 to 3 have centre 1 and half size 2. The shapes and effect anchors below are
  // compared with this half size, so they are relative to the centre and not to the bounds' own
  // origin.
  const ShipVector3 half{(b.maximum.x - b.minimum.x) * 0.5, (b.maximum.y - b.minimum.y) * 0.5,
                         (b.maximum.z - b.minimum.z) * 0.5};

  // C6, C7: collision boxes.
  if (c.collision_shapes.empty() || c.collision_shapes.size() > 4) {
    return validation_failure(msg::kDestructionShapeCount);
  }
  for (const auto& shape : c.collision_shapes) {
    const ShipVector3& e = shape.half_extents;
    if (!finite(shape.center) || !finite(e) || !(e.x > 0.0) || !(e.y > 0.0) || !(e.z > 0.0) ||
        !body_local_shape_inside(half, shape)) {
      return validation_failure(msg::kDestructionShapeInvalid);
    }
  }

  // C8: motion contract.
  const bool motion_ok =
      (c.mass_class == "light" || c.mass_class == "medium" || c.mass_class == "heavy") &&
      std::isfinite(c.presentation_mass) && c.presentation_mass > 0.0 && std::isfinite(c.minimum_linear_speed) &&
      c.minimum_linear_speed > 0.0 && std::isfinite(c.maximum_linear_speed) &&
      c.maximum_linear_speed >= c.minimum_linear_speed && std::isfinite(c.minimum_angular_speed) &&
      c.minimum_angular_speed > 0.0 && std::isfinite(c.maximum_angular_speed) &&
      c.maximum_angular_speed >= c.minimum_angular_speed && c.deterministic_seed != 0 && c.quality_priority >= 1 &&
      c.quality_priority <= 4 && !priorities_seen.contains(c.quality_priority) && c.hide_intact_component;
  if (!motion_ok) return validation_failure(msg::kDestructionMotionInvalid);
  // Recorded after the test above, which would otherwise find the component's own priority. Values
  // run from 1 to 4 and gaps are allowed: two components may use 1 and 4.
  priorities_seen.insert(c.quality_priority);

  // C9, C10.
  if (auto r = validation_support::direction(c.separation_direction); !r) return r;
  for (const ShipVector3* p : {&c.fx_anchors.seam_flash, &c.fx_anchors.sparks, &c.fx_anchors.smoke}) {
    if (!point_inside(*p, half)) return validation_failure(msg::kDestructionFxAnchorInvalid);
  }
  return {};
}

ShipResult<void> destruction(const ShipManifest& manifest, const RenderResourceMap& resources,
                             const ModuleIdSet& module_ids, const NodeMap& node_map) {
  // The section is optional, so a manifest without it passes.
  if (!manifest.destruction) return {};
  const ShipDestructionProduct& d = *manifest.destruction;
  if (auto r = validation_support::identifier(d.id); !r) return r;
  // The range of maximum_hero_bodies is tested before the cast, so a negative value cannot turn
  // into a huge size. The component count must equal it: a value of 3 needs exactly three
  // components.
  if (d.lifetime_ticks < 60 || d.lifetime_ticks > 600 || d.maximum_hero_bodies < 1 || d.maximum_hero_bodies > 4 ||
      d.components.size() != static_cast<std::size_t>(d.maximum_hero_bodies)) {
    return validation_failure(msg::kDestructionBudget);
  }
  if (auto r = validation_support::unique(d.components, [](const auto& c) -> const std::string& { return c.id; }); !r) {
    return r;
  }
  // A module may belong to one component at most, even when the component ids differ.
  if (auto r = validation_support::unique(d.components, [](const auto& c) -> const std::string& { return c.module_id; });
      !r) {
    return r;
  }
  std::set<std::int32_t> priorities;
  for (const auto& c : d.components) {
    if (auto r = destruction_component(c, manifest, resources, module_ids, node_map, priorities); !r) return r;
  }
  return {};
}

}  // namespace vevo_daza_dove::validation
