/*
 * Turns resource bytes into prepared models and sounds by calling native functions found in
 * preparation tables. The loader chooses a path by resource kind and checks the dependencies.
 * Model paths go through a loop that retries with more capacity while the result is a budget
 * error; sounds get a single attempt with a fixed budget. A successful native handle is handed to
 * a NativeModel or NativeAudio, whose destructor returns it through the table. One atomic flag
 * carries cancellation through all of these steps.
 */
#include "qorv_entry_abi/native_preparation.h"

#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_presentation/baked_terrain.h"
#include "qorv_presentation/compiled_model.h"
#include "qorv_residency/model_source_owner.h"
#include "qorv_residency/granted_model_source.h"
#include "qorv_residency/service_class.h"
#include "veva_varu/panic.h"

namespace qorv_entry_abi::residency {

namespace {

using qorv_residency::ResourceSpec;
namespace kind = qorv_residency::resource_kind;

using CreateModel = std::uint32_t (*)(const std::uint8_t* bytes, std::uint64_t length, const ModelBinding* bindings,
                                      std::uint64_t count, std::uint64_t capacity, void** out);
using CreateCompiled = std::uint32_t (*)(const std::uint8_t* bytes, std::uint64_t length,
                                         const CompiledTextureEntry* entries, std::uint64_t count,
                                         std::uint64_t capacity, void** out);
using CreateTerrain = std::uint32_t (*)(const TerrainPreparationInput* input, std::uint64_t capacity, void** out);
using Capacity = std::uint64_t (*)(void* handle);
using Destroy = void (*)(void* handle);
using CreateAudio = std::uint32_t (*)(const std::uint8_t* bytes, std::uint64_t length, std::uint32_t format,
                                      std::uint64_t budget, int (*cancel)(void*), void* context, void** out);
using ViewAudio = std::uint32_t (*)(void* handle, AudioPcmView* out);

// The offset and F must be paired correctly by the caller, because the compiler cannot check that
// the bytes there hold a function of that signature.
template <typename F, std::size_t N>
F slot(const TableCopy<N>& table, std::size_t offset) {
  return bytes::load_function<F>(table.bytes.data(), offset);
}

bool is_set(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_acquire); }

// The common mapping of a native create status and its handle.
std::expected<SharedModel, ResourceError> finish_model(const ModelPreparationTable& table, std::uint32_t status,
                                                       void* handle, std::uint64_t capacity, bool terrain) {
  const auto destroy = slot<Destroy>(table, model_preparation::kDestroyPreparation);
  if (status != preparation_status::kOk) {
    // A failed create may still have produced a handle. No NativeModel owns it yet, so it is
    // released here.
    if (handle != nullptr && destroy != nullptr) destroy(handle);
    if (status == preparation_status::kCapacity) return refuse(ResourceError::Budget);
    if (status == preparation_status::kMissingSource) return refuse(ResourceError::SourceDenied);
    (void)terrain;
    return refuse(ResourceError::InvalidData);
  }
  if (handle == nullptr) return refuse(ResourceError::InvalidData);
  const auto held = slot<Capacity>(table, model_preparation::kPreparationCapacity)(handle);
  // The native side reports what it really holds, and that may exceed the grant. With a capacity
  // of 1000 and 1200 held, the handle is destroyed and Budget returned, which
  // prepare_with_capacity answers with a larger attempt if the maximum allows one.
  if (held > capacity) {
    destroy(handle);
    return refuse(ResourceError::Budget);
  }
  return std::make_shared<const NativeModel>(handle, table, held);
}

bool cancel_poll(void* context) { return static_cast<const std::atomic<bool>*>(context)->load(std::memory_order_acquire); }

qorv_presentation::Cancellation probe_of(const std::atomic<bool>& cancel) {
  // The cast only fits the flag into the probe's context pointer; cancel_poll restores the const
  // and does nothing but load. The probe keeps the address, so the flag must outlive it.
  return {&cancel_poll, const_cast<std::atomic<bool>*>(&cancel)};
}

ResourceError from_status(qorv_presentation::ResidencyStatus status) {
  switch (status) {
    case qorv_presentation::ResidencyStatus::Limit: return ResourceError::Budget;
    case qorv_presentation::ResidencyStatus::Cancelled: return ResourceError::Cancelled;
    // Any status other than a limit or a cancellation counts as bad data.
    default: return ResourceError::InvalidData;
  }
}

// These helpers use memcpy, so the target address needs no particular alignment. Values are
// written in the machine's own byte order.
void put_u32(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, 4); }
void put_u64(std::uint8_t* at, std::uint64_t value) { std::memcpy(at, &value, 8); }
void put_pointer(std::uint8_t* at, const void* value) { std::memcpy(at, &value, sizeof(value)); }
// Saturates instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0.
std::uint32_t clamp32(std::uint64_t value) {
  return value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                            : static_cast<std::uint32_t>(value);
}
// A missing list and an empty one both give null, so a non-null pointer means there is at least
// one element.
template <typename T>
const void* data_or_null(const qorv_presentation::SharedList<T>& list) {
  return list && !list->empty() ? static_cast<const void*>(list->data()) : nullptr;
}

