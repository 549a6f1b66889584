#pragma once
// WorldPresentation: the client's presented world, one record owned by the
// application for the whole process. Once per frame `update` fills it from
// the world of the frame (the in-process authority's state, or the relay's
// interpolated frame alone in network play): the replay ring, the combat
// effects, the camera and the audio facts. Return to title and shutdown call
// `reset`, then `retire`. Main thread only.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/controls/live_command.h"
#include "qorv_game_product/presentation_camera.h"
#include "qorv_game_product/relay/relay_world.h"
#include "qorv_game_product/relay/rendered_presentation_relay.h"
#include "qorv_game_product/world/camera_update.h"
#include "qorv_game_product/world/cosmetic_state.h"
#include "qorv_game_product/world/presentation_log.h"
#include "qorv_game_product/world/presented_effects.h"
#include "qorv_game_product/world/replay.h"
#include "qorv_host_api/product_host.h"

namespace qorv_arena_data {
struct PreparedArena;
}
namespace qorv_presentation {
class PresentationDraft;
}
namespace vevo_daza_dove {
class PreparedShip;
}

namespace qorv_game_product {

class ClientApplication;

namespace world {

class RenderedCosmeticDestructionPhysics;

// The validity of the ship debris lists: filled by the in-process authority,
// or by the cosmetic debris world.
inline constexpr std::uint8_t kDebrisFromAuthority = 1;
inline constexpr std::uint8_t kDebrisFromCosmeticWorld = 2;

// The update's failure when the combat effects failed (a refused log line is
// kPresentationLogFailure, 815).
inline constexpr std::uint32_t kUpdateCombatEffectsFailed = 816;

// The preference that keeps the normal view between runs: "chase" or
// "tactical".
inline constexpr std::string_view kNormalViewPreferenceKey = "camera.normal-view-v1";

// The view a stored preference value gives: exactly "tactical" is Tactical,
// anything else Player (chase).
CameraView normal_view_from_preference(std::string_view value);
// The text a normal view is stored as; none for the views never stored
// (close chase, target, cockpit, observer, replay).
std::optional<std::string_view> normal_view_preference_text(CameraView view);

// What the combat-feel scenarios read of the owner's ship and the kick.
struct CombatFeelSnapshot {
  // The kick's counters, intensity and peaks as the camera observed them.
  CombatFeelObservation observation;
  std::uint64_t shield_flashes = 0;        // live transient effects of kind 2
  std::uint64_t hull_impact_effects = 0;   // live transient effects of kind 3
  std::uint64_t detached_components = 0;   // of the owner, while that list is valid
  float shield = 0.0f;
  float hull = 0.0f;
  float cannon_pitch_degrees = 0.0f;
  std::optional<std::uint16_t> materialization_clock;
  // Bit 0 the ship is present, bits 1.. the kick-active byte shifted by one,
  // bit 2 the elimination camera is armed, bit 3 a cooling wreck of the
  // owner exists, bit 4 the observation records (without an armed
  // elimination camera, with the ship present).
  std::uint8_t flags = 0;
  bool operator==(const CombatFeelSnapshot&) const = default;
};

// The launch flashes of one player's weapon, for the verification scenarios.
struct WeaponLaunchOriginTelemetry {
  std::uint64_t spawned = 0;
  std::uint64_t active = 0;  // live launch flashes
  std::uint64_t retired = 0;
  std::uint64_t evicted_at_capacity = 0;
  std::uint64_t duplicate_presented = 0;
  std::uint64_t shield_effects_for_player = 0;  // live shield flashes on the player's shield
  bool operator==(const WeaponLaunchOriginTelemetry&) const = default;
};

// What the publication reads besides the presentation itself.
struct PublishInput {
  // The client reports its ship product installed; `installed_ship` is then
  // its default frame (installed without one is a broken invariant the
  // publication reports as 801).
  bool installed = false;
  const vevo_daza_dove::PreparedShip* installed_ship = nullptr;
  // The active prepared arena, if any (hangars, sockets, tower products).
  const qorv_arena_data::PreparedArena* arena = nullptr;
};

// The owner's sustained beam as the interface and the verification read it.
struct SustainedBeamVisual {
  std::uint32_t active_beams = 0;  // present ships whose beam is on
  Vec3 muzzle_position{};
  Vec3 muzzle_direction{};
  Vec3 mesh_position{};
  std::array<float, 4> mesh_rotation{1.0f, 0.0f, 0.0f, 0.0f};  // w, x, y, z
  Vec3 mesh_scale{1.0f, 1.0f, 1.0f};
  Vec3 direction{};              // normalised; zero when degenerate
  float vertical_share = 1.0f;   // |direction y|; 1 for a degenerate direction
  Vec3 ship_position{};
  bool has_target = false;
  std::uint8_t target_slot = 0;
  bool operator==(const SustainedBeamVisual&) const = default;
};

// One frame of the listener's motion: while a presented camera exists in a
// live match, a sample every 0.05 s (a jump above 80 units stops the
// listener and submits nothing), and the listener fact of the frame (mode 3
// while a replay is heard, else 1); none on the first frame and outside a
// live match, which also forgets the previous position.
std::optional<AudioFact> advance_listener_motion(ListenerMotion& motion, const std::optional<Vec3>& camera_position,
                                                 bool match_live, bool replaying, float frame_delta);

}  // namespace world

// What the caller hands the update each frame.
struct WorldPresentationInput {
  // The in-process authority's world of this frame; none in network play.
  const world::WorldPresentationState* same_process = nullptr;
  qorv_host_api::ProductHost* host = nullptr;
  ClientApplication* client = nullptr;
  RenderedPresentationRelay* relay = nullptr;
  const qorv_arena_data::PreparedArena* arena = nullptr;
  // The local player's controls of this frame, none when the caller has none.
  std::optional<PilotControls> controls;
  world::CameraControls camera_controls;
  // The client's prepared ship, when it reports its ship product installed.
  const vevo_daza_dove::PreparedShip* installed_ship = nullptr;
  // In network play whether the link is live; none outside network play.
  std::optional<bool> network_link_live;
  bool view_cycle_blocked = false;
  bool force_tactical = false;
  // The cosmetic debris world may be built: the client runs no in-process
  // authority (or asks for the world all the same).
  bool cosmetic_physics_allowed = false;
  bool effect_log_lines = false;  // the combat effects write their launch and detonation lines
  float frame_delta = 0.0f;       // seconds
  bool has_target = false;
  std::uint8_t target_slot = 0;
  std::uint8_t cockpit_view_angle = 0;     // degrees
  std::uint8_t cockpit_kick_strength = 0;  // percent
  std::uint8_t local_marker = 0;           // the owner's own replay marker
  std::uint8_t view_input = 0;
  world::CameraView requested_view = world::CameraView::Player;
};

class WorldPresentation {
 public:
  using ShipFrame = qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
  using WorldFrame = qorv_client::presentation::world_interpolation::InterpolatedWorldFrame;

