#pragma once
// The admitted ship: the whole typed manifest, its artifact identity and the
// SHA-256 of the admitted bytes. Made only by a successful prepare() and never
// changed afterwards; it holds no reference to its input, so any number of
// threads may read one PreparedShip at once (share it, for example, as a
// std::shared_ptr<const PreparedShip>).
#include "vevo_daza_dove/document.h"
#include "vevo_daza_dove/model.h"
#include "veva_varu/sha256.h"

namespace vevo_daza_dove {

class PreparedShip {
 public:
  // The manifest exactly as read: every section in document order.
  const ShipManifest& manifest() const { return manifest_; }
  // The bytes of "artifactID", equal to the document's semantic identity: the
  // same for every document with the same canonical form.
  const document::ArtifactIdentity& artifact_identity() const { return artifact_identity_; }
  // SHA-256 of the exact input bytes; changes with any byte, whitespace included.
  const veva_varu::sha256::Digest& manifest_sha256() const { return manifest_sha256_; }

 private:
  friend class PreparedShipAssembly;
  PreparedShip(ShipManifest manifest, document::ArtifactIdentity identity, veva_varu::sha256::Digest digest)
      : manifest_(std::move(manifest)), artifact_identity_(identity), manifest_sha256_(digest) {}

  ShipManifest manifest_;
  document::ArtifactIdentity artifact_identity_{};
  veva_varu::sha256::Digest manifest_sha256_{};
};

}  // namespace vevo_daza_dove
