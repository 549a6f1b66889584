// The cockpit lifecycle over one published frame's sample: the interior's
// residency wait, the frame bookkeeping and the phase machine that follows
// the owner's ship from a healthy baseline through damage, death, the
// respawn in the chase view and the explicit re-entry.
#include <cmath>
#include <string>

#include "qorv_game_product/scenarios/combat_feel.h"
#include "qorv_host_api/host_log.h"
#include "qorv_presentation/presentation_frame.h"
#include "scenario_text.h"
#include "veva_varu/int_math.h"

namespace qorv_game_product::combat_feel {

namespace {

using Phase = CockpitLifecyclePhase;
using Writer = std::function<bool(std::uint32_t, std::string_view)>;

// The check is "greater than", so 600 waiting frames in a row are tolerated and the 601st fails
// the run. Any frame that is not waiting starts the count again.
constexpr std::uint16_t kResidencyFrames = 600;
// Applies to each phase separately, Settled included: a duel that never reaches Complete ends here
// on the 1801st frame.
constexpr std::uint16_t kPhaseFrames = 1800;
constexpr std::uint16_t kBaselineStreak = 12;
// The passed line in settled_check spells out 60 for this and for kReentryFrames as fixed text, so
// changing either constant means changing that text too.
constexpr std::uint16_t kRespawnChaseFrames = 60;
constexpr std::uint16_t kChaseHoldFrames = 12;
constexpr std::uint16_t kReenteredFrame = 12;
constexpr std::uint16_t kReentryFrames = 60;
constexpr std::uint16_t kMaterializedTicks = 300;

// The write result is dropped because the answer is false either way.
bool fail(const Writer& write, std::string_view text) {
  (void)write(qorv_host_api::kLogError, text);
  return false;
}

// Both counters restart with the phase. The next judged frame raises phase_frames before
// step_phase runs, so a phase's first frame sees 1, not 0. The damage flags are left as they are.
void change_phase(CockpitLifecycleState& cockpit, Phase phase) {
  cockpit.phase = phase;
  cockpit.phase_frames = 0;
  cockpit.baseline_streak = 0;
}

// Hands back the writer's result, so a capture line that cannot be written fails the step even
// though the phase may already have moved on.
bool capture(const Writer& write, std::string_view phase, const CockpitSample& s) {
  return write(qorv_host_api::kLogInfo,
               scenario_text::line("[cockpit-lifecycle] capture phase=", phase, " owner=", s.owner_slot,
                                   " frame=re-d2-erozivadev generation=", s.generation, " published=true"));
}

// Waiting for the duel counts as success. The passed flag is set only after the line is written,
// so a failed write never leaves the run marked as passed.
bool settled_check(CockpitLifecycleState& cockpit, Stage feel_stage, const Writer& write) {
  if (cockpit.passed || feel_stage != Stage::Complete) return true;
  if (!write(qorv_host_api::kLogInfo,
             "[cockpit-lifecycle] passed damageReadings=true deathCleared=true respawnChaseFrames=60"
             " materializationComplete=true explicitReentryFrames=60 sharedLivePanels=3 authority=server")) {
    return false;
  }
  cockpit.passed = true;
  return true;
}

// A missing reading compares unequal to 100 here and is not damage below either, so absent text
// proves neither state.
bool reads_full(const std::optional<std::uint16_t>& reading) { return reading == std::uint16_t{100}; }
bool reads_damage(const std::optional<std::uint16_t>& reading) { return reading && *reading < 100; }

// The respawn's chase view: a healthy, fully materialised owner and no
// cockpit.
bool chase_retained(const CockpitSample& s) {
  // Clear is stricter than "not Presented": a Residual view, such as leftover panels, also fails.
  return s.living() && s.healthy() && s.materialization_complete() && s.view == CockpitViewState::Clear;
}

// Judges one frame against the current phase and makes at most one phase change. The caller has
// already counted the frame and rejected a dead owner whose view is not Clear, so the death
// branches need not test the view. False ends the scenario.
bool step_phase(CockpitLifecycleState& cockpit, Stage feel_stage, const CockpitSample& s, const Writer& write) {
  const bool living = s.living();
  switch (cockpit.phase) {
    case Phase::Baseline:
      // A frame that misses the baseline only resets the streak; it takes 12 good frames in a row,
      // and kPhaseFrames bounds the whole attempt.
      if (living && s.view == CockpitViewState::Presented && s.healthy() && reads_full(s.shield_reading) &&
          reads_full(s.armor_reading)) {
        cockpit.baseline_streak = veva_varu::saturating_add(cockpit.baseline_streak, std::uint16_t{1});
        if (cockpit.baseline_streak == kBaselineStreak) {
          change_phase(cockpit, Phase::AwaitDamage);
          return capture(write, "baseline", s);
        }
      } else {
        cockpit.baseline_streak = 0;
      }
      return true;
    case Phase::AwaitDamage:
      if (living) {
        if (s.view != CockpitViewState::Presented) return fail(write, "living combat owner lost cockpit instruments");
        // The flags latch, so the shield and armor readings may drop on different frames, as long
        // as both have been seen before the owner dies.
        if (reads_damage(s.shield_reading)) cockpit.shield_damage_seen = true;
        if (reads_damage(s.armor_reading)) cockpit.hull_damage_seen = true;
        return true;
      }
      if (!cockpit.shield_damage_seen || !cockpit.hull_damage_seen) {
        return fail(write, "live instruments did not show shield and hull damage");
      }
      change_phase(cockpit, Phase::AwaitRespawn);
      return capture(write, "death", s);
    case Phase::AwaitRespawn:
      if (!living) return true;
      // Tested from the first living frame, before health: a respawned ship may still be
      // materialising, but it may not be in the cockpit.
      if (s.view != CockpitViewState::Clear) return fail(write, "respawn automatically re-entered cockpit");
      if (s.healthy() && s.materialization_complete()) change_phase(cockpit, Phase::RespawnChase);
      return true;
    case Phase::RespawnChase:
      if (!chase_retained(s)) return fail(write, "respawn chase state or healthy owner was not retained");
      // With the first frame counted as 1, the chase view is checked on 60 frames and the capture
      // is written on the 60th.
      if (cockpit.phase_frames >= kRespawnChaseFrames) {
        change_phase(cockpit, Phase::ChaseHold);
        return capture(write, "respawn-chase", s);
      }
      return true;
    case Phase::ChaseHold:
      if (!chase_retained(s)) return fail(write, "respawn chase state or healthy owner was not retained");
      // The hold exists for prepare_combat_feel_command, which asks for the chase view during this
      // phase and for the cockpit again in Reentry. That change of request is the explicit
      // re-entry.
      if (cockpit.phase_frames >= kChaseHoldFrames) change_phase(cockpit, Phase::Reentry);
      return true;
    case Phase::Reentry:
      if (!living || s.view != CockpitViewState::Presented || !s.healthy() || !reads_full(s.shield_reading) ||
          !s.materialization_complete() || !reads_full(s.armor_reading)) {
        return fail(write, "explicit re-entry did not restore live healthy instruments");
      }
      // Equality writes the capture once, on frame 12, while the instruments are still checked on
      // every frame up to 60.
      if (cockpit.phase_frames == kReenteredFrame && !capture(write, "reentered", s)) return false;
      if (cockpit.phase_frames < kReentryFrames) return true;
      change_phase(cockpit, Phase::Settled);
      return settled_check(cockpit, feel_stage, write);
    case Phase::Settled: return settled_check(cockpit, feel_stage, write);
  }
  return true;
}

}  // namespace

bool CockpitSample::healthy() const {
  // The record counts in thousandths and the presentation in percent, so 1000 must match 100.0. A
  // NaN fails the comparison and counts as unhealthy.
  return shield_permille == 1000 && armor_permille == 1000 && std::fabs(presented_shield - 100.0f) <= 0.0001f &&
         std::fabs(presented_armor - 100.0f) <= 0.0001f;
}

bool CockpitSample::materialization_complete() const {
  // No clock means no materialisation is running, which counts as complete; a clock of 299 does
  // not.
  return !materialization_ticks || *materialization_ticks >= kMaterializedTicks;
}

bool CockpitSample::living() const {
  // The authority record and the local snapshot must agree. Zero armor alone makes the owner dead,
  // even with record_alive still set.
  return armor_permille != 0 && record_alive && snapshot_owner_alive && !owner_death_presented;
}

bool step_cockpit_lifecycle(CockpitLifecycleState& cockpit, Stage feel_stage,
                            const std::expected<CockpitSample, std::string_view>& sample, const Writer& write) {
  // After its verdict the scenario only answers success: a run kept going
  // past the passed line never turns it into a time-out.
  if (cockpit.passed) return true;

  // Waiting frames return before the generation, slot and phase counters are touched, so loading
  // time never uses up a phase's 1800 frames.
  if (sample && sample->interior_waiting) {
    cockpit.residency_wait = veva_varu::saturating_add(cockpit.residency_wait, std::uint16_t{1});
    if (cockpit.residency_wait > kResidencyFrames) {
      return fail(write, "cockpit residency exceeded 600 published frames");
    }
    return true;
  }
  cockpit.residency_wait = 0;
  if (!sample) return fail(write, sample.error());
  const CockpitSample& s = *sample;

  // An Armed run has no earlier generation to compare with, so its first sample is exempt. Later
  // ones are compared only with the sample judged just before.
  if (cockpit.mode == CockpitLifecycleMode::Observing && s.generation == cockpit.last_generation) {
    return fail(write, "duplicate published frame");
  }
  cockpit.mode = CockpitLifecycleMode::Observing;
  cockpit.last_generation = s.generation;
  // The first judged sample fixes the owner's slot for the rest of the run.
  if (cockpit.victim_latched && s.owner_slot != cockpit.victim_slot) {
    return fail(write, "combat victim ownership changed");
  }
  cockpit.victim_latched = true;
  cockpit.victim_slot = s.owner_slot;
  cockpit.phase_frames = veva_varu::saturating_add(cockpit.phase_frames, std::uint16_t{1});
  if (cockpit.phase_frames > kPhaseFrames) return fail(write, "lifecycle phase timed out");

  if (!s.living() && s.view != CockpitViewState::Clear) {
    return fail(write, "dead owner retained cockpit camera, interior or instruments");
  }
  return step_phase(cockpit, feel_stage, s, write);
}

std::optional<std::uint16_t> cockpit_reading(std::string_view text, std::string_view prefix) {
  // The size test matters when the prefix itself ends in '%': without it, a text equal to the
  // prefix would make the length below wrap around.
  if (!text.starts_with(prefix) || !text.ends_with('%') || text.size() < prefix.size() + 1) return std::nullopt;
  std::string_view number = text.substr(prefix.size(), text.size() - prefix.size() - 1);
  // One leading plus is accepted, so with the prefix "SHIELD " both "SHIELD 73%" and "SHIELD +73%"
  // give 73, while "SHIELD %" gives nothing.
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the value at or below 655359, so the 32-bit arithmetic
    // cannot overflow on long input.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> frame_reading(const qorv_presentation::PresentationFrame& frame,
                                           std::string_view prefix) {
  // The first text that parses wins, with the flat interface searched before the world one. A text
  // that has the prefix but no valid number is passed over.
  for (const auto& text : frame.ui.texts()) {
    if (const auto reading = cockpit_reading(text.as_str(), prefix)) return reading;
  }
  if (frame.world_ui) {
    for (const auto& text : frame.world_ui->ui.texts()) {
      if (const auto reading = cockpit_reading(text.as_str(), prefix)) return reading;
    }
  }
  return std::nullopt;
}

}  // namespace qorv_game_product::combat_feel
