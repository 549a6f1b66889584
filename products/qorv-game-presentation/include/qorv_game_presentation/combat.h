#pragma once
// The mesh of one combat effect (tracers, glows, beams, shield quads) drawn on
// the unit cube with the weapon-effect material.
#include <cstdint>
#include <expected>
#include <string_view>

#include "qorv_presentation/mesh_instance.h"

namespace qorv_game_presentation::combat {

inline constexpr std::string_view kEffectLocator = "models/cube.glb";
inline constexpr std::uint32_t kEffectRenderClass = 8;

struct EffectParameters {
  std::uint32_t kind = 0;  // weapon-effect kind; 9 to 12 draw without the tint channel
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  float intensity = 0.0f;
  float width = 0.0f;
  float length = 0.0f;
};

enum class EffectMeshError : std::uint8_t { ZeroIdentity = 0, LocatorRefused = 1 };

// The effect's mesh: identity orientation, the given position, velocity and
// scale, opacity clamped to [0, 1].
std::expected<qorv_presentation::MeshInstance, EffectMeshError> effect_mesh(
    qorv_presentation::PresentationId id, const qorv_presentation::Vec3& position,
    const qorv_presentation::Vec3& velocity, const qorv_presentation::Vec3& scale, const EffectParameters& effect,
    float opacity);

}  // namespace qorv_game_presentation::combat