  static constexpr std::size_t kMaxRoster = 24;

  WorldPresentation();
  virtual ~WorldPresentation();
  WorldPresentation(const WorldPresentation&) = delete;
  WorldPresentation& operator=(const WorldPresentation&) = delete;

  // Destroys the host physics world when the cosmetic world holds it (every
  // network switch does this); the in-process authority may own the host
  // world otherwise, so it is left alone.
  virtual void retire_cosmetic_world(qorv_host_api::ProductHost& host);
  // Takes the cosmetic world out and writes the scene-retiring line.
  virtual void retire(qorv_host_api::ProductHost& host);
  // Ends the cosmetic world after a host physics call failed at `failed_at`:
  // the world and its host world go, its arena is marked failed (never
  // rebuilt until the arena changes or the world is not wanted), and the
  // fallback line names the stage.
  void disable_remote_cosmetic_physics(qorv_host_api::ProductHost& host, world::CosmeticStage failed_at);
  // Every member back to a fresh presentation's, except the cosmetic world
  // itself, which only `retire` destroys.
  virtual void reset();
  // Reads the stored normal view; every failure counts as chase.
  virtual void load_camera_preference(qorv_host_api::ProductHost& host);

  // One frame; 815 when a line the update writes was refused, 816 when the
  // combat effects failed.
  std::expected<void, std::uint32_t> update(const WorldPresentationInput& input);

