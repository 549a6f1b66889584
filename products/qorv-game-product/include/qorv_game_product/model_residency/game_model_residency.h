#pragma once
// The client's model residency: its one handle on the host residency for
// everything it draws or plays from files (catalogue models, generated
// celestial bodies, sector models and terrain, sounds). It owns the
// residency session, the current manifest, one record per model and per
// sound, the progressive scene, the bootstrap and the sector residency
// state. Main thread only; the bootstrap worker and the arena library's
// rebase hand their results over by being joined.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "qorv_game_product/arena/arena_library.h"
#include "qorv_game_product/arena/game_model_residency.h"
#include "qorv_game_product/model_residency/audio.h"
#include "qorv_game_product/model_residency/bootstrap.h"
#include "qorv_game_product/model_residency/model.h"
#include "qorv_game_product/model_residency/progressive.h"
#include "qorv_game_product/model_residency/sectors.h"
#include "qorv_host_api/product_host.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_residency/residency_limits.h"
#include "qorv_residency/resource_session.h"

namespace qorv_game_product::model_residency {

// Request priority of a demanded model.
inline constexpr std::uint8_t kModelPriority = 128;

// What the client asks of the host's residency when it opens it.
inline constexpr qorv_residency::ResidencyLimits kClientResidencyLimits{
    .source_bytes = 805'306'368,              // 768 MiB
    .device_bytes = 536'870'912,              // 512 MiB
    .promotion_bytes_per_frame = 4'194'304,   // 4 MiB
    .promotion_nanoseconds_per_frame = 1'000'000,
    .request_slots = 256,
    .lease_slots = 256,
    .promotions_per_frame = 16,
    .workers = 2,
};

class GameModelResidency final : public qorv_game_product::GameModelResidency {
 public:
  // The client's start: grants the catalogue, opens the host residency for
  // the fixed bootstrap primitive with `limits` and starts the bootstrap
  // worker. Every failure is 90.
  static std::expected<std::unique_ptr<GameModelResidency>, std::uint32_t> open(
      qorv_host_api::ProductHost& host, const qorv_residency::ResidencyLimits& limits);

  // A residency over `session` and `manifest` with the placeholders of the
  // start (empty scene, empty audio demand, no models) and `bootstrap` as
  // its phase (none: nothing to adopt). QORV_RENDER_RESOURCE_TRACE is read.
  GameModelResidency(std::unique_ptr<qorv_residency::ResourceSession> session, ManifestHandle manifest,
                     std::optional<Phase> bootstrap, ProgressiveScene scene);
  // Cancels and joins a running bootstrap, retires the audio demand, lets go
  // of every prefetch, request and lease (failures ignored), then the session.
  ~GameModelResidency() override;
  GameModelResidency(const GameModelResidency&) = delete;
  GameModelResidency& operator=(const GameModelResidency&) = delete;

  // ---- bootstrap ----
  // Advances the bootstrap by at most one state: Waiting, Finished (adopted,
  // the sounds told whether the host has an audio device), or 90. A busy
  // host is asked again next frame.
  std::expected<PhaseOutcome, std::uint32_t> step_bootstrap(qorv_host_api::ProductHost& host);
  // Raises a running bootstrap worker's cancel flag (a quit request).
  void cancel_bootstrap();
  bool bootstrapping() const { return phase_.has_value(); }
  const std::optional<Phase>& phase() const { return phase_; }

  // ---- models ----
  // Marks the model demanded and requests it when it holds nothing: its
  // lease (none while loading), 3 for an unknown locator, or the request's
  // refusal for a model that is not optional.
  std::expected<std::optional<qorv_residency::LeaseHandle>, std::uint8_t> demand(std::string_view locator);
  // The start of the per-frame model pass: clears every demand and polls
  // every request, retaining what became resident.
  std::expected<void, std::uint8_t> begin_model_pass();
  // The end of it: lets go of what the frame did not demand, then runs the
  // sector prefetch for `camera` (none: the frame has no camera position).
  std::expected<void, std::uint8_t> finish_model_pass(const std::optional<std::array<float, 3>>& camera);

