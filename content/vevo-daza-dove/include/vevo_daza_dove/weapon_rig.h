#pragma once
// The weapon rig: which anchors plasma shots and rockets leave from, and the
// articulation that turns an anchor on the cannon's node with the cannon
// pitch. Frames are in ship coordinates (metres); the caller places them with
// the ship's own pose. The arithmetic is fixed operation by operation (one
// rounding each, no fused multiply-add, one sine-and-cosine routine) so the
// server, the bots and the presentation derive identical bits; nothing here
// allocates after the rig is built.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vevo_daza_dove/model.h"

namespace vevo_daza_dove {

class PreparedWeaponRig {
 public:
  PreparedWeaponRig() = default;
  // Collects the "plasma-muzzle" and "rocket-cell" anchors of a validated list.
  explicit PreparedWeaponRig(std::span<const ShipAnchor> anchors);

  // Positions in the manifest's "anchors" of the plasma muzzles, sorted by
  // anchor id (byte order, a prefix first).
  const std::vector<std::size_t>& plasma_muzzles() const { return plasma_muzzles_; }
  // Positions of the rocket cells, sorted by anchor id.
  const std::vector<std::size_t>& rocket_cells() const { return rocket_cells_; }

  bool operator==(const PreparedWeaponRig&) const = default;

 private:
  std::vector<std::size_t> plasma_muzzles_;
  std::vector<std::size_t> rocket_cells_;
};

namespace weapon_rig {

// Positions of the anchors whose kind is exactly `kind`, sorted by anchor id.
std::vector<std::size_t> sorted_anchor_indices(std::span<const ShipAnchor> anchors, std::string_view kind);

// Sine and cosine of `radians` from one evaluation; every articulation uses it.
void sine_cosine(double radians, double& sine, double& cosine);

// The frame of anchor `index` at cannon pitch `pitch` (radians): the stored
// frame for an anchor whose node no joint turns, otherwise the frame turned
// by its node's joint (a "cannon-pitch" joint at the pitch clamped to its
// limits; a NaN or infinite pitch counts as the joint's neutral angle) and
// placed by the node's frame. None when `index` is not an anchor.
std::optional<ShipFrame> resolve_articulated_anchor(const ShipManifest& manifest, std::size_t index, double pitch);

// Turns `v` about the unit `axis` by the angle whose sine and cosine are
// given, then maps it from the node frame into ship coordinates (adding the
// node's position when `is_position`).
ShipVector3 articulate(const ShipVector3& v, const ShipVector3& axis, double sine, double cosine,
                       const ShipFrame& node_frame, bool is_position);

// The angle a joint takes at `pitch`: clamped to its limits on the
// "cannon-pitch" channel, the neutral angle for a non-finite pitch or any other
// channel.
double joint_angle(const ShipJoint& joint, double pitch);

}  // namespace weapon_rig
}  // namespace vevo_daza_dove
