/*
 * Answers frame queries on a prepared ship: plasma muzzles, rocket cells and the node turned by
 * the cannon pitch joint. Muzzle and cell indices wrap around the rig's lists, whose entries are
 * positions in the manifest's anchors. A query gives no value when the ship lacks the part asked
 * for.
 */
#include "vevo_daza_dove/prepared_ship.h"

#include <algorithm>
#include <limits>

#include "veva_varu/int_math.h"

namespace vevo_daza_dove {
namespace {

// Entry `index` modulo the list's length (Euclidean), or none.
std::optional<std::size_t> select(const std::vector<std::size_t>& list, std::int32_t index) {
  // The upper limit keeps the cast to a signed 32-bit length exact, and the empty test keeps the
  // modulus from being zero.
  if (list.empty() || list.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  const auto length = static_cast<std::int32_t>(list.size());
  // With four entries, index 5 picks entry 1 and index -1 picks entry 3.
  return list[static_cast<std::size_t>(veva_varu::euclid_mod(index, length))];
}

}  // namespace

std::optional<ShipFrame> PreparedShip::plasma_muzzle_frame(std::int32_t index, float pitch) const {
  const auto anchor = select(weapon_rig_.plasma_muzzles(), index);
  if (!anchor) return std::nullopt;
  return weapon_rig::resolve_articulated_anchor(manifest_, *anchor, static_cast<double>(pitch));
}

std::optional<ShipFrame> PreparedShip::rocket_cell_frame(std::int32_t index) const {
  const auto anchor = select(weapon_rig_.rocket_cells(), index);
  if (!anchor) return std::nullopt;
  // Returned as stored; unlike the muzzles, the cells take no pitch.
  return manifest_.anchors[*anchor].frame;
}

// The pointer refers into this ship's own manifest, so it must not outlive the ship. Null means
// that no joint uses the channel.
const ShipJoint* PreparedShip::cannon_pitch_joint() const {
  const auto& joints = manifest_.joints;
  const auto joint =
      std::find_if(joints.begin(), joints.end(), [](const ShipJoint& j) { return j.control_channel == "cannon-pitch"; });
  return joint == joints.end() ? nullptr : &*joint;
}

std::optional<ShipFrame> PreparedShip::cannon_pitch_node_frame(float pitch) const {
  const ShipJoint* joint = cannon_pitch_joint();
  if (joint == nullptr) return std::nullopt;
  const auto& nodes = manifest_.nodes;
  const auto node =
      std::find_if(nodes.begin(), nodes.end(), [&](const ShipNode& n) { return n.id == joint->child_node_id; });
  if (node == nodes.end()) return std::nullopt;
  double sn = 0.0;
  double cs = 0.0;
  weapon_rig::sine_cosine(weapon_rig::joint_angle(*joint, static_cast<double>(pitch)), sn, cs);
  // The node turns in place: its position is kept, and only the forward axis (+Z) and up axis (+Y)
  // go through the joint's rotation.
  return ShipFrame{node->local_frame.position,
                   weapon_rig::articulate({0.0, 0.0, 1.0}, joint->axis, sn, cs, node->local_frame, false),
                   weapon_rig::articulate({0.0, 1.0, 0.0}, joint->axis, sn, cs, node->local_frame, false)};
}

}  // namespace vevo_daza_dove
