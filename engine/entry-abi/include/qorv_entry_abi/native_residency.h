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

// The loader used until native preparation is wired: raw bytes are copied,
// every other kind is Unavailable.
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

 private:
  std::shared_ptr<PromotionDevice> model_;
  std::shared_ptr<PromotionDevice> audio_;
  std::uint64_t first_upload_;
  std::uint64_t second_upload_;
  std::uint64_t audio_chunk_limit_;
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
};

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