// Lowers the calling thread to the background class for the scope of an MP3
// decode and puts the remembered class back.
class BackgroundDecode {
 public:
  std::expected<void, ResourceError> lower() {
    namespace sc = qorv_residency::service_class;
    remembered_ = sc::current();
    // An unspecified class is replaced by the default one, so that restore has a definite class to
    // set.
    if (remembered_.value == sc::kUnspecified) remembered_ = {sc::kDefault, 0};
    sc::set(remembered_);
    sc::set({sc::kBackground, 0});
    lowered_ = true;
    return {};
  }
  std::expected<void, ResourceError> restore() {
    // Makes restore harmless when lower never ran, as for codecs that are not lowered, and turns a
    // second call into a no-op.
    if (!lowered_) return {};
    lowered_ = false;
    qorv_residency::service_class::set(remembered_);
    return {};
  }

 private:
  qorv_residency::service_class::ServiceClass remembered_;
  bool lowered_ = false;
};

// Keeps its own copies of both tables and a share of the source owner, so it does not rely on the
// caller's objects staying alive.
class NativeModelResourceLoader final : public qorv_residency::ResourceLoader {
 public:
  NativeModelResourceLoader(std::shared_ptr<const qorv_residency::ModelSourceOwner> source,
                            const ModelPreparationTable& model, const std::optional<AudioPreparationTable>& audio)
      : source_(std::move(source)), model_(model), audio_(audio) {}
  const qorv_residency::ModelSourceOwner& source_owner() const override { return *source_; }
  bool prepares_sounds() const override { return audio_.has_value(); }

