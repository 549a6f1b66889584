#pragma once
// The combat-feel duel as the client sees it, and the cockpit lifecycle
// that rides on the same duel. The in-process authority stages four plasma
// shots on the local ship and a death; the client watches what is
// presented (impact effects, damage pulses, camera kick, audio cues, kill
// camera, debris), acknowledges each stage to the authority and prints the
// verdict. The cockpit lifecycle checks on every published frame that the
// cockpit follows the life of its ship. Main thread only.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_game_product/scenarios/scenario_drivers.h"

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_presentation {
struct PresentationFrame;
struct UiPaintCommand;
}  // namespace qorv_presentation

namespace qorv_game_product {
class GameApplication;
struct LiveCommand;

}  // namespace qorv_game_product

namespace qorv_game_product::combat_feel {

// The duel's stages, in order; their names print in failure lines.
enum class Stage : std::uint8_t {
  Baseline = 0,
  AwaitShield = 1,
  AwaitShieldRecovery = 2,
  AwaitCrossover = 3,
  AwaitCrossoverRecovery = 4,
  AwaitArmor = 5,
  AwaitArmorRecovery = 6,
  AwaitDeath = 7,
  AwaitRespawn = 8,
  RespawnSettle = 9,
  Complete = 10,
};
std::string_view stage_name(Stage stage);

// The frame limits of the duel's stages.
inline constexpr std::uint32_t kHitStageFrames = 90;       // each hit and the death
inline constexpr std::uint32_t kBaselinePitchFrames = 60;  // the cannon pitch settles by then
inline constexpr std::uint32_t kBaselineHoldFrames = 30;   // the baseline is judged from then on
inline constexpr std::uint32_t kRespawnSettleFrames = 45;

// Bits of `CombatFeelEvidence::flags`.
inline constexpr std::uint8_t kOwnerAlive = 1u << 0;
inline constexpr std::uint8_t kCameraImpactActive = 1u << 1;
inline constexpr std::uint8_t kKillCameraShown = 1u << 2;
inline constexpr std::uint8_t kOwnerExplosionPresented = 1u << 3;
inline constexpr std::uint8_t kCameraRestored = 1u << 4;

// What every stage reads in one frame: the relay's audio evidence, the world
// presentation's combat-feel snapshot of the owner's ship and the match
// interface's damage pulses. Counters are since the duel began.
struct CombatFeelEvidence {
  // The relay's audio.
  std::uint64_t plasma_cue_attempts = 0;
  std::uint64_t explosion_cue_attempts = 0;
  std::uint64_t armor_audio_cues = 0;
  std::uint64_t voice_steals = 0;
  std::uint64_t pool_exhaustions = 0;
  // The presentation: events presented, effects live now, camera kick.
  std::uint64_t plasma_launches = 0;
  std::uint64_t shield_hits = 0;
  std::uint64_t armor_hits = 0;
  std::uint64_t deaths = 0;
  std::uint64_t active_shield_impacts = 0;
  std::uint64_t active_metal_impacts = 0;
  std::uint64_t hero_debris = 0;  // the owner's detached components now
  std::uint64_t camera_applications = 0;
  std::uint64_t camera_recoveries = 0;
  float shield = 0.0f;  // presented, percent
  float armor = 0.0f;
  float cannon_pitch_degrees = 0.0f;
  // Where the shaper's request of half the cannon's upward travel settles
  // on the local ship: 3.5 degrees for a cannon that lifts to 7.
  float requested_cannon_pitch_degrees = 3.5f;
  float camera_strength = 0.0f;
  float camera_strength_peak = 0.0f;
  float camera_position_peak = 0.0f;
  float camera_look_peak = 0.0f;
  std::optional<std::uint16_t> materialization_ticks;  // none: not materialising
  std::uint8_t flags = 0;                              // kOwnerAlive ...
  // The match interface: set by a hit, fading to 0.
  float shield_pulse = 0.0f;
  float armor_pulse = 0.0f;

