#pragma once
// The logic-side owner of everything a residency descriptor lent: the copies
// of the native preparation tables, the promotion devices and the host's
// maxima. It opens the residency session once (broker, preparation workers,
// session driver) and moves the live manifest forward (extension) or back
// (retirement) while the game runs. Main thread only.
//
//   Admitted -> (open succeeds) Consumed with a session
//   Admitted -> (open fails once the devices were taken) Consumed, no session:
//               residency stays unavailable for the rest of the run
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "qorv_entry_abi/residency_bridge.h"
#include "qorv_entry_abi/residency_tables.h"
#include "qorv_residency/model_source_owner.h"
#include "qorv_residency/resource_loader.h"
#include "qorv_residency/session_driver.h"

namespace qorv_entry_abi::residency {

// Makes the loader the workers of one session share: it reads through the
// source owner and prepares with the lent tables (the audio table only when
// one is installed).
using LoaderFactory = std::function<std::shared_ptr<const qorv_residency::ResourceLoader>(
    std::shared_ptr<const qorv_residency::ModelSourceOwner> source, const ModelPreparationTable& model,
    const std::optional<AudioPreparationTable>& audio)>;

// A loader that copies raw bytes and finds every other kind Unavailable.
LoaderFactory copying_loader();

// A shared audio promotion device and the byte limit of one audio chunk.
struct NativeAudioPromotion {
  std::shared_ptr<PromotionDevice> device;
  std::uint64_t chunk_limit = 0;

  // InvalidRequest for a null device, a zero chunk limit or a table that is
  // not {1, 56}; else the shared device.
  static std::expected<NativeAudioPromotion, ResourceError> from_raw(const void* table, void* device,
                                                                     std::uint64_t chunk_limit);
};

// Slots of the promotion tables; both are {1, 56}.
namespace model_promotion {
inline constexpr std::size_t kBegin = 8;
inline constexpr std::size_t kStep = 16;
inline constexpr std::size_t kCancel = 24;
inline constexpr std::size_t kDestroy = 32;
inline constexpr std::size_t kResidentBytes = 48;
}  // namespace model_promotion
namespace audio_promotion {
inline constexpr std::size_t kBegin = 8;
inline constexpr std::size_t kStep = 16;
inline constexpr std::size_t kCancel = 24;
inline constexpr std::size_t kDestroy = 32;
}  // namespace audio_promotion

// The largest audio promotion record the engine may make.
inline constexpr std::uint64_t kAudioPromotionRecordBytes = 0xFF80;

// A promotion of one prepared value on one device: its handle, the device
// and the prepared value it reads from. Dropping it destroys the promotion
// on the device (unless it moved into a resident handle).
class PromotionUpload final : public qorv_residency::DeviceUpload {
 public:
  enum class Kind : std::uint8_t { Model, Sound };
  PromotionUpload(Kind kind, void* handle, std::shared_ptr<PromotionDevice> device,
                  std::shared_ptr<const void> prepared, std::uint8_t buffering)
      : kind_(kind), handle_(handle), device_(std::move(device)), prepared_(std::move(prepared)),
        buffering_(buffering) {}
  ~PromotionUpload() override;
  PromotionUpload(const PromotionUpload&) = delete;
  PromotionUpload& operator=(const PromotionUpload&) = delete;

  Kind kind() const { return kind_; }
  void* handle() const { return handle_; }
  const std::shared_ptr<PromotionDevice>& device() const { return device_; }
  std::uint8_t buffering() const { return buffering_; }
  bool poisoned = false;

 private:
  friend class HostPromotion;
  Kind kind_;
  void* handle_;
  std::shared_ptr<PromotionDevice> device_;
  std::shared_ptr<const void> prepared_;
  std::uint8_t buffering_;
};

// A finished promotion: the resident model or sound on its device. Dropping
// it destroys the promotion there.
class PromotionResident final : public qorv_residency::DeviceResident {
 public:
  PromotionResident(PromotionUpload::Kind kind, void* handle, std::shared_ptr<PromotionDevice> device,
                    std::shared_ptr<const void> prepared, std::uint8_t buffering)
      : kind_(kind), handle_(handle), device_(std::move(device)), prepared_(std::move(prepared)),
        buffering_(buffering) {}
  ~PromotionResident() override;
  PromotionResident(const PromotionResident&) = delete;
  PromotionResident& operator=(const PromotionResident&) = delete;