  std::expected<qorv_residency::LoadedValue, ResourceError> prepare(
      const ResourceSpec& entry, std::span<const std::uint8_t> bytes,
      std::span<const qorv_residency::Dependency> dependencies, const std::atomic<bool>& cancel) const override {
    if (is_set(cancel)) return refuse(ResourceError::Cancelled);
    // Taken before the kind is examined, so a snapshot error refuses every kind, even those that
    // do not use the snapshot.
    const auto snapshot = source_->worker_snapshot();
    if (!snapshot) return refuse(snapshot.error());
    const std::uint64_t limit = entry.limits.prepared_bytes;
    const bool creates = model_.has(model_preparation::kCreatePreparation);
    std::expected<SharedModel, ResourceError> model = refuse(ResourceError::InvalidRequest);
    switch (entry.kind) {
      case kind::kRawBytes:
        if (!dependencies.empty()) return refuse(ResourceError::InvalidRequest);
        if (bytes.size() > limit) return refuse(ResourceError::Budget);
        // The bytes are copied into the value, and the size charged is exactly their count.
        return qorv_residency::LoadedValue{qorv_residency::RawBytes{{bytes.begin(), bytes.end()}}, bytes.size()};
      case kind::kSound: {
        if (!dependencies.empty()) return refuse(ResourceError::InvalidRequest);
        auto sound = loader::audio::prepare(audio_, entry, bytes, cancel);
        if (!sound) return refuse(sound.error());
        return qorv_residency::LoadedValue{std::shared_ptr<const qorv_residency::PreparedSound>(sound->sound),
                                           sound->size};
      }
      case kind::kGltfModel: {
        if (!creates) return refuse(ResourceError::Unavailable);
        // This bound keeps the index into the fixed bindings array below in range.
        if (dependencies.size() > kMostModelBindings) return refuse(ResourceError::InvalidRequest);
        const ResourceSpec* held = (*snapshot)->manifest().resource(entry.id);
        std::array<ModelBinding, kMostModelBindings> bindings{};
        for (std::size_t index = 0; index < dependencies.size(); ++index) {
          const auto& dependency = dependencies[index];
          // A dependency counts only if it is already prepared and holds raw bytes; a missing
          // value or any other type refuses the model.
          const auto* raw = dependency.prepared ? std::get_if<qorv_residency::RawBytes>(&dependency.prepared->value)
                                                : nullptr;
          if (raw == nullptr) return refuse(ResourceError::InvalidRequest);
          // Binding names are looked up by id in the snapshot, so the manifest's entry must equal
          // the requested one before its names are used. The test sits in the loop, so a model
          // without dependencies does not go through it.
          if (held == nullptr || *held != entry) return refuse(ResourceError::SourceDenied);
          const auto name = (*snapshot)->binding(entry.id, dependency.id);
          if (!name) return refuse(ResourceError::SourceDenied);
          // A binding holds only pointers and lengths. The dependencies still own the bytes and
          // must last until the create call returns.
          bindings[index] = {name->data(), name->size(), raw->bytes.data(), raw->bytes.size()};
        }
        const std::span<const ModelBinding> bound(bindings.data(), dependencies.size());
        model = loader::prepare_with_capacity(limit, cancel, [&](std::uint64_t capacity) {
          return model_decoder::prepare(model_, bytes, bound, capacity);
        });
        break;
      }
      case kind::kBakedTerrain: {
        if (!dependencies.empty()) return refuse(ResourceError::InvalidRequest);
        if (!creates) return refuse(ResourceError::Unavailable);
        // The largest size for which the next sum fits in 64 bits: doubled plus 4096 it gives
        // 18446744073709551614, while one byte more would wrap to 0.
        if (bytes.size() > 9223372036854773759ULL) return refuse(ResourceError::Budget);
        // This share of the limit is withheld from the native side. For 10000 input bytes it is
        // 24096, so a limit of 100000 leaves at most 75904 for the native preparation.
        const std::uint64_t reserve = std::uint64_t{bytes.size()} * 2 + 4096;
        if (limit < reserve) return refuse(ResourceError::Budget);
        auto terrain = qorv_presentation::BakedTerrainGeometry::from_residency_bytes_cancellable(bytes, probe_of(cancel));
        if (!terrain) return refuse(from_status(terrain.error()));
        if (is_set(cancel)) return refuse(ResourceError::Cancelled);
        model = loader::prepare_with_capacity(limit - reserve, cancel, [&](std::uint64_t capacity) {
          return model_decoder::prepare_terrain(model_, *terrain, capacity);
        });
        break;
      }
      case kind::kCompiledModel: {
        if (!dependencies.empty()) return refuse(ResourceError::InvalidRequest);
        if (!creates) return refuse(ResourceError::Unavailable);
        // The decoded model stays in this scope through all retries, because each attempt reads it
        // again by reference.
        auto compiled = qorv_presentation::CompiledModel::from_bytes(bytes, probe_of(cancel));
        if (!compiled) return refuse(from_status(compiled.error()));
        model = loader::prepare_with_capacity(limit, cancel, [&](std::uint64_t capacity) {
          return model_decoder::prepare_compiled(model_, *compiled, capacity);
        });
        break;
      }
      default:
        return refuse(ResourceError::InvalidRequest);
    }
    if (!model) return refuse(model.error());
    // A preparation that finished after its job was cancelled is dropped here.
    if (is_set(cancel)) return refuse(ResourceError::Cancelled);
    // Read before the next line moves the pointer away.
    const std::uint64_t size = (*model)->capacity();
    return qorv_residency::LoadedValue{std::shared_ptr<const qorv_residency::PreparedModel>(std::move(*model)), size};
  }