  bool has(std::uint8_t flag) const { return (flags & flag) != 0; }
};

// What the stages do to the world around them; the application's answers
// in play, a recording stand-in in tests.
class CombatFeelEffects {
 public:
  virtual ~CombatFeelEffects() = default;
  // Writes one line under "combat-feel" (level 1 progress, 3 failure);
  // false only when the host failed to write it (a line the log rules
  // refuse is dropped and counts as written).
  virtual bool write(std::uint32_t level, std::string_view line) = 0;
  // The authority's handshake: whether `shot` (0 to 4) was accepted.
  virtual bool acknowledge(std::uint8_t shot) = 0;
  // The next staged vitality, in permille, for the match interface, the
  // world presentation and the relay.
  virtual void post_vitality_rebase(std::uint16_t shield, std::uint16_t armor) = 0;
  // The active arena's name; "unknown" without one.
  virtual std::string_view arena_name() = 0;
};

struct CombatFeelState {
  std::uint64_t total_frames = 0;
  std::uint64_t hero_debris_peak = 0;
  std::uint32_t stage_frames = 0;
  float shield_pulse_at_shield = 0.0f;
  float armor_pulse_at_armor = 0.0f;
  float camera_strength_at_shield = 0.0f;
  float camera_strength_at_armor = 0.0f;
  bool baseline_logged = false;
  Stage stage = Stage::Baseline;
  std::uint8_t last_readiness = 0;
};

enum class CockpitLifecyclePhase : std::uint8_t {
  Baseline = 0,
  AwaitDamage = 1,
  AwaitRespawn = 2,
  RespawnChase = 3,
  ChaseHold = 4,
  Reentry = 5,
  Settled = 6,
};
enum class CockpitLifecycleMode : std::uint8_t { Disabled, Armed, Observing };

struct CockpitLifecycleState {
  CockpitLifecycleMode mode = CockpitLifecycleMode::Disabled;
  std::uint64_t last_generation = 0;
  bool victim_latched = false;
  std::uint8_t victim_slot = 0;
  std::uint16_t phase_frames = 0;
  std::uint16_t baseline_streak = 0;
  std::uint16_t residency_wait = 0;
  bool shield_damage_seen = false;
  bool hull_damage_seen = false;
  bool passed = false;
  CockpitLifecyclePhase phase = CockpitLifecyclePhase::Baseline;
};

// Both slots of the duel.
struct CombatFeelSlots {
  CombatFeelState feel;
  CockpitLifecycleState cockpit;
};

// ---- one frame of the duel, over an evidence record ----

// The stage of the duel after one observed frame, given its evidence: the
// frame counters, the debris peak, then the current stage's function. False
// when the observer stops (a failure line was written, or the host failed a
// line, or the authority refused a step).
bool step_combat_feel(CombatFeelState& feel, const CockpitLifecycleState& cockpit, CombatFeelEffects& effects,
                      const CombatFeelEvidence& evidence);
// One function per stage, each true to go on and false to stop.
bool advance_combat_feel_baseline(CombatFeelState& feel, const CockpitLifecycleState& cockpit,
                                  CombatFeelEffects& effects, const CombatFeelEvidence& evidence);
bool advance_combat_feel_shield(CombatFeelState& feel, CombatFeelEffects& effects, const CombatFeelEvidence& evidence);
bool advance_combat_feel_recovery(CombatFeelState& feel, CombatFeelEffects& effects,
                                  const CombatFeelEvidence& evidence);
bool advance_combat_feel_crossover(CombatFeelState& feel, CombatFeelEffects& effects,
                                   const CombatFeelEvidence& evidence);
bool advance_combat_feel_armor(CombatFeelState& feel, CombatFeelEffects& effects, const CombatFeelEvidence& evidence);
bool advance_combat_feel_death(CombatFeelState& feel, CombatFeelEffects& effects, const CombatFeelEvidence& evidence);
bool advance_combat_feel_respawn(CombatFeelState& feel, CombatFeelEffects& effects,
                                 const CombatFeelEvidence& evidence);
bool advance_combat_feel_settle(CombatFeelState& feel, const CockpitLifecycleState& cockpit,
                                CombatFeelEffects& effects, const CombatFeelEvidence& evidence);
// Writes "[combat-feel] failed reason=..." with the stage and both frame
// counts; always false (the stage stops).
bool combat_feel_failure(const CombatFeelState& feel, CombatFeelEffects& effects, std::string_view reason);

// The authority's combat-feel handshake: `shot` is accepted only while the
// acceptance waits for it (0 in Baseline, 1 to 3 in the three holds, 4 once
// respawned); refused when the authority is absent or stopped or never armed
// the acceptance.
bool acknowledge_combat_feel(GameApplication& app, std::uint8_t shot);

// ---- the cockpit lifecycle, over one sample ----

// What the cockpit shows in a published frame.
enum class CockpitViewState : std::uint8_t {
  Presented,  // the cockpit frame with its placement checked
  Residual,   // no cockpit, but panels, an interior mesh, texts or a cockpit-style camera remain
  Clear,
};

// The owner's cockpit in one published frame, as the observer judges it.
struct CockpitSample {
  // The interior model is still loading: nothing else of the sample counts.
  bool interior_waiting = false;
  std::uint64_t generation = 0;
  std::uint8_t owner_slot = 0;
  // From the relay's replicated world.
  std::uint16_t shield_permille = 0;
  std::uint16_t armor_permille = 0;
  bool record_alive = false;
  // From the combat-feel snapshot.
  float presented_shield = 0.0f;
  float presented_armor = 0.0f;
  bool snapshot_owner_alive = false;
  // The presentation took the owner's death event (its kill camera is up):
  // the event arrives with the newest tick while the interpolated records
  // above may still show the ship alive for a tick or two, so the owner
  // counts as dead from here.
  bool owner_death_presented = false;
  std::optional<std::uint16_t> materialization_ticks;
  CockpitViewState view = CockpitViewState::Clear;
  std::optional<std::uint16_t> shield_reading;  // "SHIELD {n}%"
  std::optional<std::uint16_t> armor_reading;   // "ARMOR {n}%"

