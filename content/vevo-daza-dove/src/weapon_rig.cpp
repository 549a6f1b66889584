/*
 * Selects weapon anchors and computes where they sit once the cannon is pitched. Two index lists,
 * sorted by id, are built once in the constructor and refer to positions in the span it was given.
 * For a pose, resolve_articulated_anchor goes from anchor to node to joint, then rotates position,
 * forward and up with one shared sine and cosine before moving them into ship coordinates.
 */
#include "vevo_daza_dove/weapon_rig.h"

#include <math.h>

#include <algorithm>
#include <cmath>

namespace vevo_daza_dove {
namespace weapon_rig {

std::vector<std::size_t> sorted_anchor_indices(std::span<const ShipAnchor> anchors, std::string_view kind) {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    if (anchors[i].kind == kind) indices.push_back(i);
  }
  // The order depends on ids, not on manifest order; std::sort is not stable, so equal ids would
  // have no fixed order.
  std::sort(indices.begin(), indices.end(),
            [&](std::size_t a, std::size_t b) { return std::string_view(anchors[a].id) < std::string_view(anchors[b].id); });
  return indices;
}

void sine_cosine(double radians, double& sine, double& cosine) { ::sincos(radians, &sine, &cosine); }

double joint_angle(const ShipJoint& joint, double pitch) {
  // The finite test comes first because NaN fails both limit comparisons and would otherwise be
  // returned as an angle.
  if (joint.control_channel != "cannon-pitch" || !std::isfinite(pitch)) return joint.neutral_radians;
  if (pitch < joint.minimum_radians) return joint.minimum_radians;
  if (pitch > joint.maximum_radians) return joint.maximum_radians;
  return pitch;
}

ShipVector3 articulate(const ShipVector3& v, const ShipVector3& axis, double sn, double cs, const ShipFrame& node,
                       bool is_position) {
  const double ax = axis.x;
  const double ay = axis.y;
  const double az = axis.z;
  // The axis must have unit length. Turning (0,1,0) a quarter about (1,0,0) gives d = 0 and cross
  // product (0,0,1), hence (0,0,1).
  const double k = 1.0 - cs;
  // Rodrigues' rotation, in exactly this grouping.
  const double d = (ax * v.x + ay * v.y) + az * v.z;
  const double kd = k * d;
  const double cx = ay * v.z - az * v.y;
  const double cy = az * v.x - ax * v.z;
  const double cz = ax * v.y - ay * v.x;
  const double rx = (ax * kd + cx * sn) + v.x * cs;
  const double ry = (ay * kd + cy * sn) + v.y * cs;
  const double rz = (az * kd + cz * sn) + v.z * cs;
  // From the node's frame into ship coordinates; right = up × forward.
  const ShipVector3& f = node.forward;
  const ShipVector3& u = node.up;
  const ShipVector3 q{u.y * f.z - u.z * f.y, u.z * f.x - u.x * f.z, u.x * f.y - u.y * f.x};
  ShipVector3 w{(rz * f.x + ry * u.x) + rx * q.x, (rz * f.y + ry * u.y) + rx * q.y, (rz * f.z + ry * u.z) + rx * q.z};
  // Directions skip the translation; adding the node's position would spoil their length.
  if (is_position) {
    w.x = w.x + node.position.x;
    w.y = w.y + node.position.y;
    w.z = w.z + node.position.z;
  }
  return w;
}

std::optional<ShipFrame> resolve_articulated_anchor(const ShipManifest& m, std::size_t index, double pitch) {
  if (index >= m.anchors.size()) return std::nullopt;
  const ShipAnchor& anchor = m.anchors[index];
  const auto node = std::find_if(m.nodes.begin(), m.nodes.end(), [&](const ShipNode& n) { return n.id == anchor.node_id; });
  // Without a node or a joint the stored frame is returned as it is, without the node's local
  // frame.
  if (node == m.nodes.end()) return anchor.frame;
  const auto joint =
      std::find_if(m.joints.begin(), m.joints.end(), [&](const ShipJoint& j) { return j.child_node_id == node->id; });
  if (joint == m.joints.end()) return anchor.frame;
  double sn = 0.0;
  double cs = 0.0;
  sine_cosine(joint_angle(*joint, pitch), sn, cs);
  return ShipFrame{articulate(anchor.frame.position, joint->axis, sn, cs, node->local_frame, true),
                   articulate(anchor.frame.forward, joint->axis, sn, cs, node->local_frame, false),
                   articulate(anchor.frame.up, joint->axis, sn, cs, node->local_frame, false)};
}

}  // namespace weapon_rig

PreparedWeaponRig::PreparedWeaponRig(std::span<const ShipAnchor> anchors)
    : plasma_muzzles_(weapon_rig::sorted_anchor_indices(anchors, "plasma-muzzle")),
      rocket_cells_(weapon_rig::sorted_anchor_indices(anchors, "rocket-cell")) {}

}  // namespace vevo_daza_dove
