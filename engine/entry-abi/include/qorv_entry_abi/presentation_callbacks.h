#pragma once
// The presentation and audio callbacks of a windowed product: each copies
// the product's last published frame (or audio frame) into the host's
// records and arrays (qorv_entry_abi/presentation_records.h). A list that
// does not fit its caller's capacity is not written: the callback reports
// the needed count in `required` and answers 6, and the host grows its array
// and calls again. Main thread only; nothing is allocated.
//
// The functions in `presentation_callbacks` take the product's presenter
// directly (tests call them so); PresentationEntry<A> wraps them as the
// table's plain functions over an application handle.
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

#include "qorv_entry_abi/product_entry.h"
#include "qorv_presentation/audio_frame.h"
#include "qorv_presentation/presentation_frame.h"

namespace qorv_entry_abi {

// A product's playback profile of one sound asset.
struct AudioProfile {
  std::uint32_t flags[3] = {};  // each 0 or 1: streamed, reverb send, engine bass trim
  float level = 1.0f;           // air absorption, 0 to 10
  std::string_view tag;         // at most 64 bytes; empty when none
};

// Where a source's sound stands in the product's audio residency: pending
// (1), unavailable (2), or resident (3) under the residency lease
// (identifier, slot, generation).
struct AudioResidency {
  std::uint32_t state = 1;
  std::uint64_t identifier = 0;
  std::uint32_t slot = 0;
  std::uint32_t generation = 0;
};

// The playback state the product is told for a host report: waiting (host
// 1) is 0, loaded (host 3) is 1, no sound or failed (host 2) is 2; none for
// any other report.
std::optional<std::uint32_t> playback_state(std::uint32_t host_event);

// What a windowed product offers its presentation callbacks.
class ProductPresentation {
 public:
  // The published frame; null when the product has none.
  virtual const qorv_presentation::PresentationFrame* published_presentation() const = 0;
  // The published audio frame; null when the product has none.
  virtual const qorv_presentation::audio::AudioFrame* published_audio() const = 0;
  // The playback profile of `locator`, or none.
  virtual std::optional<AudioProfile> audio_profile(std::string_view locator) { (void)locator; return std::nullopt; }
  // The host's voice of `source` is waiting for its sound (0), loaded (1),
  // or without a sound or failed (2).
  virtual void audio_playback(const qorv_presentation::audio::AudioSource& source, std::uint32_t state) {
    (void)source;
    (void)state;
  }
  // Where the sound of `source` stands; pending by default.
  virtual AudioResidency audio_residency(const qorv_presentation::audio::AudioSource& source) {
    (void)source;
    return {};
  }

 protected:
  ~ProductPresentation() = default;
};

namespace presentation_callbacks {

// Each answers an entry status; null `presenter` is 1.
std::uint32_t frame(const ProductPresentation* presenter, void* record);
std::uint32_t camera_clip(const ProductPresentation* presenter, void* record);
std::uint32_t camera_projection(const ProductPresentation* presenter, void* record);
std::uint32_t camera_up(const ProductPresentation* presenter, void* record);
std::uint32_t world_ui(const ProductPresentation* presenter, void* record);
std::uint32_t shadow_focus(const ProductPresentation* presenter, void* record);
std::uint32_t lights(const ProductPresentation* presenter, void* buffer);
std::uint32_t materials(const ProductPresentation* presenter, void* buffer);
std::uint32_t resources(const ProductPresentation* presenter, void* buffer);
std::uint32_t particles(const ProductPresentation* presenter, void* buffer);
std::uint32_t terrain(const ProductPresentation* presenter, void* buffer);
std::uint32_t mesh_residency(const ProductPresentation* presenter, void* buffer);
std::uint32_t mesh_lod_dither(const ProductPresentation* presenter, void* buffer);
std::uint32_t mesh_morph(const ProductPresentation* presenter, void* buffer);
std::uint32_t audio(const ProductPresentation* presenter, void* buffer);
std::uint32_t audio_profile(ProductPresentation* presenter, void* record);
std::uint32_t audio_playback(ProductPresentation* presenter, void* record);
// Answers the product's residency of the source it finds. A resident sound
// is probed without `table`; with the host's resident-audio table, `host`
// makes its resident resources into `*out`: one that cannot be made yet
// (Busy) answers pending, any other failure unavailable.
std::uint32_t audio_residency(ProductPresentation* presenter, RawProductHost* host, void* record, const void* table,
                              void** out);

}  // namespace presentation_callbacks

// The table functions of application type A.
template <EntryApplication A>
  requires std::derived_from<A, ProductPresentation>
struct PresentationEntry {
  static ProductPresentation* presenter(void* handle) {
    return handle == nullptr ? nullptr : &ProductEntry<A>::block(handle)->application();
  }
  template <std::uint32_t (*F)(const ProductPresentation*, void*)>
  static std::uint32_t reading(void* handle, void* record) noexcept {
    try {
      return F(presenter(handle), record);
    } catch (...) {
      return status::kApplicationFailed;
    }
  }
  template <std::uint32_t (*F)(ProductPresentation*, void*)>
  static std::uint32_t calling(void* handle, void* record) noexcept {
    try {
      return F(presenter(handle), record);
    } catch (...) {
      return status::kApplicationFailed;
    }
  }
  static std::uint32_t residency(void* handle, void* record, const void* table, void** out) noexcept {
    try {
      return presentation_callbacks::audio_residency(
          presenter(handle), handle == nullptr ? nullptr : &ProductEntry<A>::block(handle)->host(), record, table, out);
    } catch (...) {
      return status::kApplicationFailed;
    }
  }
};

}  // namespace qorv_entry_abi