  bool healthy() const;
  bool materialization_complete() const;
  bool living() const;
};

// Judges one sample (or the text of a missing precondition) after the gate:
// the residency wait, the frame bookkeeping, the dead-owner rule and the
// phase step with its capture and passed lines under "cockpit-lifecycle".
// `write` is as `CombatFeelEffects::write`. False when the scenario failed.
bool step_cockpit_lifecycle(CockpitLifecycleState& cockpit, Stage feel_stage,
                            const std::expected<CockpitSample, std::string_view>& sample,
                            const std::function<bool(std::uint32_t, std::string_view)>& write);

// The number of a cockpit reading: `text` is `prefix`, an optional "+", a
// decimal number up to 65,535 and a final "%".
std::optional<std::uint16_t> cockpit_reading(std::string_view text, std::string_view prefix);
// The first text of `frame` (screen, then world panels) that is a reading
// after `prefix`.
std::optional<std::uint16_t> frame_reading(const qorv_presentation::PresentationFrame& frame,
                                           std::string_view prefix);

// Arms both slots for the launch's frontend scenario (the cockpit only for
// "cockpit-lifecycle-v1") and resets the presentation's and the relay's
// evidence and the relay's vitality re-base notice.
void begin_combat_feel_acceptance(GameApplication& app, CombatFeelSlots& slots);
// The frontend command shaper of "combat-feel-v1" and
// "cockpit-lifecycle-v1"; `playing`: the lobby phase is "playing".
ShaperAnswer prepare_combat_feel_command(GameApplication& app, CombatFeelSlots& slots, LiveCommand& command,
                                         bool playing);
// The duel's observer, once a frame after the world presentation; failures
// end the update with 84.
std::expected<void, std::uint32_t> advance_combat_feel_acceptance(GameApplication& app,
                                                                  qorv_host_api::ProductHost& host,
                                                                  CombatFeelSlots& slots);
// The cockpit lifecycle's report after the publication; failures end the
// update with 84.
std::expected<void, std::uint32_t> report_cockpit_lifecycle(GameApplication& app, qorv_host_api::ProductHost& host,
                                                            CombatFeelSlots& slots);

// The paint commands that draw a radar dot: rectangles of 6 x 6 with
// corner radius 3 and no outline.
std::size_t cockpit_radar_dot_count(std::span<const qorv_presentation::UiPaintCommand> commands);
// Whether any interface text of `frame` begins with `prefix`.
bool frame_text_begins_with(const qorv_presentation::PresentationFrame& frame, std::string_view prefix);

}  // namespace qorv_game_product::combat_feel
