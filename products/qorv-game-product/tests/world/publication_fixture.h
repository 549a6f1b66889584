#pragma once
// What the publication stage tests share: the real prepared ship and default
// arena from the assets, and a draft of a real presentation store.
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "qorv_arena_data/arena.h"
#include "qorv_presentation/presentation_store.h"
#include "vevo_daza_dove/document.h"
#include "vevo_daza_dove/model_writer.h"
#include "vevo_daza_dove/prepare.h"

namespace publication_test {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "re-d2-erozivadev", prepared once.
inline const vevo_daza_dove::PreparedShip& prepared_ship() {
  static const auto ship = [] {
    auto prepared = vevo_daza_dove::prepare(
        read_file(std::string(QORV_SOURCE_DIR) + "/assets/models/ship/re-d2-erozivadev/ship.runtime.json"));
    if (!prepared) throw std::runtime_error("the default ship did not prepare");
    return std::move(*prepared);
  }();
  return ship;
}

// The shipped ship's manifest changed by `edit`, its identity signed again,
// and prepared.
inline vevo_daza_dove::PreparedShip ship_variant(const std::function<void(vevo_daza_dove::ShipManifest&)>& edit) {
  namespace vdd = vevo_daza_dove;
  vdd::ShipManifest manifest = prepared_ship().manifest();
  edit(manifest);
  manifest.artifact_id.clear();
  auto document = vdd::document::read(vdd::model::encode_manifest(manifest));
  if (!document) throw std::runtime_error(std::string(document.error().message));
  const auto identity = vdd::document::semantic_identity(document->strict);
  if (!identity) throw std::runtime_error(std::string(identity.error().message));
  manifest.artifact_id = vdd::document::to_hex(*identity);
  auto prepared = vdd::prepare(vdd::model::encode_manifest(manifest));
  if (!prepared) throw std::runtime_error("the ship variant did not prepare: " + std::string(prepared.error().message));
  return std::move(*prepared);
}

// A fresh copy of "rift-crucible", which a test may change.
inline qorv_arena_data::PreparedArena default_arena() {
  static const auto arena = [] {
    auto prepared = qorv_arena_data::arena::prepare(
        read_file(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json"));
    if (!prepared) throw std::runtime_error("the default arena did not prepare");
    return std::move(*prepared);
  }();
  return arena;
}

// One open draft of a store with room for the whole world publication, or
// for what a test names.
class Draft {
 public:
  explicit Draft(std::uint64_t meshes = 512, std::uint64_t emitters = 64)
      : store_(qorv_presentation::PresentationStore::new_with_particle_emitters({meshes, 1, 1, 1}, emitters)) {
    auto draft = store_.begin(64, 64, 1.0f);
    if (!draft) throw std::runtime_error("the draft did not begin");
    draft_.emplace(std::move(*draft));
  }
  Draft(const Draft&) = delete;
  Draft& operator=(const Draft&) = delete;

  qorv_presentation::PresentationDraft& operator*() { return *draft_; }
  const qorv_presentation::PresentationFrame& frame() const { return draft_->frame(); }

 private:
  qorv_presentation::PresentationStore store_;
  std::optional<qorv_presentation::PresentationDraft> draft_;
};

}  // namespace publication_test
