/*
 * Checks the cockpit part of a ship manifest against a fixed layout of one interior node, three
 * instrument panels, an eye anchor and a box for head movement. validate drives the checks and
 * returns the first failure it meets. It gets the interior node from validate_interior, follows
 * that node to its render resource, and hands the resource's bounds to instrument_fits for the
 * panels. The last step ties the eye and the head box to the collision box of the cell. The
 * manifest is read and not changed, and the node pointer passed back points into it.
 */
#include "vevo_daza_dove/cockpit_cell.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "vevo_daza_dove/messages.h"
#include "vevo_daza_dove/validation_support.h"

namespace vevo_daza_dove::cockpit_cell {
namespace {

struct InstrumentSlot {
  std::string_view id;
  std::string_view role;
};
// Order counts, because validate compares instrument i with slot i. The right three panels listed
// in another order are refused. The length of this table is also the required number of
// instruments.
constexpr InstrumentSlot kSlots[] = {
    {"status-port", "propulsion"}, {"status-centre", "ship"}, {"status-starboard", "weapons"}};

// Exact comparison without tolerance, so a frame that is off by a rounding error fails. The
// instrument check later compares panel frames with the render bounds without any transform, which
// relies on this node adding no offset or turn.
bool is_identity_frame(const ShipFrame& f) {
  return f.position.x == 0.0 && f.position.y == 0.0 && f.position.z == 0.0 && f.forward.x == 0.0 &&
         f.forward.y == 0.0 && f.forward.z == 1.0 && f.up.x == 0.0 && f.up.y == 1.0 && f.up.z == 0.0;
}

// Both ends are included. A NaN in any argument makes the result false, so NaN counts as out of
// range.
bool between(double lo, double v, double hi) { return lo <= v && v <= hi; }

// Returns the first match, or list.end() when there is none, so callers must compare with end()
// before dereferencing.
template <typename List, typename Id>
auto first_with_id(const List& list, const Id& id) {
  return std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.id == id; });
}

}  // namespace

// Treats the panel as a flat rectangle centred on its frame, wraps it in an axis-aligned box, then
// needs that box inside the interior and clear of the head box.
bool instrument_fits(const ShipCockpitInstrument& instrument, const ShipBounds& interior, const ShipBounds& head_box) {
  const ShipVector3& p = instrument.frame.position;
  const ShipVector3& f = instrument.frame.forward;
  const ShipVector3& u = instrument.frame.up;
  const double w = instrument.width_metres;
  const double h = instrument.height_metres;
  // Up cross forward gives the panel's sideways axis. With up (0,1,0) and forward (0,0,1) it is
  // (1,0,0). It has unit length when the two inputs are perpendicular unit vectors.
  const ShipVector3 q{u.y * f.z - u.z * f.y, u.z * f.x - u.x * f.z, u.x * f.y - u.y * f.x};
  // Half size of the wrapping box: width spreads along q and height along up. A panel 0.4 wide and
  // 0.2 high facing +Z gives (0.2, 0.1, 0), with no depth.
  const ShipVector3 e{(std::fabs(q.x) * w + std::fabs(u.x) * h) * 0.5, (std::fabs(q.y) * w + std::fabs(u.y) * h) * 0.5,
                      (std::fabs(q.z) * w + std::fabs(u.z) * h) * 0.5};
  const ShipVector3 lo{p.x - e.x, p.y - e.y, p.z - e.z};
  const ShipVector3 hi{p.x + e.x, p.y + e.y, p.z + e.z};
  const ShipVector3& rmin = interior.minimum;
  const ShipVector3& rmax = interior.maximum;
  const bool inside = between(rmin.x, lo.x, rmax.x) && between(rmin.y, lo.y, rmax.y) && between(rmin.z, lo.z, rmax.z) &&
                      between(rmin.x, hi.x, rmax.x) && between(rmin.y, hi.y, rmax.y) && between(rmin.z, hi.z, rmax.z);
  if (!inside) return false;
  const ShipVector3& bmin = head_box.minimum;
  const ShipVector3& bmax = head_box.maximum;
  // One axis without overlap is enough to separate two boxes, and touching faces count as clear.
  // Because the wrapping box is tested, a tilted panel can be refused although its own surface
  // misses the head box.
  return hi.x <= bmin.x || hi.y <= bmin.y || hi.z <= bmin.z || bmax.x <= lo.x || bmax.y <= lo.y || bmax.z <= lo.z;
}