 private:
  std::shared_ptr<const qorv_residency::ModelSourceOwner> source_;
  ModelPreparationTable model_;
  std::optional<AudioPreparationTable> audio_;
};

}  // namespace

// Accepts four values: the low byte and the middle byte may each be 1 or 2, under a fixed 1 above
// them. The sound loader later takes the middle byte as codec and the low byte as buffering, so
// 0x010201 means codec 2, buffering 1.
bool is_sound_format(std::uint32_t format) {
  return format == 0x010101 || format == 0x010102 || format == 0x010201 || format == 0x010202;
}

// The object owns its handle, and the table is kept beside it so that the destroy function can
// still be found at the end of its life.
NativeModel::~NativeModel() {
  if (const auto destroy = slot<Destroy>(table_, model_preparation::kDestroyPreparation); destroy != nullptr) {
    destroy(handle_);
  }
}

NativeAudio::~NativeAudio() {
  if (const auto destroy = slot<Destroy>(table_, audio_preparation::kDestroyPreparation); destroy != nullptr) {
    destroy(handle_);
  }
}

// Checks what the native side reported before a NativeAudio is built on it. The sample count is
// limited first, to the signed 64-bit maximum, so that the later count * 2 cannot overflow.
std::expected<void, ResourceError> NativeAudio::validate(const AudioPcmView& view, std::uint64_t capacity) {
  const std::uint64_t count = view.sample_count;
  const bool samples = count <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
                       view.samples != nullptr && reinterpret_cast<std::uintptr_t>(view.samples) % 2 == 0 &&
                       count != 0;
  if (!samples) return refuse(ResourceError::InvalidData);
  // The channel test comes first, so the remainder is never taken with zero channels. Seven
  // samples in two channels are refused because the last frame would be incomplete.
  if ((view.channels != 1 && view.channels != 2) || count % view.channels != 0) {
    return refuse(ResourceError::InvalidData);
  }
  if (view.sample_rate == 0 || view.sample_rate > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return refuse(ResourceError::InvalidData);
  }
  // Each sample takes two bytes, so 1000 samples need at least 2000 bytes in use. The peak must
  // then lie between the bytes in use and the capacity.
  if (view.bytes_in_use < count * 2 || view.peak_bytes < view.bytes_in_use || view.peak_bytes > capacity) {
    return refuse(ResourceError::InvalidData);
  }
  return {};
}

// Passed to the native audio create call as its cancel callback, with the flag as context. A null
// context counts as not cancelled.
int audio::is_cancelled(void* context) {
  return context != nullptr && static_cast<const std::atomic<bool>*>(context)->load(std::memory_order_acquire) ? 1
                                                                                                               : 0;
}

std::expected<SharedModel, ResourceError> model_decoder::prepare(const ModelPreparationTable& table,
                                                                 std::span<const std::uint8_t> model,
                                                                 std::span<const ModelBinding> bindings,
                                                                 std::uint64_t capacity) {
  if (bindings.size() > kMostModelBindings || model.empty()) return refuse(ResourceError::InvalidRequest);
  std::array<ModelBinding, kMostModelBindings> copied{};
  for (std::size_t index = 0; index < bindings.size(); ++index) {
    const ModelBinding& binding = bindings[index];
    // The order matters: the pointer and the length are checked before memchr reads the name. A
    // name with a zero byte inside it is refused, as is an empty one.
    if (binding.name == nullptr || binding.name_length == 0 || binding.name_length > kMostBindingNameBytes ||
        std::memchr(binding.name, 0, binding.name_length) != nullptr || binding.bytes == nullptr ||
        binding.byte_length == 0) {
      return refuse(ResourceError::InvalidRequest);
    }
    copied[index] = binding;
  }
  const auto create = slot<CreateModel>(table, model_preparation::kCreatePreparation);
  if (create == nullptr) return refuse(ResourceError::Unavailable);
  // Starts as null so that finish_model can tell when create left it untouched.
  void* handle = nullptr;
  const std::uint32_t status = create(model.data(), model.size(), copied.data(), bindings.size(), capacity, &handle);
  return finish_model(table, status, handle, capacity, false);
}

