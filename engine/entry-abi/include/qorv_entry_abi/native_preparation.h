#pragma once
// Preparation of resources on the residency workers through the native
// tables a residency descriptor lent: raw bytes are copied, glTF models, baked
// terrain and compiled models go through the model preparation table, sounds
// through the audio preparation table. The native preparations grow their
// output capacity from 1 MiB by doubling up to the resource's limit.
//
// The prepared values are shared and immutable; dropping the last reference
// destroys the native preparation. Worker threads; the tables are immutable.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_entry_abi/native_residency.h"
#include "qorv_entry_abi/residency_tables.h"
#include "qorv_residency/prepared_value.h"
#include "qorv_residency/resource_error.h"

namespace qorv_presentation {
class BakedTerrainGeometry;
struct CompiledModel;
}  // namespace qorv_presentation

namespace qorv_entry_abi::residency {

// Slots of the model preparation table used here besides the three in
// residency_tables.h.
namespace model_preparation {
inline constexpr std::size_t kCreateTerrainPreparation = 104;
inline constexpr std::size_t kCreateCompiledPreparation = 112;
}  // namespace model_preparation

// Native creation statuses.
namespace preparation_status {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kCapacity = 2;
inline constexpr std::uint32_t kMissingSource = 3;
}  // namespace preparation_status

inline constexpr std::uint64_t kFirstPreparationCapacity = std::uint64_t{1} << 20;
inline constexpr std::size_t kMostModelBindings = 64;
inline constexpr std::uint64_t kMostBindingNameBytes = 4096;
// The prepared sound's own record, counted in its prepared size.
inline constexpr std::uint64_t kSoundRecordBytes = 112;

// A model prepared by the renderer's preparation table.
class NativeModel final : public qorv_residency::PreparedModel {
 public:
  NativeModel(void* handle, const ModelPreparationTable& table, std::uint64_t capacity)
      : handle_(handle), table_(table), capacity_(capacity) {}
  ~NativeModel() override;
  NativeModel(const NativeModel&) = delete;
  NativeModel& operator=(const NativeModel&) = delete;

  void* handle() const { return handle_; }
  const ModelPreparationTable& table() const { return table_; }
  std::uint64_t capacity() const { return capacity_; }

 private:
  void* handle_;
  ModelPreparationTable table_;
  std::uint64_t capacity_;
};

// The PCM of a prepared sound as viewPreparation writes it (40 bytes).
struct AudioPcmView {
  const std::int16_t* samples = nullptr;
  std::uint64_t sample_count = 0;  // interleaved samples of all channels
  std::uint32_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint64_t bytes_in_use = 0;
  std::uint64_t peak_bytes = 0;
};
static_assert(sizeof(AudioPcmView) == 40);

// A sound prepared by the audio engine's preparation table, with the codec
// and buffering bytes of its format.
class NativeAudio final : public qorv_residency::PreparedSound {
 public:
  NativeAudio(void* handle, const AudioPreparationTable& table, const AudioPcmView& view, std::uint8_t codec,
              std::uint8_t buffering)
      : handle_(handle), table_(table), view_(view), codec_(codec), buffering_(buffering) {}
  ~NativeAudio() override;
  NativeAudio(const NativeAudio&) = delete;
  NativeAudio& operator=(const NativeAudio&) = delete;

  void* handle() const { return handle_; }
  const AudioPcmView& view() const { return view_; }
  std::uint8_t codec() const { return codec_; }
  std::uint8_t buffering() const { return buffering_; }
  std::uint64_t prepared_size() const { return view_.bytes_in_use + kSoundRecordBytes; }

  // InvalidData unless the view is a sound of 1 or 2 channels of 16-bit
  // samples whose peak fits `capacity`.
  static std::expected<void, ResourceError> validate(const AudioPcmView& view, std::uint64_t capacity);

