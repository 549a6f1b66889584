#pragma once
// The presentation and audio callback tables a windowed product hands its
// host (layout in qorv_entry_abi/callback_tables.h). A product that
// publishes frames builds them with `presenting<A>`, whose callbacks encode
// its published frame (qorv_entry_abi/presentation_callbacks.h); the plain
// presentation constructor makes a table that presents an empty frame (no
// scene, no interface) for a product that publishes none, and the plain
// audio table's callback answers 2 (unsupported) without touching its
// arguments.
#include <array>
#include <cstdint>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/callback_tables.h"
#include "qorv_entry_abi/presentation_callbacks.h"

namespace qorv_entry_abi {

// Fills the 1,996-byte RenderComposition record; an entry status.
using CompositionCallback = std::uint32_t (*)(void* record);

// The 136-byte presentation table.
class PresentationCallbacksV1 {
 public:
  explicit PresentationCallbacksV1(CompositionCallback composition);
  const void* data() const { return bytes_.data(); }

  // Every slot filled with A's encoders; the full 136-byte table.
  template <typename A>
  static PresentationCallbacksV1 presenting(CompositionCallback composition) {
    namespace pt = presentation_table;
    namespace pc = presentation_callbacks;
    using E = PresentationEntry<A>;
    PresentationCallbacksV1 table(composition);
    std::uint8_t* b = table.bytes_.data();
    bytes::store_function(b, pt::kFrame, &E::template reading<&pc::frame>);
    bytes::store_function(b, pt::kCameraClip, &E::template reading<&pc::camera_clip>);
    bytes::store_function(b, pt::kCameraProjection, &E::template reading<&pc::camera_projection>);
    bytes::store_function(b, pt::kCameraUp, &E::template reading<&pc::camera_up>);
    bytes::store_function(b, pt::kWorldUi, &E::template reading<&pc::world_ui>);
    bytes::store_function(b, pt::kShadowFocus, &E::template reading<&pc::shadow_focus>);
    bytes::store_function(b, pt::kLights, &E::template reading<&pc::lights>);
    bytes::store_function(b, pt::kMaterials, &E::template reading<&pc::materials>);
    bytes::store_function(b, pt::kResources, &E::template reading<&pc::resources>);
    bytes::store_function(b, pt::kParticles, &E::template reading<&pc::particles>);
    bytes::store_function(b, pt::kTerrain, &E::template reading<&pc::terrain>);
    bytes::store_function(b, pt::kMeshResidency, &E::template reading<&pc::mesh_residency>);
    bytes::store_function(b, pt::kMeshLodDither, &E::template reading<&pc::mesh_lod_dither>);
    bytes::store_function(b, pt::kMeshMorph, &E::template reading<&pc::mesh_morph>);
    return table;
  }
  // Puts `function` in the slot at `offset`, in place of what it held.
  template <typename F>
  void replace(std::size_t offset, F function) {
    bytes::store_function(bytes_.data(), offset, function);
  }
  // The same table declaring only `size` bytes (112, 120 or 128): the
  // optional slots beyond it are absent.
  PresentationCallbacksV1 shortened(std::uint32_t size) const {
    PresentationCallbacksV1 table = *this;
    bytes::store_u32(table.bytes_.data(), 4, size);
    for (std::size_t slot = size; slot < presentation_table::kSize; slot += 8) {
      bytes::store_pointer(table.bytes_.data(), slot, nullptr);
    }
    return table;
  }

 private:
  alignas(8) std::array<std::uint8_t, presentation_table::kSize> bytes_{};
};

// The 16-byte audio table: its frame callback only.
class AudioCallbacksV1 {
 public:
  AudioCallbacksV1();
  const void* data() const { return bytes_.data(); }

  // The full 40-byte table over A's audio frame.
  template <typename A>
  static AudioCallbacksV1 presenting() {
    namespace at = audio_table;
    namespace pc = presentation_callbacks;
    using E = PresentationEntry<A>;
    AudioCallbacksV1 table;
    std::uint8_t* b = table.bytes_.data();
    bytes::store_u32(b, 4, at::kSize);
    bytes::store_function(b, at::kAudio, &E::template reading<&pc::audio>);
    bytes::store_function(b, at::kAudioProfile, &E::template calling<&pc::audio_profile>);
    bytes::store_function(b, at::kAudioResidency, &E::residency);
    bytes::store_function(b, at::kAudioPlayback, &E::template calling<&pc::audio_playback>);
    return table;
  }

 private:
  alignas(8) std::array<std::uint8_t, audio_table::kSize> bytes_{};
};

}  // namespace qorv_entry_abi
