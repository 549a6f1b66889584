#pragma once
// Layout of the presentation and audio callback tables that a windowed
// client's entry table points to. The callbacks themselves are defined with
// the presentation records; the entry validator needs only the slots.
#include <cstddef>
#include <cstdint>

namespace qorv_entry_abi {

namespace presentation_table {
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kSize = 136;
inline constexpr std::size_t kComposition = 8;
inline constexpr std::size_t kFrame = 16;
inline constexpr std::size_t kCameraClip = 24;
inline constexpr std::size_t kCameraProjection = 32;
inline constexpr std::size_t kCameraUp = 40;
inline constexpr std::size_t kWorldUi = 48;
inline constexpr std::size_t kShadowFocus = 56;
inline constexpr std::size_t kReserved = 64;  // must be null
inline constexpr std::size_t kLights = 72;
inline constexpr std::size_t kMaterials = 80;
inline constexpr std::size_t kResources = 88;
inline constexpr std::size_t kParticles = 96;
inline constexpr std::size_t kTerrain = 104;
inline constexpr std::size_t kMeshResidency = 112;  // optional, present as far as the size reaches
inline constexpr std::size_t kMeshLodDither = 120;  // optional
inline constexpr std::size_t kMeshMorph = 128;      // optional

// The slots that must be present.
inline constexpr std::size_t kRequired[] = {kComposition, kFrame, kCameraClip, kCameraProjection,
                                            kCameraUp, kWorldUi, kShadowFocus, kLights,
                                            kMaterials, kResources, kParticles, kTerrain};

// 112, 120, 128, or 136 and more.
constexpr bool accepted_size(std::uint32_t size) {
  return size == 112 || size == 120 || size == 128 || size >= kSize;
}
}  // namespace presentation_table

namespace audio_table {
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kSize = 40;
inline constexpr std::size_t kAudio = 8;  // required
inline constexpr std::size_t kAudioProfile = 16;
inline constexpr std::size_t kAudioResidency = 24;
inline constexpr std::size_t kAudioPlayback = 32;

// 16, 24, 32, or 40 and more.
constexpr bool accepted_size(std::uint32_t size) { return size == 16 || size == 24 || size == 32 || size >= kSize; }
}  // namespace audio_table

}  // namespace qorv_entry_abi
