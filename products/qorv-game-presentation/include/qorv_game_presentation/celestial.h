#pragma once
// The arena's sky as the client shows and logs it.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qorv_celestial/model.h"
#include "qorv_presentation/mesh_instance.h"

namespace qorv_game_presentation::celestial {

// Layer mask and profile code the client logs an activated arena's sky with.
inline constexpr std::uint8_t kPlayLayerMask = 15;
inline constexpr std::uint8_t kPlayProfileCode = 0;

// The one-line description of a sky, "[celestial-environment] id=... ...",
// written under the log category "celestial" when an arena is activated.
// Floats in their shortest round-trip decimal form, without exponent.
std::string celestial_environment_log(const qorv_celestial::CelestialEnvironment& environment,
                                      std::uint8_t preview_layer_mask, std::uint8_t preview_profile_code);

// The sky mesh every arena shows.
inline constexpr std::string_view kSkyLocator = "models/modules/space-skybox.glb";

// The 32 sky parameters a sky mesh carries to the renderer's sky shading.
using SkyParameters = std::array<float, 32>;

// The sky mesh of an environment at `position`, scaled by `scale`: its
// material channels carry the whole environment (seed, family, angles
// normalised into [0, 1], radii, shading, the secondary bodies and the
// preview layer mask and profile code).
std::expected<qorv_presentation::MeshInstance, qorv_presentation::AssetLocatorError> celestial_mesh(
    qorv_presentation::PresentationId id, const qorv_celestial::CelestialEnvironment& environment,
    const std::array<float, 3>& position, std::uint8_t preview_layer_mask, std::uint8_t preview_profile_code,
    float scale);

// The sky parameters of a sky mesh, or none for any other mesh or one with a
// sky channel switched off.
std::optional<SkyParameters> packed_parameters(const qorv_presentation::MeshInstance& mesh);

}  // namespace qorv_game_presentation::celestial