  // The owner's ship and the kick, while the observation is on and the
  // owner's ship is presented.
  std::optional<world::CombatFeelSnapshot> combat_feel_snapshot() const;
  // The combat-feel duel begins: the observation records from zero (its
  // counters, peaks and flags cleared) and no staged vitality is waited for.
  void begin_combat_feel_evidence();
  // The authority is about to stage the owner at (shield, armour) percent:
  // the camera takes that jump as its new baseline, not as a hit.
  void expect_presented_vitality(float shield, float armour);
  world::WeaponLaunchOriginTelemetry weapon_launch_origin_telemetry(std::uint8_t player) const;
  // After every transient-effect admission: the pool (0..3) of a refused
  // one, 255 after a success. Counts only while the observation is active.
  void observe_full_match_admission(std::uint8_t pool_kind);
  // The owner's ship frame while the cockpit can be shown.
  std::optional<ShipFrame> cockpit_subject() const;
  // The cockpit subject while the cockpit view follows it.
  std::optional<ShipFrame> cockpit_frame() const;
  // Hands the camera back to the normal rig on the next frame.
  void restore_acceptance_camera_after_presentation();
  // Jumps a running replay to the oldest recorded frame where `player` has a
  // live decoy flare and two full permille values, following `player`;
  // false (nothing changes) without a replay or such a frame, else whether
  // the replay then shows the flare.
  bool seek_acceptance_ordnance_replay(std::uint8_t player);

  // Admits one effect record (a shield strike needs `installed_ship`, a
  // relay shield strike `arena`); callers may ignore the outcome.
  world::AdmitOutcome admit_effect(const world::EffectRecord& record, const vevo_daza_dove::PreparedShip* installed_ship,
                                   const qorv_arena_data::PreparedArena* arena);
  // Gives `effect` the lowest free number of its kind's pool and appends it;
  // false when the pool is full.
  bool admit_transient(world::TransientEffect effect);

  // Publishes the presented world into `draft`: the first failing step's
  // code ends it (what was pushed stays). Changes nothing here.
  std::expected<void, std::uint32_t> publish(qorv_presentation::PresentationDraft& draft,
                                             const world::PublishInput& input) const;
  // The invisible records of one lobby slot (825..834).
  std::expected<void, std::uint32_t> publish_retained_slot(qorv_presentation::PresentationDraft& draft,
                                                           const world::PublishInput& input, std::uint8_t slot,
                                                           std::uint8_t team) const;
  // The owner's beam while it is on, with its mesh placement.
  std::optional<world::SustainedBeamVisual> sustained_beam_visual_presentation(
      bool installed, const vevo_daza_dove::PreparedShip* installed_ship) const;

  // The normal view's code (0 chase ... 6 replay); 5 and above hold back
  // pilot input.
  std::uint8_t camera_mode() const { return static_cast<std::uint8_t>(camera.normal_view); }
  // The presented camera of the latest update.
  const std::optional<Camera>& latest_camera() const { return camera.camera; }

