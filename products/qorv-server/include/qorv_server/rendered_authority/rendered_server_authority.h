#pragma once
// RenderedServerAuthority: the authoritative server a desktop client runs in
// its own process for offline play against bots and for hosting a LAN match.
// It owns the match's runtime and the trusted-LAN lane that drives it. The
// local player is the lane's built-in local peer: it receives every packet a
// trusted-LAN client would, through an in-process queue of events instead of
// a socket. A LAN host also serves LAN peers over UDP through the host's
// transport; local-only play never opens it.
//
// Lifecycle: prepare -> (update | reconfigure)* -> shutdown, then the owner
// drops it. Main thread only. The queue's storage (256 packets of up to
// 1,200 bytes) is reserved at preparation; publishing allocates nothing.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "qorv_protocol/map_offer.h"
#include "qorv_server/acceptance_scenarios.h"
#include "qorv_server/power_grid_ai_acceptance.h"
#include "qorv_server/projectile_event_stream.h"
#include "qorv_server/rendered_authority/authority_error.h"
#include "qorv_server/rendered_authority/elimination_acknowledgement.h"
#include "qorv_server/rendered_authority/local_submission.h"
#include "qorv_server/rendered_authority/presentation_state.h"
#include "qorv_server/rendered_authority/rendered_runtime.h"
#include "qorv_server/rendered_authority/rendered_server_setup.h"
#include "qorv_server/server_admission.h"
#include "qorv_server/trusted_lan/runtime_publication.h"
#include "qorv_server/trusted_lan/trusted_lan.h"