  PromotionUpload::Kind kind() const { return kind_; }
  void* handle() const { return handle_; }
  const std::shared_ptr<PromotionDevice>& device() const { return device_; }
  std::uint8_t buffering() const { return buffering_; }

 private:
  PromotionUpload::Kind kind_;
  void* handle_;
  std::shared_ptr<PromotionDevice> device_;
  std::shared_ptr<const void> prepared_;
  std::uint8_t buffering_;
};

// What one promotion step did.
struct PromotionStep {
  std::unique_ptr<PromotionResident> resident;  // set once the promotion completed
  std::uint64_t uploaded = 0;                   // bytes uploaded by this step
};

// The promotion devices a session holds and the two model upload sizes.
class HostPromotion final : public qorv_residency::HostPromotionBackend {
 public:
  HostPromotion(std::shared_ptr<PromotionDevice> model, std::shared_ptr<PromotionDevice> audio,
                std::uint64_t first_upload, std::uint64_t second_upload, std::uint64_t audio_chunk_limit)
      : model_(std::move(model)), audio_(std::move(audio)), first_upload_(first_upload),
        second_upload_(second_upload), audio_chunk_limit_(audio_chunk_limit) {}
  bool has_model_device() const override { return model_ != nullptr; }
  bool has_audio_device() const override { return audio_ != nullptr; }
  std::uint64_t model_staging_bytes() const override { return first_upload_; }
  std::uint64_t second_upload() const { return second_upload_; }
  std::uint64_t audio_chunk_limit() const { return audio_chunk_limit_; }

  // Starts promoting `prepared` (a model or a sound) as `entry` describes.
  std::expected<std::unique_ptr<PromotionUpload>, ResourceError> begin(const qorv_residency::ResourceSpec& entry,
                                                                       const qorv_residency::Prepared& prepared) const;
  // One step of `upload` under `budget` bytes. The uploaded bytes come back
  // as the device reported them: the caller checks them against its budget.
  std::expected<PromotionStep, ResourceError> step(PromotionUpload& upload, std::uint64_t budget) const;
  // The model device's resident bytes of a finished promotion.
  std::uint64_t resident_bytes(const PromotionResident& resident) const;

 private:
  std::shared_ptr<PromotionDevice> model_;
  std::shared_ptr<PromotionDevice> audio_;
  std::uint64_t first_upload_;
  std::uint64_t second_upload_;
  std::uint64_t audio_chunk_limit_;
};

// Starts promoting a prepared sound on the audio device.
std::expected<std::unique_ptr<PromotionUpload>, ResourceError> begin_audio_promotion(
    const std::shared_ptr<PromotionDevice>& device, std::uint64_t chunk_limit,
    const qorv_residency::ResourceSpec& entry, const qorv_residency::Prepared& prepared);

// A lease's resident graph pinned for a device factory: the pin keeps the
// values and device allocations alive, `resident` is the root's promotion.
struct PinnedGraph {
  qorv_residency::AdapterPin pin;
  const PromotionResident* resident = nullptr;
};

// What the advance keeps between frames besides the broker.
struct AdvanceState {
  struct WorkerJob {
    std::uint64_t ticket = 0;
    std::uint32_t resource = 0;  // 0: the worker is idle
  };
  std::optional<std::uint64_t> previous_frame;
  std::uint64_t ticket_counter = 0;
  std::vector<WorkerJob> workers;
};

class NativeResidency final : public ResidencyMachinery {
 public:
  enum class State : std::uint8_t { Admitted, Consumed };

  // A host over the copied model preparation table and the shared model
  // device; Budget (releasing the device) when `maxima` break the limit rule.
  static std::expected<std::unique_ptr<NativeResidency>, ResourceError> create(
      const ModelPreparationTable& model_preparation, std::shared_ptr<PromotionDevice> model_device,
      std::uint64_t first_upload, std::uint64_t second_upload, const qorv_residency::ResidencyLimits& maxima);