  // ---- the record ----
  world::FullMatchAdmissionObservation full_match_admission;
  world::StrategicEffects strategic_effects;
  std::optional<WorldFrame> world_frame;
  // The cosmetic debris world of network play, holding the host physics
  // world while it exists; the arena it was built for, or failed on.
  std::unique_ptr<world::RenderedCosmeticDestructionPhysics> cosmetic_physics;
  world::CosmeticArenaMark cosmetic_ready;
  world::CosmeticArenaMark cosmetic_fallback;
  world::ReplayRing replay_ring;
  world::ReplayClock replay_clock;
  // The relay's presented projectiles, replaced every frame (at most 256).
  std::vector<world::RelayProjectile> relay_projectiles;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> retained_roster;  // (slot, team), at most 24
  std::vector<world::TransientEffect> transient_effects;
  std::vector<world::TowerCollapse> tower_collapses;
  // The debris bodies: the in-process authority's each frame, or the
  // cosmetic world's in network play; capacities 12, 36, 48 and 16.
  std::vector<world::AuthorityDebrisBody> authority_tower_fragments;
  std::vector<world::AuthorityDebrisBody> authority_deployable_debris;
  std::vector<world::AuthorityDebrisBody> authority_detached_components;
  std::vector<world::AuthorityDebrisBody> authority_wreck_hulls;
  bool tower_fragments_valid = false;
  bool deployable_debris_valid = false;
  // The detached components and the wreck hulls: 0 invalid, else where
  // they came from (kDebrisFromAuthority, kDebrisFromCosmeticWorld).
  std::uint8_t ship_debris_valid = 0;
  std::vector<world::CoolingWreckage> cooling_wreckage;
  world::BeamPulses beam_pulses;
  // A client acceptance scenario's ordnance check point: two rockets drawn
  // there at rest.
  std::optional<Vec3> ordnance_check;
  // The replay ghost's ship while a replay presents one (the running
  // replay's sample, taken after the camera and after a seek).
  std::optional<world::ReplaySubject> replay_sample;
  // The camera: views, rig, presented camera, deployment view, elimination
  // camera, impact kick and event, cockpit kick, combat-feel observation.
  world::CameraState camera;
  world::MotionDiagnostic motion_diagnostic;
  world::DeploymentLogState deployment_log;
  world::ListenerMotion listener_motion;
  std::optional<std::string> arena_label;
  world::ProjectileLaunchCounters projectile_launch_counters;
  std::optional<PilotControls> local_controls;
  world::MatchStatus match_status;
  bool has_owner = false;
  std::uint8_t owner_slot = 0;
  bool authority_present = false;
  std::uint32_t authority_ticks = 0;
  bool cockpit_blocked = false;
  std::uint8_t view_input = 0;
  // Per-arena once-flags, cleared when the arena label changes; the first
  // marks that the cannon-pose line was written.
  std::array<bool, 3> arena_once{};
  // The deployment countdown handed to the camera, milliseconds.
  std::optional<float> deployment_countdown;

 private:
  // The replay frame of this update's periods, in the scratch frame; false
  // when the world frame records none.
  bool assemble_replay_frame(RenderedPresentationRelay& relay, const std::optional<relay::AuthorityFrame>& authority,
                             std::uint8_t local_marker);
  void step_elimination_camera(float frame_delta);
  // The replay ghost: the running replay's sample, none without one.
  void take_replay_sample();
  // Builds, keeps or destroys the cosmetic debris world for this frame.
  void keep_cosmetic_world(const WorldPresentationInput& input);
  void advance_listener(RenderedPresentationRelay& relay, float frame_delta);
  // The combat effects of this frame; false when they failed.
  bool advance_combat_effects(const WorldPresentationInput& input);
  // The hull impact or shield flash of an impact on a ship.
  void admit_impact_effect(const world::ImpactEvent& event, const WorldPresentationInput& input);
  // Stores the normal view as the preference, when it is one that is kept.
  void store_camera_preference(qorv_host_api::ProductHost& host);
  // The match status is present and its phase is live.
  bool match_live() const;
  // The four debris-body lists empty and invalid.
  void clear_debris_lists();
  std::uint64_t live_effects_of_kind(std::uint32_t kind) const;

  // Scratch of the replay capture, kept so that a period allocates nothing.
  world::ReplayObservationFrame scratch_frame_;
  // The explosions one strategic comparison asks for, reserved at their bound.
  std::vector<world::StrategicExplosion> strategic_explosions_;
};

}  // namespace qorv_game_product
