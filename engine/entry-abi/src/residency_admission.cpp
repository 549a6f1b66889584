// Admission of the host's residency descriptor into a native residency host.
#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/native_residency.h"
#include "qorv_entry_abi/residency_bridge.h"

namespace qorv_entry_abi::residency::bootstrap {

namespace {

// Whether every 8-byte slot of `table` from byte 8 to `size`, except the one
// at `skip`, holds a function.
bool slots_filled(const void* table, std::uint32_t size, std::size_t skip = 0) {
  // Starts at 8 because the first 8 bytes are the table's header, not a function. For the same
  // reason the default `skip` of 0 leaves no slot out.
  for (std::size_t offset = 8; offset < size; offset += 8) {
    if (offset != skip && bytes::load_u64(table, offset) == 0) return false;
  }
  return true;
}

}  // namespace

// Checks the whole descriptor before taking anything from it, then creates the host and installs
// the audio parts. A refusal during the checks leaves both device pointers in the descriptor,
// still the caller's.
std::expected<std::unique_ptr<NativeResidency>, ResourceError> admit_native(void* d) {
  const void* model_preparation_table = bytes::load_pointer(d, 8);
  const void* model_promotion_table = bytes::load_pointer(d, 16);
  void* model_device = bytes::load_pointer(d, 24);
  if (bytes::load_u32(d, 0) != 1 || bytes::load_u32(d, 4) != 120 || model_preparation_table == nullptr ||
      model_promotion_table == nullptr || model_device == nullptr) {
    return refuse(ResourceError::InvalidRequest);
  }

  const std::uint32_t workers = bytes::load_u32(d, 32);
  const qorv_residency::ResidencyLimits maxima{
      .source_bytes = bytes::load_u64(d, 48),
      .device_bytes = bytes::load_u64(d, 56),
      .promotion_bytes_per_frame = bytes::load_u64(d, 64),
      .promotion_nanoseconds_per_frame = bytes::load_u64(d, 72),
      .request_slots = bytes::load_u32(d, 36),
      .lease_slots = bytes::load_u32(d, 40),
      .promotions_per_frame = bytes::load_u32(d, 44),
      .workers = static_cast<std::uint8_t>(workers <= 255 ? workers : 0),
  };
  if (workers > 255 || !limits_hold(maxima)) return refuse(ResourceError::Budget);

  // Audio tables. A lent table must hold every slot that will be called: the
  // preparation table's create and view once it can destroy what it makes,
  // and every slot of a promotion table that is taken (the audio view alone
  // may be null: that keeps audio promotion off).
  const void* audio_preparation_table = bytes::load_pointer(d, 96);
  const void* audio_promotion_table = bytes::load_pointer(d, 104);
  void* audio_device = bytes::load_pointer(d, 112);
  bool audio_preparation_lent = false;
  bool audio_promotion_taken = false;
  if (audio_preparation_table == nullptr) {
    // An audio device cannot come without a preparation table, because promotion works on sounds
    // which that table prepared.
    if (audio_device != nullptr) return refuse(ResourceError::InvalidRequest);
  } else {
    if (!table_header_is(audio_preparation_table, audio_preparation::kSize)) {
      return refuse(ResourceError::InvalidRequest);
    }
    // The destroy slot decides whether the table is used at all. With it empty, the table is
    // accepted but not installed; with it filled, every other slot must be filled too.
    audio_preparation_lent = bytes::load_u64(audio_preparation_table, audio_preparation::kDestroyPreparation) != 0;
    if (audio_preparation_lent && !slots_filled(audio_preparation_table, audio_preparation::kSize)) {
      return refuse(ResourceError::InvalidRequest);
    }
    if (audio_device != nullptr) {
      // A device needs a lent preparation table, a promotion table with the right header and a
      // nonzero byte allowance per frame, the same value that from_raw receives below.
      if (!audio_preparation_lent || !table_header_is(audio_promotion_table, audio_promotion::kSize) ||
          bytes::load_u64(d, 64) == 0) {
        return refuse(ResourceError::InvalidRequest);
      }
      audio_promotion_taken = bytes::load_u64(audio_promotion_table, audio_promotion::kView) != 0;
      if (audio_promotion_taken && !slots_filled(audio_promotion_table, audio_promotion::kSize)) {
        return refuse(ResourceError::InvalidRequest);
      }
    }
  }

  if (!table_header_is(model_preparation_table, model_preparation::kSize)) {
    return refuse(ResourceError::InvalidRequest);
  }
  const ModelPreparationTable model_preparation = ModelPreparationTable::from(model_preparation_table);
  // A table that can create preparations must also report their capacity and destroy them. One
  // without a create function passes this test.
  if (model_preparation.has(model_preparation::kCreatePreparation) &&
      (!model_preparation.has(model_preparation::kPreparationCapacity) ||
       !model_preparation.has(model_preparation::kDestroyPreparation))) {
    return refuse(ResourceError::InvalidRequest);
  }

  const std::uint64_t first_upload = bytes::load_u64(d, 80);
  const std::uint64_t second_upload = bytes::load_u64(d, 88);
  // The upload sizes must satisfy first >= second >= 4: 8 and 4 pass, while 4 and 8 are refused.
  if (!table_header_is(model_promotion_table, model_promotion::kSize) || second_upload < 4 ||
      first_upload < second_upload || !slots_filled(model_promotion_table, model_promotion::kSize)) {
    return refuse(ResourceError::InvalidRequest);
  }

  auto device = std::make_shared<PromotionDevice>(model_device, PromotionTable::from(model_promotion_table));
  // Clearing the slot tells the caller that the device has been taken. From here on `device` holds
  // it, so a later refusal no longer leaves it in the descriptor.
  bytes::store_pointer(d, 24, nullptr);
  auto host = NativeResidency::create(model_preparation, std::move(device), first_upload, second_upload, maxima);
  if (!host) return refuse(host.error());

  if (audio_preparation_lent) {
    const auto installed = (*host)->install_audio_preparation(AudioPreparationTable::from(audio_preparation_table));
    if (!installed) return refuse(installed.error());
  }
  if (audio_promotion_taken) {
    // Runs before the audio slot is cleared, so if it fails the descriptor still names the audio
    // device although the model device is already gone from it.
    auto promotion = NativeAudioPromotion::from_raw(audio_promotion_table, audio_device, bytes::load_u64(d, 64));
    if (!promotion) return refuse(promotion.error());
    bytes::store_pointer(d, 112, nullptr);
    const auto installed = (*host)->install_audio_promotion(std::move(*promotion));
    if (!installed) return refuse(installed.error());
  }
  return std::move(*host);
}

// Wraps the admitted host in the handle type; the error and the state of the descriptor are those
// admit_native leaves.
std::expected<NativeResidencyHost, ResourceError> admit(void* descriptor) {
  auto host = admit_native(descriptor);
  if (!host) return refuse(host.error());
  return NativeResidencyHost(std::move(*host));
}

}  // namespace qorv_entry_abi::residency::bootstrap