  // Installs the audio preparation table: Busy with a session or one already
  // installed, Unavailable without the model table's createPreparation.
  std::expected<void, ResourceError> install_audio_preparation(const AudioPreparationTable& table);
  // Installs audio promotion: Busy with a session or once installed,
  // Unavailable unless audio preparation is installed and the host is
  // Admitted with its model device. `promotion` is released on failure.
  std::expected<void, ResourceError> install_audio_promotion(NativeAudioPromotion promotion);
  // Whether every resource of `manifest` can be prepared with the tables lent.
  static std::expected<void, ResourceError> validate_preparation(bool model_preparation, bool audio_preparation,
                                                                 const qorv_residency::ResourceManifest& manifest);
  // The loader the next open builds; tests give their own.
  void set_loader_factory(LoaderFactory factory) { loader_factory_ = std::move(factory); }
  // The counter the next open takes its scope from (the process-wide one
  // unless a test gives another).
  void set_scope_counter(std::atomic<std::uint64_t>& counter) { scope_counter_ = &counter; }

  State state() const { return state_; }
  bool has_audio_preparation() const { return audio_preparation_.has_value(); }
  bool has_session() const { return session_.has_value(); }
  const std::optional<qorv_residency::SessionDriver>& session() const { return session_; }
  const std::shared_ptr<qorv_residency::ModelSourceOwner>& source_owner() const { return source_owner_; }

  std::expected<void, ResourceError> advance(std::uint64_t now_nanoseconds, std::uint64_t frame_number) override;
  std::expected<std::unique_ptr<qorv_residency::ResourceSession>, ResourceError> open(
      qorv_host_api::LogicalResourceSource& grant_source, const qorv_residency::ResourceManifest& manifest,
      const qorv_residency::ResidencyLimits& limits, std::vector<ModelUriBinding> bindings) override;
  std::expected<void, ResourceError> extend_with_grants(qorv_host_api::LogicalResourceSource& grant_source,
                                                        const qorv_residency::ResourceManifest& manifest,
                                                        std::vector<ModelUriBinding> bindings,
                                                        ResidencyGrants grants) override;
  std::expected<void, ResourceError> retire(const qorv_residency::ResourceManifest& manifest) override;
  bool holds_resident(const ResidencyKey& key) const override;
  std::expected<PinnedResidency, ResourceError> pin_adapter(const ResidencyKey& key,
                                                            std::uint64_t allocation_bytes) override;
  bool has_audio_promotion() const override { return audio_promotion_installed_; }

  NativeResidency(const ModelPreparationTable& model_preparation, std::shared_ptr<PromotionDevice> model_device,
                  std::uint64_t first_upload, std::uint64_t second_upload,
                  const qorv_residency::ResidencyLimits& maxima);

 private:
  State state_ = State::Admitted;
  std::shared_ptr<PromotionDevice> model_device_;
  std::uint64_t first_upload_;
  std::uint64_t second_upload_;
  std::shared_ptr<PromotionDevice> audio_device_;
  std::uint64_t audio_chunk_limit_ = 0;
  std::optional<qorv_residency::SessionDriver> session_;
  std::shared_ptr<qorv_residency::ModelSourceOwner> source_owner_;
  ModelPreparationTable model_preparation_;
  std::optional<AudioPreparationTable> audio_preparation_;
  qorv_residency::ResidencyLimits maxima_;
  bool audio_promotion_installed_ = false;
  LoaderFactory loader_factory_;
  std::atomic<std::uint64_t>* scope_counter_;
  AdvanceState advance_;
};

// One frame of a session: worker events, dispatch and, once per frame
// number, the promotion pass. `promotion` is the session's back-end.
std::expected<void, ResourceError> advance_session(qorv_residency::SessionCell& cell, AdvanceState& state,
                                                   std::uint64_t now_nanoseconds, std::uint64_t frame_number);

// The limit rule of a descriptor and of an open: 1 or 2 workers, slot counts
// of 1 to 65,536, source bytes non-zero, and with device bytes all three
// promotion allowances non-zero.
bool limits_hold(const qorv_residency::ResidencyLimits& limits);

namespace bootstrap {
// Admission as bootstrap::admit does it, giving the native host itself.
std::expected<std::unique_ptr<NativeResidency>, ResourceError> admit_native(void* descriptor);
}  // namespace bootstrap

// The counter of session scopes shared by every session of the process.
std::atomic<std::uint64_t>& process_scope_counter();

// The next scope from `counter` (1, 2, ...); GenerationExhausted when the
// counter stands at 0 or at the largest value.
std::expected<std::uint64_t, ResourceError> next_scope(std::atomic<std::uint64_t>& counter);

}  // namespace qorv_entry_abi::residency
