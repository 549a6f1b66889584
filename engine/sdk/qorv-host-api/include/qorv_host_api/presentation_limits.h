#pragma once
// The largest presentation frame the host's render bridge holds. The logic's
// presentation store refuses to be made larger, and the bridge sizes its
// fixed lists from the same numbers, so a frame the logic accepts always fits.
#include <cstdint>

namespace qorv_host_api::presentation_limits {

inline constexpr std::uint64_t kMeshes = 8192;
inline constexpr std::uint64_t kPaintCommands = 8192;
inline constexpr std::uint64_t kTexts = 2048;
inline constexpr std::uint64_t kImages = 512;
// Bytes of text one paint list may carry: each text's bytes plus its font
// family's bytes.
inline constexpr std::uint64_t kTextBytes = 262144;
inline constexpr std::uint64_t kLights = 133;
inline constexpr std::uint64_t kTerrain = 32;
inline constexpr std::uint64_t kParticleEmitters = 512;
// Program frames of one particle emitter the host reads.
inline constexpr std::uint64_t kProgramFramesPerEmitter = 16;
inline constexpr std::uint64_t kWorldPanels = 4;
inline constexpr std::uint64_t kWorldPanelCommands = 192;
inline constexpr std::uint64_t kWorldPanelTexts = 32;

}  // namespace qorv_host_api::presentation_limits
