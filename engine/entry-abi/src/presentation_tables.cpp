#include "qorv_entry_abi/presentation_tables.h"

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/entry_status.h"

namespace qorv_entry_abi {
namespace {

// Every frame-record callback takes the application handle and one record or
// buffer.
std::uint32_t not_published(void*, void*) { return status::kUnsupported; }

}  // namespace

PresentationCallbacksV1::PresentationCallbacksV1(CompositionCallback composition) {
  namespace pt = presentation_table;
  bytes::store_u32(bytes_.data(), 0, pt::kVersion);
  bytes::store_u32(bytes_.data(), 4, pt::kSize);
  for (const std::size_t slot : pt::kRequired) bytes::store_function(bytes_.data(), slot, &not_published);
  bytes::store_function(bytes_.data(), pt::kComposition, composition);
}

AudioCallbacksV1::AudioCallbacksV1() {
  bytes::store_u32(bytes_.data(), 0, audio_table::kVersion);
  bytes::store_u32(bytes_.data(), 4, 16);
  bytes::store_function(bytes_.data(), audio_table::kAudio, &not_published);
}

}  // namespace qorv_entry_abi