// Writes at most one entry per slot, in ascending slot order whatever the order of the list. Slots
// 3, 0, 3 give two entries: slot 0, then the first of the two with slot 3. Slots above 3 are not
// passed on.
std::size_t model_decoder::compiled_textures(const qorv_presentation::CompiledModel& model,
                                             std::array<CompiledTextureEntry, 4>& out) {
  std::size_t count = 0;
  for (std::uint32_t slot_index = 0; slot_index < 4; ++slot_index) {
    for (const qorv_presentation::CompiledTexture& texture : model.texture_list()) {
      if (texture.slot != slot_index) continue;
      CompiledTextureEntry& entry = out[count++];
      entry = {};
      std::uint8_t* at = entry.bytes.data();
      put_u32(at + 0, texture.slot);
      put_pointer(at + 8, texture.pixels.data());
      put_u64(at + 16, texture.pixels.size());
      put_u32(at + 24, texture.width);
      put_u32(at + 28, texture.height);
      put_u32(at + 32, texture.mip_count);
      put_u32(at + 36, texture.profile);
      // Stopping at the first match is what keeps count within the four entries of the array.
      break;
    }
  }
  return count;
}

std::expected<SharedModel, ResourceError> model_decoder::prepare_compiled(const ModelPreparationTable& table,
                                                                          const qorv_presentation::CompiledModel& model,
                                                                          std::uint64_t capacity) {
  const auto create = slot<CreateCompiled>(table, model_preparation::kCreateCompiledPreparation);
  if (create == nullptr) return refuse(ResourceError::Unavailable);
  std::array<CompiledTextureEntry, 4> entries{};
  const std::size_t count = compiled_textures(model, entries);
  void* handle = nullptr;
  // The entries carry pointers to pixel data, not copies, so that data has to stay valid during
  // this call.
  const std::uint32_t status =
      create(model.model.data(), model.model.size(), entries.data(), count, capacity, &handle);
  return finish_model(table, status, handle, capacity, false);
}

// Packs the descriptor into a flat block whose offsets must agree with what the native side reads.
// The lists are passed as borrowed pointers, so the terrain must outlive every use of the result.
TerrainPreparationInput model_decoder::terrain_input(const qorv_presentation::BakedTerrainGeometry& terrain) {
  const qorv_presentation::BakedTerrainDescriptor& d = terrain.descriptor();
  TerrainPreparationInput input;
  std::uint8_t* at = input.bytes.data();
  put_u32(at + 0, 1);
  put_u32(at + 12, static_cast<std::uint32_t>(d.material.kind));
  std::memcpy(at + 16, d.digest.data(), d.digest.size());  // the zero byte at 80 stays
  // The casts keep the bit pattern, so a coordinate of -1 is stored as all ones and reads back as
  // -1 from a signed field.
  put_u64(at + 88, static_cast<std::uint64_t>(d.origin[0]));
  put_u64(at + 96, static_cast<std::uint64_t>(d.origin[1]));
  put_u64(at + 104, static_cast<std::uint64_t>(d.cell_spacing));
  put_u32(at + 112, d.columns);
  put_u32(at + 116, d.rows);
  put_u32(at + 120, static_cast<std::uint32_t>(d.min_height));
  put_u32(at + 124, static_cast<std::uint32_t>(d.max_height));
  put_pointer(at + 128, data_or_null(d.heights));
  put_pointer(at + 136, data_or_null(d.normal_x));
  put_pointer(at + 144, data_or_null(d.normal_y));
  put_pointer(at + 152, data_or_null(d.normal_z));
  put_pointer(at + 160, data_or_null(d.indices));
  put_pointer(at + 168, data_or_null(d.material.weights));
  // The count is 0 for a missing or empty list, in step with the null pointer stored just before
  // it.
  put_u32(at + 176, clamp32(d.material.weights ? d.material.weights->size() : 0));
  // For other material kinds the texture fields keep the values the block started with.
  if (d.material.kind == qorv_presentation::BakedTerrainMaterialKind::Textured) {
    put_u64(at + 184, d.material.texel_pitch);
    put_u32(at + 192, d.material.texture_width);
    put_u32(at + 196, d.material.texture_height);
    put_pointer(at + 200, data_or_null(d.material.texture));
    put_u32(at + 208, clamp32(d.material.texture ? d.material.texture->size() : 0));
  }
  put_u32(at + 212, clamp32(d.vertices()));
  // Six per cell, so 10 cells store 60.
  put_u32(at + 216, clamp32(d.cells() * 6));
  return input;
}

