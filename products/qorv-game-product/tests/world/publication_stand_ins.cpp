// Temporary stand-ins for the retained effect emitters and the
// materialization and destruction stages, so that the publication's order
// can be tested before those land in the library. Each yields a valid record
// under the right identity; none is a faithful builder. Removed once the
// library carries the real ones.
#include <algorithm>
#include <cmath>
#include <string>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/world/effect_builders.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_presentation/presentation_store.h"
#include "src/world/publication_stages.h"
#include "veva_varu/numeric.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::world {

namespace {

using qorv_presentation::AssetLocator;
using qorv_presentation::MeshInstance;
using qorv_presentation::ParticleEmitter;
using qorv_presentation::Quaternion;

// The result is dereferenced without a check, so the text must be one that try_new accepts. The
// callers in this file pass only fixed names.
AssetLocator locator(std::string_view text) { return *AssetLocator::try_new(text); }

// Gives the record that debris and tower fragments both start from: hidden, with all 64 render
// component bits set. The caller adds what differs, such as a position.
MeshInstance blank(std::string_view model, std::uint64_t id) {
  MeshInstance mesh;
  mesh.locator = locator(model);
  mesh.id = id;
  mesh.resources.render_component_mask = ~0ull;
  mesh.visible = 0;
  return mesh;
}

ParticleEmitter emitter(std::uint64_t id) {
  ParticleEmitter e;
  e.config.compute_shader = locator("shaders/stand_in.comp.spv");
  e.config.vertex_shader = locator("shaders/stand_in.vert.spv");
  e.config.fragment_shader = locator("shaders/stand_in.frag.spv");
  // The program stays empty here; only its room for kMaxProgramFrames is taken in advance.
  e.program.reserve(qorv_presentation::kMaxProgramFrames);
  e.id = id;
  return e;
}

}  // namespace

namespace tower_collapse {
std::expected<ParticleEmitter, std::uint32_t> retained_secondary_fragment_emitter(std::uint8_t index) {
  // Indices 0 to 3 are valid. The error, 820, is the same one that publish_tower_collapses returns
  // when the draft refuses an emitter.
  if (index >= 4) return std::unexpected(820u);
  return emitter(kTowerCollapseEmitterId + index);
}
}  // namespace tower_collapse

namespace materialization {
std::expected<ParticleEmitter, std::uint32_t> retained_emitter(std::uint8_t index) {
  // Indices 0 to 7 are valid, and the emitter identifiers run on from the base without gaps.
  if (index >= 8) return std::unexpected(kBuilderMalformed);
  return emitter(kMaterializationEmitterId + index);
}
}  // namespace materialization

namespace publication {

MaterializationPlaces collect_materialization_records(const WorldPresentation&, const PublishInput&,
                                                      const DeploymentPhase&) {
  return {};
}

std::expected<HullReveal, std::uint32_t> hull_reveal(const MaterializationRecord& record, const InterpolatedShipFrame&,
                                                     const PublishInput&) {
  // The record's progress goes through unchanged and the optional second part stays empty,
  // whatever the ship frame and the input hold.
  return HullReveal{record.profile.progress, std::nullopt};
}

std::expected<void, std::uint32_t> publish_materialization_emitters(qorv_presentation::PresentationDraft& draft,
                                                                    const MaterializationPlaces&,
                                                                    const WorldPresentation&, const PublishInput&) {
  // retained_emitter is dereferenced unchecked below, so kMaterializationPlaces must not exceed
  // the eight indices it accepts.
  for (std::uint8_t i = 0; i < kMaterializationPlaces; ++i) {
    if (!draft.push_particle_emitter(*materialization::retained_emitter(i))) return std::unexpected(818u);
  }
  return {};
}

std::expected<void, std::uint32_t> publish_ship_debris(qorv_presentation::PresentationDraft& draft,
                                                       const WorldPresentation& world, const PublishInput&) {
  for (const auto& body : world.authority_detached_components) {
    // The body number is ORed into the family identifier, so two bodies keep distinct identifiers
    // only while their numbers stay clear of the family's own bits.
    MeshInstance mesh = blank(kCubeModel, kShipDebrisFamily | body.body);
    mesh.position = body.position;
    mesh.visible = 1;
    if (!draft.push_mesh(mesh)) return std::unexpected(838u);
  }
  return {};
}

std::expected<void, std::uint32_t> publish_tower_collapses(qorv_presentation::PresentationDraft& draft,
                                                           const WorldPresentation& world, const PublishInput& input) {
  // The four emitters go in before the arena is looked at, so they are published even when there
  // is no arena or no collapse.
  for (std::uint8_t i = 0; i < 4; ++i) {
    if (!draft.push_particle_emitter(*tower_collapse::retained_secondary_fragment_emitter(i))) {
      return std::unexpected(820u);
    }
  }
  if (input.arena == nullptr) return {};
  for (const auto& collapse : world.tower_collapses) {
    // A collapse recorded for another arena adds no fragments to this one.
    if (collapse.arena != input.arena->arena_id) continue;
    for (std::uint32_t module = 0; module < 4; ++module) {
      // Each socket has a block of 256 identifiers: socket 3, module 2 lands 770 above the base.
      // The fragments stay hidden, because blank clears their visibility.
      MeshInstance mesh = blank(kCubeModel, kTowerFragmentId + 256ull * collapse.socket + module);
      if (!draft.push_mesh(mesh)) return std::unexpected(819u);
    }
  }
  return {};
}

}  // namespace publication

}  // namespace qorv_game_product::world
