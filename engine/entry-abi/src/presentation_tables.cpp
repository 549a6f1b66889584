/*
 * Fills two byte tables with function pointers through which presentation and audio data are
 * fetched. In the presentation table only the composition callback is supplied by the
 * constructor's caller; the other slots run the presentation_callbacks functions against one
 * shared presenter whose frame is empty. The audio table's callback answers kUnsupported. Both
 * constructors write the version and size first, then the pointers at the offsets named by the
 * table constants.
 */
#include "qorv_entry_abi/presentation_tables.h"

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/entry_status.h"

namespace qorv_entry_abi {
namespace {

namespace pc = presentation_callbacks;

// Every frame-record callback takes the application handle and one record or
// buffer.
std::uint32_t not_published(void*, void*) { return status::kUnsupported; }

// A product that publishes no frame presents an empty one: no scene, no
// interface, generation 0.
class NothingPublished final : public ProductPresentation {
 public:
  const qorv_presentation::PresentationFrame* published_presentation() const override { return &frame_; }
  const qorv_presentation::audio::AudioFrame* published_audio() const override { return nullptr; }

 private:
  qorv_presentation::PresentationFrame frame_{qorv_presentation::PresentationCapacity{}, 0, false};
};

// Built on the first call and kept until the program exits, so the pointer passed to F stays valid
// between callbacks.
const NothingPublished& nothing() {
  static const NothingPublished presenter;
  return presenter;
}

// F is a template argument, so each instantiation is a plain function whose address fits a table
// slot. The handle is only tested for null; the empty presenter is passed in its place.
template <std::uint32_t (*F)(const ProductPresentation*, void*)>
std::uint32_t empty_frame(void* handle, void* record) noexcept {
  if (handle == nullptr) return status::kInvalidArgument;
  try {
    // Since the function is noexcept, an escaping exception would end the process. Building the
    // presenter happens inside the try as well.
    return F(&nothing(), record);
  } catch (...) {
    return status::kApplicationFailed;
  }
}

}  // namespace

PresentationCallbacksV1::PresentationCallbacksV1(CompositionCallback composition) {
  namespace pt = presentation_table;
  std::uint8_t* b = bytes_.data();
  bytes::store_u32(b, 0, pt::kVersion);
  bytes::store_u32(b, 4, pt::kSize);
  bytes::store_function(b, pt::kComposition, composition);
  bytes::store_function(b, pt::kFrame, &empty_frame<&pc::frame>);
  bytes::store_function(b, pt::kCameraClip, &empty_frame<&pc::camera_clip>);
  bytes::store_function(b, pt::kCameraProjection, &empty_frame<&pc::camera_projection>);
  bytes::store_function(b, pt::kCameraUp, &empty_frame<&pc::camera_up>);
  bytes::store_function(b, pt::kWorldUi, &empty_frame<&pc::world_ui>);
  bytes::store_function(b, pt::kShadowFocus, &empty_frame<&pc::shadow_focus>);
  bytes::store_function(b, pt::kLights, &empty_frame<&pc::lights>);
  bytes::store_function(b, pt::kMaterials, &empty_frame<&pc::materials>);
  bytes::store_function(b, pt::kResources, &empty_frame<&pc::resources>);
  bytes::store_function(b, pt::kParticles, &empty_frame<&pc::particles>);
  bytes::store_function(b, pt::kTerrain, &empty_frame<&pc::terrain>);
}

AudioCallbacksV1::AudioCallbacksV1() {
  bytes::store_u32(bytes_.data(), 0, audio_table::kVersion);
  // Offset 4 carries the table size, like kSize in the presentation table; a change to this
  // table's layout must change the literal too.
  bytes::store_u32(bytes_.data(), 4, 16);
  bytes::store_function(bytes_.data(), audio_table::kAudio, &not_published);
}

}  // namespace qorv_entry_abi
