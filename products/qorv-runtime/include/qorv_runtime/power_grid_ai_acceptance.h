#pragma once
// The power-grid AI soak on the runtime's side: an observer that watches
// every fixed tick of a bot-only 12v12 match, opens its window once all 24
// ships are in play, keeps running evidence (events per team, captures,
// projectiles, the deployable census, per-bot counter baselines and
// displacements) and every 600 ticks, and at the soak's last tick, hands a
// checkpoint record with two SHA-256 digests of the authoritative state to
// its consumer through a queue of two entries. At the last tick the organic
// and deployable gates decide whether the bots really played.
//
// Also the runtime's combat census, kept by the same per-tick step when it is
// switched on. Main thread only; the per-tick work allocates nothing, each
// checkpoint is one heap record handed to the consumer.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "qorv_runtime/power_grid_ai_error.h"

namespace qorv_arena_data {
struct PreparedArena;
}
namespace qorv_simulation {
class PowerGridMatch;
}

namespace qorv_runtime {

class AuthoritativeBotWorld;
class AuthoritativePlayerControlWorld;
class AuthoritativePlasmaWeaponWorld;
class AuthoritativeGuidedWeaponWorld;
class AuthoritativeDecoyFlareWorld;
class AuthoritativeCombatWorld;
namespace physical_ship_world {
struct AuthoritativePhysicalShipWorld;
}

inline constexpr std::size_t kPowerGridAiBots = 24;
inline constexpr std::uint32_t kPowerGridAiCheckpointTicks = 600;
inline constexpr std::uint16_t kPowerGridAiPoolCapacity = 196;  // 100 plasma + 72 guided + 24 flares
inline constexpr std::uint8_t kPowerGridAiDeployableCapacity = 36;
inline constexpr std::uint64_t kStuckRecoveryAllowance = 240;
inline constexpr float kMovedDisplacementSquared = 4.0f;

// The pilot counters a bot's organic record keeps, in this order; 24 is the
// attack retreat energy (milli), kept beside them in the baseline.
inline constexpr std::size_t kPilotCounters = 24;

struct PowerGridAiTeamEvidence {
  std::uint64_t constructions = 0;
  std::uint64_t socket_damage = 0;
  std::uint64_t sockets_destroyed = 0;
  std::uint64_t hangar_damage = 0;
  std::uint64_t hangars_disabled = 0;
  std::uint64_t capture_starts = 0;
  std::uint64_t captures_completed = 0;
  std::uint64_t target_acquisitions = 0;
  std::uint64_t raider_target_acquisitions = 0;
  std::uint64_t director_plans = 0;
  std::uint64_t director_execution_capacity_signature = 0;
  std::uint64_t director_cut_progress_units = 0;
  std::uint16_t max_capture_permille = 0;
  std::array<std::uint16_t, 2> director_cut_target{};          // presence (0 absent), socket index
  std::array<std::uint16_t, 2> director_cut_stalled_target{};  // presence (0 absent), socket index
  std::uint8_t objective_mask = 0;  // bit 0 expand, 1 defend, 2 cut, 3 recover, 4 attack-hangar, 5 reserve-patrol
  std::uint8_t director_assignments = 0;
  std::uint8_t director_cut_accepted_damage = 0;  // bit 0: the director accepted damage on its cut
  bool operator==(const PowerGridAiTeamEvidence&) const = default;
};

struct PowerGridAiBotEvidence {
  std::uint64_t valid_fire_opportunity_ticks = 0;
  std::uint64_t primary_fire_request_ticks = 0;
  std::uint32_t mission_parameter = 0;
  std::array<float, 3> position{};
  std::uint32_t spendable_energy_milli = 0;
  std::uint8_t ship_slot = 0;
  std::uint8_t role = 0;           // 0 builder, 1 raider, 2 guardian
  std::uint8_t mission_kind = 8;   // 0 expand .. 5 reserve-patrol, 8 none
  std::uint8_t tactical_mode = 255;
  std::uint8_t tactical_flag = 0;
  bool operator==(const PowerGridAiBotEvidence&) const = default;
};

struct PowerGridAiDeployableEvidence {
  std::uint64_t fire_sequence_high_water = 0;
  std::uint16_t target_candidate_high_water = 0;
  std::uint8_t capacity = 0;
  std::uint8_t active_high_water = 0;
  std::uint8_t team_a_high_water = 0;
  std::uint8_t team_b_high_water = 0;
  std::uint8_t service_sample_high_water = 0;
  std::uint8_t operational_high_water = 0;
  std::uint8_t targeted_high_water = 0;
  std::uint8_t configuration_mask = 0;
  bool operator==(const PowerGridAiDeployableEvidence&) const = default;
};

using PowerGridAiDigest = std::array<std::uint8_t, 32>;

struct PowerGridAiCheckpoint {
  PowerGridAiTeamEvidence team_a;
  PowerGridAiTeamEvidence team_b;
  std::uint64_t min_updates = 0;
  std::uint64_t min_movement_ticks = 0;
  std::uint64_t plasma_launches = 0;
  std::uint64_t projectile_hits = 0;
  std::uint64_t deaths = 0;
  std::uint64_t respawns = 0;
  std::uint64_t safety_recoveries = 0;
  std::uint64_t stuck_recoveries = 0;
  std::uint64_t route_invalidations = 0;
  std::uint64_t mission_recovery_replans = 0;
  std::uint64_t unexplained_stationary_events = 0;
  std::uint64_t maximum_unexplained_stationary_ticks = 0;
  std::uint64_t energy_recovery_starts = 0;
  std::uint64_t energy_recovery_completes = 0;
  std::uint64_t objective_changes = 0;
  std::uint64_t tactical_diversions = 0;
  std::uint64_t tactical_resumes = 0;
  std::uint64_t combat_target_changes = 0;
  std::uint64_t attack_budget_evaluations = 0;
  std::uint64_t attack_budget_withdrawals = 0;
  std::uint64_t attack_budget_resumes = 0;
  std::uint64_t attack_squad_stage_ticks = 0;
  std::uint64_t structure_standoff_ticks = 0;
  std::uint64_t hostile_pressure_ticks = 0;
  std::uint64_t valid_fire_opportunity_ticks = 0;
  std::uint64_t primary_fire_request_ticks = 0;
  std::uint64_t power_starved_attack_ticks = 0;
  std::uint64_t pool_exhaustions = 0;
  std::uint32_t safety_player_mask = 0;
  std::uint32_t minimum_attack_retreat_energy_milli = 0;
  std::uint16_t peak_projectiles = 0;
  std::uint16_t peak_weapon_fx = 0;
  std::uint16_t pool_capacity = kPowerGridAiPoolCapacity;
  std::uint16_t pool_active_high_water = 0;
  std::uint8_t updated_bots = 0;
  std::uint8_t moved_bots = 0;
  std::uint8_t director_capacity_violations = 0;
  std::array<PowerGridAiBotEvidence, kPowerGridAiBots> bots{};
  std::uint64_t completed_fixed_tick = 0;
  std::uint64_t strategic_tick = 0;
  PowerGridAiDigest base_state_hash{};
  PowerGridAiDigest state_hash{};
  PowerGridAiDeployableEvidence deployable;
  std::uint32_t tick = 0;
  std::uint16_t active_projectiles = 0;
  bool final = false;
  bool operator==(const PowerGridAiCheckpoint&) const = default;
};

// One queue entry: the window opened (Armed) or a checkpoint.
struct PowerGridAiEvidence {
  enum class Kind : std::uint8_t { Armed = 0, Checkpoint = 1 };
  Kind kind = Kind::Armed;
  // Armed.
  std::uint64_t seed = 0;
  std::uint32_t duration_ticks = 0;
  std::uint8_t team_a_players = 12;
  std::uint8_t team_b_players = 12;
  // Checkpoint: owned.
  std::unique_ptr<PowerGridAiCheckpoint> checkpoint;