  // The per-frame model pass over a filled draft: settles outstanding
  // requests, plans progressive detail, demands the frame's models, maps the
  // draft's meshes into resident instances through `staging`, publishes the
  // draft (only its interface with `frame.whole_arena_view`), keeps the
  // plans for the next frame, gives back what was not demanded and runs the
  // sector prefetch. Whether the frame was ready (every progressive mesh
  // resolved, every title ship leased); a residency error code fails it
  // before anything is published.
  std::expected<bool, std::uint8_t> publish_for_admissions(qorv_presentation::PresentationDraft& draft,
                                                           MeshStagingBuffer& staging, const StagedFrame& frame);
  // Maps `staged` into `staging` (one or two instances each) against this
  // frame's plans; whether the frame is ready. Fails on a full or mismatched
  // buffer, an invalid instance, a failing demand or a repeated identity.
  std::expected<bool, std::uint8_t> map_meshes(std::span<const qorv_presentation::MeshInstance> staged,
                                               MeshStagingBuffer& staging, std::size_t limit);

  // ---- sectors ----
  void activate_arena(SectorManifestHandle wanted, std::uint8_t arena_error, std::uint32_t grid_cell_size) {
    sectors_.activate(std::move(wanted), arena_error, grid_cell_size);
  }
  // The retirement result, then the sector admission, its log lines and the
  // rebase, once per frame after the bootstrap has finished. 90 for a
  // retirement the host refused; a log line that cannot be written fails.
  std::expected<void, std::uint32_t> admission_step(qorv_host_api::ProductHost& host,
                                                    arena_library::GameArenaLibrary& library);
  const SectorPrefetch& sectors() const { return sectors_; }
  SectorPrefetch& sectors() { return sectors_; }

  // ---- reading ----
  const ModelMap& models() const { return models_; }
  ModelMap& models() { return models_; }
  const AudioDemand& audio() const { return audio_; }
  AudioDemand& audio() { return audio_; }
  const ProgressiveScene& scene() const { return scene_; }
  ProgressiveScene& scene() { return scene_; }
  const qorv_game_presentation::celestial_body::CelestialBodyCache& celestial_bodies() const {
    return celestial_bodies_;
  }
  qorv_residency::ResourceSession& session() { return *session_; }
  bool trace() const { return trace_; }

  // ---- what the application core asks ----
  GameModelResidency* live() override { return this; }
  bool ready() const override { return !phase_.has_value(); }
  bool report(qorv_host_api::ProductHost& host) override;
  bool retire_audio_demand() override;
  ResidencyMetrics metrics() const override;
  std::vector<PendingModel> pending_models() const override;
  bool release_retained() override;
  std::vector<ModelEntry> entries() const override;
  std::shared_ptr<const qorv_residency::ResourceManifest> current_manifest() const override { return manifest_; }
  arena_library::SectorHandle prefetched_sectors() const override { return sectors_.admitted; }
  bool extension_queued() const override;

 private:
  void adopt(Prepared& prepared);
  // The lease of the generated body model a progressive sky mesh asks for
  // (none: the mesh keeps its own model).
  std::expected<std::optional<qorv_residency::LeaseHandle>, std::uint8_t> celestial_body_lease(
      const qorv_presentation::MeshInstance& mesh);
  std::expected<void, std::uint32_t> take_retirement_result(qorv_host_api::ProductHost& host, bool& pending);
  std::expected<void, std::uint32_t> admit(qorv_host_api::ProductHost& host);
  bool write_sector_lines(qorv_host_api::ProductHost& host);
  void rebase(arena_library::GameArenaLibrary& library, bool retirement_pending);

  SectorPrefetch sectors_;
  std::optional<Phase> phase_;
  ProgressiveScene scene_;
  AudioDemand audio_;
  std::unique_ptr<qorv_residency::ResourceSession> session_;
  ManifestHandle manifest_;
  qorv_game_presentation::celestial_body::CelestialBodyCache celestial_bodies_{255, {}};
  ModelMap models_;
  std::uint64_t trace_sequence_ = 0;
  bool trace_ = false;
};

// Whether QORV_RENDER_RESOURCE_TRACE's value turns the trace on: exactly "1".
bool trace_enabled_by(std::optional<std::string_view> value);

}  // namespace qorv_game_product::model_residency