 private:
  void* handle_;
  AudioPreparationTable table_;
  AudioPcmView view_;
  std::uint8_t codec_;
  std::uint8_t buffering_;
};

// One external buffer of a glTF model: its name in the model file and the
// bytes of the dependency that serves it (32 bytes at the boundary).
struct ModelBinding {
  const char* name = nullptr;
  std::uint64_t name_length = 0;
  const std::uint8_t* bytes = nullptr;
  std::uint64_t byte_length = 0;
};
static_assert(sizeof(ModelBinding) == 32);

// A compiled texture entry as createCompiledPreparation reads it: u32 slot,
// u32 0, pixels pointer, u64 byte length, u32 width, u32 height, u32 mip
// count, u32 profile.
struct CompiledTextureEntry {
  std::array<std::uint8_t, 40> bytes{};
};

// The 224-byte terrain record createTerrainPreparation reads.
struct TerrainPreparationInput {
  alignas(8) std::array<std::uint8_t, 224> bytes{};
};

using SharedModel = std::shared_ptr<const NativeModel>;

// The decoders over the model preparation table.
namespace model_decoder {
std::expected<SharedModel, ResourceError> prepare(const ModelPreparationTable& table,
                                                  std::span<const std::uint8_t> model,
                                                  std::span<const ModelBinding> bindings, std::uint64_t capacity);
std::expected<SharedModel, ResourceError> prepare_compiled(const ModelPreparationTable& table,
                                                           const qorv_presentation::CompiledModel& model,
                                                           std::uint64_t capacity);
std::expected<SharedModel, ResourceError> prepare_terrain(const ModelPreparationTable& table,
                                                          const qorv_presentation::BakedTerrainGeometry& terrain,
                                                          std::uint64_t capacity);
// The texture entries of `model`'s present slots, in slot order; the count
// comes back.
std::size_t compiled_textures(const qorv_presentation::CompiledModel& model,
                              std::array<CompiledTextureEntry, 4>& out);
// The terrain record of `terrain`.
TerrainPreparationInput terrain_input(const qorv_presentation::BakedTerrainGeometry& terrain);
}  // namespace model_decoder

namespace loader {
// Calls `decode` with capacities 1 MiB (or `maximum` when smaller), then
// twice as much up to `maximum`, for as long as it answers Budget below the
// maximum; Cancelled once `cancel` is set before an attempt.
std::expected<SharedModel, ResourceError> prepare_with_capacity(
    std::uint64_t maximum, const std::atomic<bool>& cancel,
    const std::function<std::expected<SharedModel, ResourceError>(std::uint64_t)>& decode);

namespace audio {
struct PreparedSoundValue {
  std::shared_ptr<const NativeAudio> sound;
  std::uint64_t size = 0;
};
// The sound path: format check, the 112-byte record taken from the limit,
// then the decode with the codec byte of the format.
std::expected<PreparedSoundValue, ResourceError> prepare(const std::optional<AudioPreparationTable>& table,
                                                         const qorv_residency::ResourceSpec& entry,
                                                         std::span<const std::uint8_t> bytes,
                                                         const std::atomic<bool>& cancel);
}  // namespace audio
}  // namespace loader

namespace audio_decoder {
std::expected<std::shared_ptr<const NativeAudio>, ResourceError> prepare(const AudioPreparationTable& table,
                                                                         std::span<const std::uint8_t> bytes,
                                                                         std::uint8_t codec, std::uint8_t buffering,
                                                                         std::uint64_t capacity,
                                                                         const std::atomic<bool>& cancel);
}  // namespace audio_decoder

namespace audio {
// The cancellation callback handed to audioPreparationCreate: `context` is
// the job's std::atomic<bool>; 1 when it is set.
int is_cancelled(void* context);
}  // namespace audio

// Whether `format` is one of the four sound format words.
bool is_sound_format(std::uint32_t format);

// The loader of native preparation: every kind with the lent tables.
LoaderFactory native_loader();

}  // namespace qorv_entry_abi::residency