  static PowerGridAiEvidence armed(std::uint64_t seed, std::uint32_t duration_ticks);
  static PowerGridAiEvidence of(std::unique_ptr<PowerGridAiCheckpoint> checkpoint);
};

// The weapon worlds' counts that the evidence takes, each absent world
// counting zero.
struct PowerGridAiWeaponCounts {
  std::uint64_t plasma_launches = 0;
  std::uint64_t plasma_hits = 0;
  std::uint64_t guided_launches = 0;
  std::uint64_t guided_hits = 0;
  std::uint64_t flare_launches = 0;
  std::uint64_t active_projectiles = 0;  // plasma + guided + flares live, saturating
  std::uint64_t pool_exhaustions = 0;    // the three worlds' exhaustions of this tick, saturating
  std::uint64_t combat_deaths = 0;
  bool operator==(const PowerGridAiWeaponCounts&) const = default;
};

// The baseline and running evidence of one soak window.
struct PowerGridAiWindow {
  std::array<PowerGridAiTeamEvidence, 2> team_evidence{};  // team A first
  std::uint64_t ships_destroyed = 0;
  std::uint64_t ships_respawned = 0;
  // Each bot's pilot counters and its attack retreat energy when the window
  // opened: 24 counters and the energy, 25 values per bot.
  std::array<std::array<std::uint64_t, kPilotCounters>, kPowerGridAiBots> bot_counter_baselines{};
  std::array<std::uint32_t, kPowerGridAiBots> bot_retreat_energy_baselines{};
  std::array<std::array<float, 2>, kPowerGridAiBots> start_positions{};  // x, z
  std::array<float, kPowerGridAiBots> max_displacement_sq{};
  std::uint64_t event_cursor_tick = 0;
  std::uint64_t event_cursor_count = 0;
  std::uint64_t plasma_launch_baseline = 0;
  std::uint64_t plasma_hit_baseline = 0;
  std::uint64_t guided_hit_baseline = 0;
  std::uint64_t death_baseline = 0;
  std::uint64_t pool_exhaustions = 0;
  PowerGridAiDeployableEvidence deployable_evidence{};
  std::uint32_t ticks = 0;
  std::uint8_t objective_mask_a = 0;
  std::uint8_t objective_mask_b = 0;
  std::uint16_t peak_active_projectiles = 0;
};

// The soak observer: at most one per runtime.
class PowerGridAiAcceptance {
 public:
  static constexpr std::size_t kQueueCapacity = 2;

