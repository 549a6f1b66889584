#pragma once
// The admitted ship: the whole typed manifest, its weapon rig, its artifact
// identity and the SHA-256 of the admitted bytes. Made only by a successful
// prepare() and never changed afterwards; it holds no reference to its input,
// so any number of threads may read one PreparedShip at once (share it, for
// example, as a std::shared_ptr<const PreparedShip>).
#include <cstdint>
#include <optional>

#include "vevo_daza_dove/document.h"
#include "vevo_daza_dove/model.h"
#include "vevo_daza_dove/weapon_rig.h"
#include "veva_varu/sha256.h"

namespace vevo_daza_dove {

class PreparedShip {
 public:
  // The manifest exactly as read: every section in document order.
  const ShipManifest& manifest() const { return manifest_; }
  // Plasma muzzles and rocket cells, as positions into manifest().anchors.
  const PreparedWeaponRig& weapon_rig() const { return weapon_rig_; }
  // The bytes of "artifactID", equal to the document's semantic identity: the
  // same for every document with the same canonical form.
  const document::ArtifactIdentity& artifact_identity() const { return artifact_identity_; }
  // SHA-256 of the exact input bytes; changes with any byte, whitespace included.
  const veva_varu::sha256::Digest& manifest_sha256() const { return manifest_sha256_; }

  // The frame of plasma muzzle `index` (taken modulo the muzzle count; -1 is
  // the last) at cannon pitch `pitch` (radians); none without muzzles.
  std::optional<ShipFrame> plasma_muzzle_frame(std::int32_t index, float pitch) const;
  // The stored frame of rocket cell `index` (modulo the cell count); none
  // without rocket cells. Rocket cells do not move with the pitch.
  std::optional<ShipFrame> rocket_cell_frame(std::int32_t index) const;
  // The first joint on the "cannon-pitch" channel, or nullptr.
  const ShipJoint* cannon_pitch_joint() const;
  // The frame of the node that the cannon pitch joint turns, at `pitch`: its
  // position copied, its axes turned. None without such a joint or node.
  std::optional<ShipFrame> cannon_pitch_node_frame(float pitch) const;

 private:
  friend class PreparedShipAssembly;
  PreparedShip(ShipManifest manifest, PreparedWeaponRig rig, document::ArtifactIdentity identity,
               veva_varu::sha256::Digest digest)
      : manifest_(std::move(manifest)),
        weapon_rig_(std::move(rig)),
        artifact_identity_(identity),
        manifest_sha256_(digest) {}

  ShipManifest manifest_;
  PreparedWeaponRig weapon_rig_;
  document::ArtifactIdentity artifact_identity_{};
  veva_varu::sha256::Digest manifest_sha256_{};
};

}  // namespace vevo_daza_dove