std::expected<SharedModel, ResourceError> model_decoder::prepare_terrain(
    const ModelPreparationTable& table, const qorv_presentation::BakedTerrainGeometry& terrain,
    std::uint64_t capacity) {
  const auto create = slot<CreateTerrain>(table, model_preparation::kCreateTerrainPreparation);
  if (create == nullptr) return refuse(ResourceError::Unavailable);
  const TerrainPreparationInput input = terrain_input(terrain);
  void* handle = nullptr;
  const std::uint32_t status = create(&input, capacity, &handle);
  return finish_model(table, status, handle, capacity, true);
}

// Starts small and doubles the capacity after each Budget error; success or any other error ends
// the loop. If the first capacity were 16 and the maximum 50, the attempts would use 16, 32 and
// 50.
std::expected<SharedModel, ResourceError> loader::prepare_with_capacity(
    std::uint64_t maximum, const std::atomic<bool>& cancel,
    const std::function<std::expected<SharedModel, ResourceError>(std::uint64_t)>& decode) {
  std::uint64_t capacity = std::min(maximum, kFirstPreparationCapacity);
  while (!is_set(cancel)) {
    auto result = decode(capacity);
    // The test against the maximum ends the loop: without it, a Budget error at full capacity
    // would repeat the same attempt until someone cancelled.
    if (result || result.error() != ResourceError::Budget || capacity >= maximum) return result;
    // Beyond half the 64-bit range doubling would wrap to a small number, so the value is pinned
    // to the top and then cut to the maximum.
    capacity = capacity > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max()
                                                                         : capacity * 2;
    capacity = std::min(capacity, maximum);
  }
  // Reached only when the flag is set, be it before the first attempt or between two.
  return refuse(ResourceError::Cancelled);
}