namespace qorv_host_api {
class ProductHost;
class LogSink;
}  // namespace qorv_host_api
namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::rendered_authority {
class CombatFeelAcceptance;
namespace authority_acceptance {
struct ScenarioStates;
}

using acceptance_scenarios::EnvironmentLookup;

// The queue's bounds: packets held at once and bytes of one packet.
inline constexpr std::size_t kEventCapacity = 256;
inline constexpr std::size_t kEventBytes = 1200;
// The lane's port in local-only play (nothing is ever bound to it there).
inline constexpr std::uint16_t kLocalLanePort = 47070;

// What a queued packet is.
namespace event_kind {
inline constexpr std::uint8_t kConfiguration = 0;  // a "server-config" packet
inline constexpr std::uint8_t kReplication = 1;    // every packet a publication produces
}  // namespace event_kind

// One packet for the local player: 1..1,200 bytes and its kind.
struct RenderedServerEvent {
  std::array<std::uint8_t, kEventBytes> storage{};
  std::uint16_t length = 0;
  std::uint8_t kind = event_kind::kConfiguration;

  std::span<const std::uint8_t> bytes() const { return {storage.data(), length}; }
};

// First in, first out, at most 256 events in storage reserved once. Taking
// or clearing an event overwrites its bytes with zeros.
class RenderedServerEventQueue {
 public:
  RenderedServerEventQueue();
  // Appends a copy of `bytes`; false (the queue unchanged) when 256 are held
  // or the packet is empty or longer than 1,200 bytes.
  bool push(std::uint8_t kind, std::span<const std::uint8_t> bytes);
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The `index`-th event from the front (index below size()).
  const RenderedServerEvent& at(std::size_t index) const;
  // Removes the front event (nothing when empty).
  void pop_front();
  void clear();

 private:
  std::unique_ptr<std::array<RenderedServerEvent, kEventCapacity>> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

// The bot liveness log of a local match: one mark per player slot (the last
// change marker logged) and whether the lines are written.
struct BotLivenessTelemetry {
  std::array<std::uint64_t, 24> marks{};
  bool enabled = true;

  // "QORV_POWER_GRID_EVENT_LOGS" exactly "1" enables, exactly "0" disables;
  // otherwise enabled unless "QORV_COMBAT_STRESS" is exactly
  // "power-grid-ai-v2". Reads the stress switch first.
  static BotLivenessTelemetry from_environment(const EnvironmentLookup& environment =
                                                   acceptance_scenarios::process_environment);
};

// What the client's command shapers read of the scenario flying the local
// ship (each absent until its scenario was switched on).
// Hover glide: measuring, and the runtime ticks since it armed.
struct HoverGlideRecord {
  bool active = false;
  std::uint32_t ticks_since_armed = 0;
  bool operator==(const HoverGlideRecord&) const = default;
};
// Wall impact: the run is being flown, and past the mark where boost is let go.
struct WallImpactRecord {
  bool run_active = false;
  bool boost_release_reached = false;
  bool operator==(const WallImpactRecord&) const = default;
};
// Terrain/metal seam: forward is held while `drive` is set.
struct TerrainMetalSeamRecord {
  bool drive = false;
  bool operator==(const TerrainMetalSeamRecord&) const = default;
};

// Ship surface attitude: the phase of its route plan (0 waiting for the
// ship .. 11 complete), which the client's shaper drives by.
struct ShipSurfaceAttitudeRecord {
  std::uint8_t phase = 0;
  bool operator==(const ShipSurfaceAttitudeRecord&) const = default;
};

// The runtime arena document of `locator` (resource kind 12, at most 32 MiB),
// prepared: ResourceLocator, Resource, ArenaUnavailable or Arena otherwise.
std::expected<qorv_arena_data::PreparedArena, RenderedServerAuthorityError> read_rendered_arena(
    qorv_host_api::ProductHost& host, std::string_view locator);

// The arena's preinstalled offer with `terms` in place of its transfer
// terms; MapAdmission when the result breaks the offer's rules.
std::expected<qorv_protocol::MapOffer, RenderedServerAuthorityError> rendered_map_offer(
    const qorv_arena_data::PreparedArena& arena, const MapTransferTerms& terms);

// `offer` with `terms` in place of its transfer terms; MapAdmission when the
// result breaks the offer's rules (a policy above 2 included).
std::expected<qorv_protocol::MapOffer, RenderedServerAuthorityError> offer_with_terms(
    const qorv_protocol::MapOffer& offer, const MapTransferTerms& terms);

// Starts the runtime's physical ship world and parks every ship at its spawn
// pose, at rest and inactive: Physical or MissingPhysicalWorld otherwise.
std::expected<void, RenderedServerAuthorityError> stage_initial_world(qorv_host_api::ProductHost& host,
                                                                     qorv_runtime::QorvRuntime& runtime);

class RenderedServerAuthority {
 public:
  ~RenderedServerAuthority();
  RenderedServerAuthority(const RenderedServerAuthority&) = delete;
  RenderedServerAuthority& operator=(const RenderedServerAuthority&) = delete;

  // A running authority for `setup`, its first configuration queued. The
  // environment is read only here (after `setup` passed its checks), in the
  // documented order. On an error nothing survives; a transport the host
  // refuses is reported only after the half-built authority shut down.
  static std::expected<std::unique_ptr<RenderedServerAuthority>, RenderedServerAuthorityError> prepare(
      qorv_host_api::ProductHost& host, const RenderedServerSetup& setup,
      const EnvironmentLookup& environment = acceptance_scenarios::process_environment);

  // 0 nothing changed, 1 only the transfer terms changed (stored and
  // republished), 2 the arena was replaced in the lobby. A reconfiguration
  // whose arena switch failed after the old match was retired shuts the
  // authority down: stopped() is then true and the owner drops it.
  std::expected<std::uint8_t, RenderedServerAuthorityError> reconfigure(qorv_host_api::ProductHost& host,
                                                                       const RenderedServerSetup& setup);

  // Writes the soak's deferred lines and the match digest line, retires the
  // match, the physical world and the runtime, shuts the transport this
  // authority opened and empties the queue. Never fails; a second call only
  // repeats what is left.
  void shutdown(qorv_host_api::ProductHost& host);

  // One client frame of `frame_seconds`: the lane's frame (which ticks the
  // runtime), the lobby and liveness work, the round's configuration and the
  // publication due into the queue. A stopped authority refuses it
  // (Trusted).
  std::expected<void, RenderedServerAuthorityError> update(qorv_host_api::ProductHost& host, float frame_seconds);

  // The local player's command of one frame, called once per frame before
  // `update`: the admission switch, the lobby requests, the acknowledgement
  // (the snapshot the client presented, turned into the elimination cursor
  // of the frames queued before it), then the input, which takes the local
  // slot from its bot. The local
  // player's new input sequence: one more per submission, 1 for the
  // submission that switched teams. A refusal is logged as "[rendered-authority]
  // local command failed: <lane error>" and is Trusted; what was applied
  // before it stays. In the soak and full-match modes only the admission
  // switch and the acknowledgement act and the sequence advances: the lobby
  // requests and the input are ignored and the bots keep every slot. A
  // team switch republishes the configuration (its error unchanged).
  std::expected<std::int64_t, RenderedServerAuthorityError> submit(qorv_host_api::ProductHost& host,
                                                                   const LocalSubmission& submission);

  // --- What the client presents ---

  // The world of this frame: RuntimeSnapshot when the runtime cannot
  // capture its replication snapshot (no match, no physical world),
  // EventCapacity when a debris table overflows. Only reads the authority.
  std::expected<WorldPresentationState, RenderedServerAuthorityError> world_presentation_state() const;
  // The same into the caller's storage; on failure `state` holds the
  // default state.
  std::expected<void, RenderedServerAuthorityError> fill_world_presentation_state(WorldPresentationState& state) const;
  // The local player's ship entry, found by its slot: Trusted before the
  // local peer is installed, MissingShip when no entry has its slot, else
  // the world state's errors.
  std::expected<ShipPresentationEntry, RenderedServerAuthorityError> owner_presentation_state() const;
  // The local player's slot (0..23); none without a local peer.
  std::optional<std::uint8_t> local_player_slot() const;

  // --- The local packet queue and its publishers ---

  // Appends one packet: EventCapacity when the queue is full or the packet
  // is empty or over 1,200 bytes.
  std::expected<void, RenderedServerAuthorityError> push(std::uint8_t kind, std::span<const std::uint8_t> bytes);
  // The local player's "server-config" (kind 0).
  std::expected<void, RenderedServerAuthorityError> publish_configuration();
  // The configuration again when the lane started a new round since the last
  // one published (the projectile events start again with it).
  std::expected<void, RenderedServerAuthorityError> publish_round_configuration_if_changed();
  // The world group once per call when a multiple of 3 ticks was reached or
  // crossed since its last publication, the lobby group likewise for 12, then
  // the local player's next unacknowledged eliminations. A failed group is
  // published again from its start by the next call.
  std::expected<void, RenderedServerAuthorityError> publish_due(qorv_host_api::ProductHost& host);
  // With liveness logging on, one "[projectile-lifecycle]" line per event of
  // `frame` that entered a frame for the first time.
  std::expected<void, RenderedServerAuthorityError> publish_projectile_event_evidence(
      qorv_host_api::ProductHost& host, const qorv_protocol::ProjectileEventFrame& frame);
  // New transfer terms for the current map: refused terms are MapAdmission,
  // another map Trusted. Changed terms replace the lane's offer, make every
  // LAN peer confirm the map again and send each the new configuration (a
  // refused send is counted and the next peer is still served). The terms
  // are stored in the authority's `RenderedServerSetup` and the local
  // configuration published.
  std::expected<void, RenderedServerAuthorityError> update_map_acquisition(qorv_host_api::ProductHost& host,
                                                                          const MapTransferTerms& terms);

  // --- Verification scenarios (their hooks: authority_acceptance.h) ---

  authority_acceptance::ScenarioStates& scenarios() { return *scenarios_; }
  const authority_acceptance::ScenarioStates& scenarios() const { return *scenarios_; }
  std::optional<HoverGlideRecord> hover_glide_record() const;
  std::optional<WallImpactRecord> wall_impact_record() const;
  std::optional<TerrainMetalSeamRecord> terrain_metal_seam_record() const;
  std::optional<ShipSurfaceAttitudeRecord> ship_surface_attitude_record() const;
  // The combat-feel state, for the client's acknowledgements of its holds;
  // null until the scenario was switched on.
  CombatFeelAcceptance* combat_feel_acceptance();
  const CombatFeelAcceptance* combat_feel_acceptance() const;

  // --- State ---

  RenderedServerEventQueue& events() { return events_; }
  const RenderedServerEventQueue& events() const { return events_; }
  const qorv_runtime::QorvRuntime& runtime() const { return *runtime_.runtime; }
  qorv_runtime::QorvRuntime& runtime() { return *runtime_.runtime; }
  const server_runtime::RenderedServerRuntime& rendered_runtime() const { return runtime_; }
  trusted_lan::TrustedLanServerRuntime& lane() { return *lane_; }
  const trusted_lan::TrustedLanServerRuntime& lane() const { return *lane_; }
  const RenderedServerSetup& setup() const { return setup_; }
  const BotLivenessTelemetry& liveness() const { return liveness_; }
  BotLivenessTelemetry& liveness() { return liveness_; }
  const std::optional<power_grid_ai_acceptance::PowerGridAiPublisher>& power_grid_ai() const { return power_grid_ai_; }
  std::optional<power_grid_ai_acceptance::PowerGridAiPublisher>& power_grid_ai() { return power_grid_ai_; }
  // The client's frame evidence for the soak's completion, handed over every
  // frame; without the soak it is dropped.
  void deliver_power_grid_ai_ledgers(
      const std::optional<power_grid_ai_acceptance::PowerGridAiAudioLedger>& audio,
      const std::optional<power_grid_ai_acceptance::PowerGridAiPresentationLedger>& presentation);
  const OfficialProjectileEventStream& projectile_events() const { return projectile_events_; }
  // The elimination frames queued for the local player and the snapshot it
  // last acknowledged, from which its elimination cursor moves.
  const LocalEliminationAcknowledgement& elimination_acknowledgement() const { return elimination_acknowledgement_; }
  std::uint64_t observed_round() const { return observed_round_; }
  std::uint64_t last_world_publication_tick() const { return last_world_publication_tick_; }
  std::uint64_t last_lobby_publication_tick() const { return last_lobby_publication_tick_; }
  std::uint64_t lobby_revision() const { return lobby_revision_; }
  // For the timeline's limit: the revision the next lobby publication follows.
  void set_lobby_revision(std::uint64_t revision) { lobby_revision_ = revision; }
  bool full_match() const { return full_match_; }
  bool lan_host() const { return lan_host_; }
  bool transport_initialized() const { return transport_initialized_; }
  // Shut down (after shutdown(), or a reconfiguration that lost its match).
  bool stopped() const { return stopped_; }

 private:
  RenderedServerAuthority();

  // The soak's publication of the runtime's evidence after the lane's
  // frame; a failure is logged and ends the update.
  std::expected<void, RenderedServerAuthorityError> publish_power_grid_ai(qorv_host_api::ProductHost& host);
  std::expected<void, RenderedServerAuthorityError> log_bot_liveness(qorv_host_api::ProductHost& host);
  std::expected<void, RenderedServerAuthorityError> resume_full_match_observer(qorv_host_api::ProductHost& host);
  std::expected<void, RenderedServerAuthorityError> publish_world_group(qorv_host_api::ProductHost& host,
                                                                       std::uint64_t tick);
  std::expected<void, RenderedServerAuthorityError> publish_lobby_group();
  std::expected<void, RenderedServerAuthorityError> publish_eliminations();
  // The lane's round counter: it moves each time a round is replaced.
  std::uint64_t lane_round() const;
  void clear_publication_state();

  server_runtime::RenderedServerRuntime runtime_;
  std::optional<trusted_lan::TrustedLanServerRuntime> lane_;
  RenderedServerEventQueue events_;
  RenderedServerSetup setup_;
  OfficialProjectileEventStream projectile_events_;
  LocalEliminationAcknowledgement elimination_acknowledgement_;
  std::unique_ptr<trusted_lan::RuntimePublicationSource> publication_;
  std::optional<power_grid_ai_acceptance::PowerGridAiPublisher> power_grid_ai_;
  std::unique_ptr<authority_acceptance::ScenarioStates> scenarios_;
  BotLivenessTelemetry liveness_;
  std::uint64_t observed_round_ = 0;
  std::uint64_t last_world_publication_tick_ = 0;
  std::uint64_t last_lobby_publication_tick_ = 0;
  std::uint64_t lobby_revision_ = 0;
  bool full_match_ = false;
  bool lan_host_ = false;
  bool transport_initialized_ = false;
  bool stopped_ = false;
};

}  // namespace qorv_server::rendered_authority