  PowerGridAiAcceptance(std::uint64_t seed, std::uint32_t duration_ticks);

  // Appends at the back; with two entries waiting the entry is dropped and
  // the push fails with queue full.
  std::expected<void, PowerGridAiAcceptanceError> push(PowerGridAiEvidence evidence);
  // The oldest entry, taken out; none when the queue is empty.
  std::optional<PowerGridAiEvidence> take();
  std::size_t queued() const { return count_; }

  std::uint64_t seed() const { return seed_; }
  std::uint32_t duration_ticks() const { return duration_ticks_; }
  bool completed() const { return completed_; }
  const std::optional<PowerGridAiWindow>& window() const { return window_; }

 private:
  friend struct PowerGridAiObserverAccess;
  std::array<PowerGridAiEvidence, kQueueCapacity> queue_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::optional<PowerGridAiWindow> window_;
  std::uint64_t seed_ = 0;
  std::uint32_t duration_ticks_ = 0;
  bool completed_ = false;
};

// The runtime's combat census: per-match-epoch counters of ships, projectile
// pools, deaths and respawns, kept while `enabled` is 1. Each pool's
// launches and hits (plasma impacts, rocket detonations) are the world's
// own counts (the guided world's launches are the ships' rockets; its
// turrets' rockets are counted apart), live the rounds in flight, exhaustions the cannons whose
// release found the pool full, summed over the ticks. A plasma impact is
// classified by its layer when the census meets its record: shield (a
// ship's or a relay's), hull, or anything else (structures, hangars,
// deployables, the arena); one whose record the world's ring no longer
// holds counts as not seen.
struct RuntimeCombatCensus {
  std::uint32_t enabled = 0;
  std::uint64_t match_epoch = 0;
  std::uint64_t observed_ticks = 0;
  std::uint8_t ship_count = 0;
  std::uint8_t bot_owned_occupied = 0;
  std::uint8_t active_ships = 0;
  struct Pool {
    std::uint64_t launches = 0;
    std::uint64_t hits = 0;
    std::uint64_t live = 0;
    std::uint64_t peak_live = 0;
    std::uint64_t capacity = 0;
    std::uint64_t exhaustions = 0;
  };
  Pool plasma;
  std::array<std::uint64_t, 3> plasma_retired_by_outcome{};  // shield, hull, any other layer
  std::uint64_t plasma_resolved_not_seen = 0;
  Pool guided;
  std::uint64_t guided_deployable_launches = 0;  // turret rockets, not in guided.launches
  Pool flares;
  std::uint64_t combat_deaths = 0;
  std::uint64_t respawn_events = 0;
  std::uint64_t respawn_cursor_tick = 0;
  std::uint64_t respawn_cursor_count = 0;
  std::uint64_t peak_live_projectiles = 0;
};

// What one observation reads: the runtime's worlds, each possibly absent.
struct PowerGridAiObservation {
  const qorv_arena_data::PreparedArena* arena = nullptr;
  const qorv_simulation::PowerGridMatch* match = nullptr;
  const AuthoritativePlayerControlWorld* controls = nullptr;
  const AuthoritativeBotWorld* bots = nullptr;
  const physical_ship_world::AuthoritativePhysicalShipWorld* physical = nullptr;
  const AuthoritativePlasmaWeaponWorld* plasma = nullptr;
  const AuthoritativeGuidedWeaponWorld* guided = nullptr;
  const AuthoritativeDecoyFlareWorld* flares = nullptr;
  const AuthoritativeCombatWorld* combat = nullptr;
  std::uint64_t match_epoch = 0;
  std::uint64_t completed_fixed_ticks = 0;
  bool active = false;
};

// The per-tick step of both tick loops: the combat census when enabled, then
// the observer's window, running evidence and checkpoints.
std::expected<void, PowerGridAiAcceptanceError> observe_power_grid_ai(PowerGridAiAcceptance* acceptance,
                                                                      RuntimeCombatCensus& census,
                                                                      const PowerGridAiObservation& observation);

namespace evidence_analysis {

PowerGridAiWeaponCounts weapon_counts(const AuthoritativePlasmaWeaponWorld* plasma,
                                      const AuthoritativeGuidedWeaponWorld* guided,
                                      const AuthoritativeDecoyFlareWorld* flares,
                                      const AuthoritativeCombatWorld* combat);

// The first failing check of the organic gate, or none.
std::optional<PowerGridAiGateFailure> validate_organic_gate(const PowerGridAiCheckpoint& checkpoint);

}  // namespace evidence_analysis

namespace authority_evidence {

// Failure 19 unless the turrets of both teams were deployed, commissioned,
// targeted and fired within the census's bounds.
std::optional<PowerGridAiGateFailure> validate_deployable_gate(const PowerGridAiDeployableEvidence& evidence);

}  // namespace authority_evidence

}  // namespace qorv_runtime