std::expected<std::shared_ptr<const NativeAudio>, ResourceError> audio_decoder::prepare(
    const AudioPreparationTable& table, std::span<const std::uint8_t> bytes, std::uint8_t codec,
    std::uint8_t buffering, std::uint64_t capacity, const std::atomic<bool>& cancel) {
  if (is_set(cancel)) return refuse(ResourceError::Cancelled);
  if (bytes.empty()) return refuse(ResourceError::InvalidData);
  const auto create = slot<CreateAudio>(table, audio_preparation::kCreatePreparation);
  const auto view = slot<ViewAudio>(table, audio_preparation::kViewPreparation);
  const auto destroy = slot<Destroy>(table, audio_preparation::kDestroyPreparation);
  // All three functions are required up front, so a handle is never created that could not be
  // viewed or destroyed.
  if (create == nullptr || view == nullptr || destroy == nullptr) return refuse(ResourceError::Unavailable);
  BackgroundDecode background;
  if (codec == 2) {
    if (auto lowered = background.lower(); !lowered) return refuse(lowered.error());
  }
  // Decoding runs inside a lambda so that each of its many returns still leads to the restore
  // below.
  auto decoded = [&]() -> std::expected<std::shared_ptr<const NativeAudio>, ResourceError> {
    if (is_set(cancel)) return refuse(ResourceError::Cancelled);
    void* handle = nullptr;
    const std::uint32_t status = create(bytes.data(), bytes.size(), codec, capacity, &audio::is_cancelled,
                                        const_cast<std::atomic<bool>*>(&cancel), &handle);
    if (handle == nullptr) {
      // Without a handle there is nothing to release. The flag is asked first, so a cancelled job
      // reports Cancelled whatever status came back.
      if (is_set(cancel)) return refuse(ResourceError::Cancelled);
      // Even status 0 is InvalidData here, since success without a handle is unusable.
      return refuse(status == 2 ? ResourceError::Budget
                                : status == 3 ? ResourceError::Cancelled : ResourceError::InvalidData);
    }
    // From here until a NativeAudio takes over, the handle belongs to this function, and every
    // refusal has to go through fail to release it.
    auto fail = [&](ResourceError error) {
      destroy(handle);
      return refuse(error);
    };
    if (is_set(cancel) || status == 3) return fail(ResourceError::Cancelled);
    if (status == 2) return fail(ResourceError::Budget);
    if (status != 0) return fail(ResourceError::InvalidData);
    AudioPcmView pcm;
    const std::uint32_t viewed = view(handle, &pcm);
    if (viewed != 0) {
      return fail(viewed == 2 ? ResourceError::Budget
                              : viewed == 3 ? ResourceError::Cancelled : ResourceError::InvalidData);
    }
    if (auto valid = NativeAudio::validate(pcm, capacity); !valid) return fail(valid.error());
    try {
      return std::make_shared<const NativeAudio>(handle, table, pcm, codec, buffering);
    } catch (const std::bad_alloc&) {
      // The allocation failed, so no NativeAudio exists whose destructor would release the handle.
      destroy(handle);
      veva_varu::panic("residency: out of memory for a prepared sound");
    }
  }();
  if (auto restored = background.restore(); !restored) return refuse(restored.error());  // drops a made sound
  return decoded;
}

std::expected<loader::audio::PreparedSoundValue, ResourceError> loader::audio::prepare(
    const std::optional<AudioPreparationTable>& table, const ResourceSpec& entry,
    std::span<const std::uint8_t> bytes, const std::atomic<bool>& cancel) {
  if (!is_sound_format(entry.format)) return refuse(ResourceError::InvalidRequest);
  if (!table) return refuse(ResourceError::Unavailable);
  // Protects the unsigned subtraction below: a limit one byte short of the record size would wrap
  // to the largest 64-bit value and act as no limit at all.
  if (entry.limits.prepared_bytes < kSoundRecordBytes) return refuse(ResourceError::Budget);
  const auto codec = static_cast<std::uint8_t>((entry.format >> 8) & 0xFFu);
  const auto buffering = static_cast<std::uint8_t>(entry.format & 0xFFu);
  auto sound = audio_decoder::prepare(*table, bytes, codec, buffering, entry.limits.prepared_bytes - kSoundRecordBytes,
                                      cancel);
  if (!sound) return refuse(sound.error());
  // A sound that was finished after its job was cancelled is dropped here, which also releases its
  // handle.
  if (is_set(cancel)) return refuse(ResourceError::Cancelled);
  const std::uint64_t size = (*sound)->prepared_size();
  return PreparedSoundValue{std::move(*sound), size};
}

// The returned factory holds no state. Each call makes a separate loader, which takes over the
// source pointer it is given.
LoaderFactory native_loader() {
  return [](std::shared_ptr<const qorv_residency::ModelSourceOwner> source, const ModelPreparationTable& model,
            const std::optional<AudioPreparationTable>& audio) -> std::shared_ptr<const qorv_residency::ResourceLoader> {
    return std::make_shared<NativeModelResourceLoader>(std::move(source), model, audio);
  };
}

}  // namespace qorv_entry_abi::residency
