/*
 * Builds the mesh instance that stands for one combat effect, with the effect's parameters packed
 * into its material. A zero id or a refused locator is an error, while an opacity or kind out of
 * range is brought into range.
 */
#include "qorv_game_presentation/combat.h"

#include <algorithm>

#include "veva_varu/int_math.h"

namespace qorv_game_presentation::combat {

std::expected<qorv_presentation::MeshInstance, EffectMeshError> effect_mesh(
    const qorv_presentation::PresentationId id, const qorv_presentation::Vec3& position,
    const qorv_presentation::Vec3& velocity, const qorv_presentation::Vec3& scale, const EffectParameters& effect,
    const float opacity) {
  if (id == 0) return std::unexpected(EffectMeshError::ZeroIdentity);
  // Checked once: every frame builds dozens of effect meshes.
  static const auto locator = qorv_presentation::AssetLocator::try_new(kEffectLocator);
  // The static keeps the first call's outcome, so a refused locator stays refused on every later
  // call.
  if (!locator) return std::unexpected(EffectMeshError::LocatorRefused);
  qorv_presentation::MeshInstance mesh;
  mesh.resources = {};
  // With no node asked for and an effect block set, the host takes the mesh for an effect without
  // a model.
  mesh.resources.render_component_mask = 0;
  mesh.id = id;
  mesh.locator = *locator;
  mesh.rotation = qorv_presentation::Quaternion{};
  mesh.position = position;
  mesh.scale = scale;
  mesh.velocity = velocity;
  // Kinds 9 to 12 get no debug colour, and their colour travels in the effect block alone.
  const bool tinted = effect.kind < 9 || effect.kind > 12;
  if (tinted) mesh.material.debug_colour = std::array<float, 4>{effect.red, effect.green, effect.blue, 1.0f};
  mesh.material.effect_block_1 = qorv_presentation::EffectBlock1{
      veva_varu::saturating_cast<std::int32_t>(effect.kind),
      {effect.red, effect.green, effect.blue, effect.intensity, effect.width, effect.length}};
  mesh.material.dither_mode = qorv_presentation::kNoLodDither;
  mesh.material.lod_class = kEffectRenderClass;
  mesh.colour = 0xFFFFFFFFu;
  // NaN opacity clamps to nothing drawn rather than an invalid mesh.
  mesh.opacity = opacity > 0.0f ? std::min(opacity, 1.0f) : 0.0f;
  mesh.visible = 1;
  return mesh;
}

}  // namespace qorv_game_presentation::combat
