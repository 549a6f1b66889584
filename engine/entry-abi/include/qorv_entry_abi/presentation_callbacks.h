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
  std::uint32_t flags[3] = {};  // each 0 or 1
  float level = 1.0f;           // 0 to 10
  std::string_view tag;         // at most 64 bytes; empty when none
};

// What a windowed product offers its presentation callbacks.
class ProductPresentation {
 public:
  // The published frame; null when the product has none.
  virtual const qorv_presentation::PresentationFrame* published_presentation() const = 0;
  // The published audio frame; null when the product has none.
  virtual const qorv_presentation::audio::AudioFrame* published_audio() const = 0;
  // The playback profile of `locator`, or none.
  virtual std::optional<AudioProfile> audio_profile(std::string_view locator) { (void)locator; return std::nullopt; }
  // The host played (0), stopped (1) or finished (2) `source`.
  virtual void audio_playback(const qorv_presentation::audio::AudioSource& source, std::uint32_t event) {
    (void)source;
    (void)event;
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
// Answers pending (state 1) for every source it finds: the product's audio
// residency is not reported yet.
std::uint32_t audio_residency(ProductPresentation* presenter, void* record, const void* table, void** out);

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
      return presentation_callbacks::audio_residency(presenter(handle), record, table, out);
    } catch (...) {
      return status::kApplicationFailed;
    }
  }
};

}  // namespace qorv_entry_abi