ShipResult<const ShipNode*> validate_interior(const ShipManifest& m, const ShipCockpitCell& cell) {
  const auto node = first_with_id(m.nodes, cell.interior_node_id);
  if (node == m.nodes.end()) return validation_failure(msg::kInconsistentReferences);
  // Any joint that has this node as its child rules it out, whatever else the joint holds.
  const bool turned = std::any_of(m.joints.begin(), m.joints.end(),
                                  [&](const ShipJoint& j) { return j.child_node_id == node->id; });
  // The order protects the accesses: the parent is tested before it is dereferenced, and the
  // module count before element 0 is read.
  const bool fixed = node->id == "cockpit-interior" && node->cockpit_only && node->parent_node_id &&
                     *node->parent_node_id == "ship-root" && !turned && node->mounted_module_ids.size() == 1 &&
                     node->mounted_module_ids[0] == "cockpit-interior" && is_identity_frame(node->local_frame);
  if (!fixed) return validation_failure(msg::kCockpitInteriorInvalid);
  // validate indexes the instruments by slot without a check of its own, so this count has to be
  // settled first.
  if (cell.instruments.size() != std::size(kSlots)) return validation_failure(msg::kCockpitInstrumentCount);
  return &*node;
}

ShipResult<void> validate(const ShipManifest& m) {
  if (!m.cockpit_cell) return validation_failure(msg::kCockpitCellMissing);
  const ShipCockpitCell& cell = *m.cockpit_cell;
  // Together with the cockpit_only test in validate_interior, this makes the named interior the
  // single cockpit-only node.
  if (std::count_if(m.nodes.begin(), m.nodes.end(), [](const ShipNode& n) { return n.cockpit_only; }) != 1) {
    return validation_failure(msg::kCockpitVisibility);
  }
  if (auto r = validation_support::bounds(cell.head_motion_bounds); !r) return r;
  const auto interior = validate_interior(m, cell);
  if (!interior) return std::unexpected(interior.error());
  const auto resource = first_with_id(m.render_resources, (*interior)->render_resource_id);
  if (resource == m.render_resources.end()) return validation_failure(msg::kInconsistentReferences);

  for (std::size_t i = 0; i < std::size(kSlots); ++i) {
    const ShipCockpitInstrument& instrument = cell.instruments[i];
    if (auto r = validation_support::frame(instrument.frame); !r) return r;
    // Width may be 0.08 to 2.0 and height 0.1 to 1.0, ends included, so 0.09 passes as a width but
    // fails as a height.
    const bool surface_ok = instrument.id == kSlots[i].id && instrument.role == kSlots[i].role &&
                            between(0.08, instrument.width_metres, 2.0) &&
                            between(0.1, instrument.height_metres, 1.0) &&
                            instrument_fits(instrument, resource->bounds, cell.head_motion_bounds);
    if (!surface_ok) return validation_failure(msg::kCockpitInstrumentSurface);
  }

  if (cell.eye_anchor_id != "cockpit" || cell.collision_shape_id != "cockpit-cell") {
    return validation_failure(msg::kCockpitOwnership);
  }
  const auto& shapes = m.gameplay_collision.shapes;
  const auto box = first_with_id(shapes, std::string_view("cockpit-cell"));
  if (box == shapes.end()) return validation_failure(msg::kInconsistentReferences);
  const auto eye = first_with_id(m.anchors, std::string_view("cockpit"));
  if (eye == m.anchors.end()) return validation_failure(msg::kInconsistentReferences);

  const ShipVector3& c = box->center;
  const ShipVector3& h = box->half_extents;
  // Pulls every face of the collision box in by 0.08. A centre of 0 with half extent 0.5 leaves
  // -0.42 to 0.42. With a half extent below 0.08, lo passes hi and nothing can fit.
  const ShipVector3 lo{(c.x - h.x) + 0.08, (c.y - h.y) + 0.08, (c.z - h.z) + 0.08};
  const ShipVector3 hi{(c.x + h.x) + (-0.08), (c.y + h.y) + (-0.08), (c.z + h.z) + (-0.08)};
  const ShipBounds& head = cell.head_motion_bounds;
  const ShipVector3& eye_at = eye->frame.position;
  // Both corners of the head box must lie in the reduced box and the eye in the head box, so the
  // eye keeps the 0.08 margin too.
  const bool eye_ok =
      eye->node_id == "ship-root" && eye->kind == "cockpit" &&
      std::find(eye->mounted_module_ids.begin(), eye->mounted_module_ids.end(), "canopy-module") !=
          eye->mounted_module_ids.end() &&
      between(lo.x, head.minimum.x, hi.x) && between(lo.y, head.minimum.y, hi.y) &&
      between(lo.z, head.minimum.z, hi.z) && between(lo.x, head.maximum.x, hi.x) &&
      between(lo.y, head.maximum.y, hi.y) && between(lo.z, head.maximum.z, hi.z) &&
      between(head.minimum.x, eye_at.x, head.maximum.x) && between(head.minimum.y, eye_at.y, head.maximum.y) &&
      between(head.minimum.z, eye_at.z, head.maximum.z);
  if (!eye_ok) return validation_failure(msg::kCockpitEyeMotion);
  return {};
}

}  // namespace vevo_daza_dove::cockpit_cell
