// The duel's stages over one frame's evidence. Each stage waits for what it
// expects to be presented, judges it, writes its capture line and moves on;
// the hit stages have a frame budget, the recoveries and the respawn none.
#include <algorithm>
#include <cmath>
#include <limits>

#include "qorv_game_product/scenarios/combat_feel.h"
#include "qorv_host_api/host_log.h"
#include "scenario_text.h"
#include "veva_varu/int_math.h"

namespace qorv_game_product::combat_feel {

namespace {

using scenario_text::line;

constexpr float kPulseClear = 0.0001f;  // a pulse at most this is gone
constexpr float kStrict = 0.05f;        // a pulse or strength above this counts
// Largest accepted gap, in degrees, between the requested and the measured cannon pitch. With a
// request of 0.5, a reading of 0.53 passes and one of 0.6 does not.
constexpr float kCannonPitchTolerance = 0.05f;

// Tolerates rounding in a percentage but nothing visible: 99.99 is not full. A NaN compares false,
// so it counts as not full.
bool full(float percent) { return std::fabs(percent - 100.0f) <= 0.0001f; }
// Clear and present are not opposites. A pulse of 0.02 is neither clear nor above kStrict, so a
// fading pulse satisfies neither a recovery nor a hit stage.
bool clear(float pulse) { return pulse <= kPulseClear; }

// Every stage change goes through here because the budgets and holds compare stage_frames.
// step_combat_feel counts before it dispatches, so the new stage sees 1 on its first frame.
// last_readiness is not touched.
void advance_to(CombatFeelState& feel, Stage stage) {
  feel.stage = stage;
  feel.stage_frames = 0;
}

// Gives back the result of the write. Callers return false on a failed write before they call
// advance_to, so a stage is not left without its line.
bool capture(CombatFeelEffects& effects, std::string_view text) {
  return effects.write(qorv_host_api::kLogInfo, text);
}

bool cockpit_enabled(const CockpitLifecycleState& cockpit) { return cockpit.mode != CockpitLifecycleMode::Disabled; }

// A hit stage that has not seen its presentation yet: waits within the
// budget, then fails with `timeout`.
bool wait_or_time_out(const CombatFeelState& feel, CombatFeelEffects& effects, std::string_view timeout) {
  // True means keep waiting. The frame was counted before the dispatch, so the frame numbered
  // kHitStageFrames is already the one that fails if something is still lacking.
  if (feel.stage_frames < kHitStageFrames) return true;
  return combat_feel_failure(feel, effects, timeout);
}

// The three recoveries: what they watch die down, the stage after them and
// the next shot with the vitality the authority stages for it.
struct Recovery {
  // The key of the row: advance_combat_feel_recovery looks up the current stage here.
  Stage stage;
  Stage next;
  // These two flags choose which impact pools must be empty before the stage may end. A pool that
  // is not flagged is ignored.
  bool shield_impacts;
  bool metal_impacts;
  std::uint8_t shot;
  // Thousandths of full vitality, so 10 is one percent and 1000 is full.
  std::uint16_t shield_permille;
  std::uint16_t armor_permille;
};
// The staged vitality is what makes the next hit come out as the next stage expects. A shield at
// 10 with full armor lets one shot hit both layers, a shield at 0 sends the shot into the armor
// alone, and armor at 140 is low enough for the fourth shot to kill. Change a row and the hit
// totals checked in the following stage must change with it.
constexpr std::array<Recovery, 3> kRecoveries{{
    {Stage::AwaitShieldRecovery, Stage::AwaitCrossover, true, false, 1, 10, 1000},
    {Stage::AwaitCrossoverRecovery, Stage::AwaitArmor, true, true, 2, 0, 1000},
    {Stage::AwaitArmorRecovery, Stage::AwaitDeath, false, true, 3, 0, 140},
}};

}  // namespace

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::Baseline: return "Baseline";
    case Stage::AwaitShield: return "AwaitShield";
    case Stage::AwaitShieldRecovery: return "AwaitShieldRecovery";
    case Stage::AwaitCrossover: return "AwaitCrossover";
    case Stage::AwaitCrossoverRecovery: return "AwaitCrossoverRecovery";
    case Stage::AwaitArmor: return "AwaitArmor";
    case Stage::AwaitArmorRecovery: return "AwaitArmorRecovery";
    case Stage::AwaitDeath: return "AwaitDeath";
    case Stage::AwaitRespawn: return "AwaitRespawn";
    case Stage::RespawnSettle: return "RespawnSettle";
    case Stage::Complete: return "Complete";
  }
  // Reached only by a value that matches no enumerator; it gives the function a result on that
  // path too.
  return "Complete";
}

// Returns false in every case, so a stage can judge, log and stop with one return statement. The
// result of the write is dropped because the outcome is a failure either way. The stage is left as
// it was, which lets the line name the stage that failed.
bool combat_feel_failure(const CombatFeelState& feel, CombatFeelEffects& effects, std::string_view reason) {
  (void)effects.write(qorv_host_api::kLogError,
                      line("[combat-feel] failed reason=", reason, " stage=", stage_name(feel.stage),
                           " stageFrames=", feel.stage_frames, " totalFrames=", feel.total_frames));
  return false;
}

// Runs one frame of the duel. True means carry on, whether the stage waited, advanced or is
// complete; false means a judgement, a write or an acknowledgement failed. At most one stage is
// handled per call, so a stage entered now is first judged on the next frame.
bool step_combat_feel(CombatFeelState& feel, const CockpitLifecycleState& cockpit, CombatFeelEffects& effects,
                      const CombatFeelEvidence& evidence) {
  // Both counters saturate, so a very long wait cannot wrap them back to small values and reopen a
  // budget or a hold.
  feel.total_frames = veva_varu::saturating_add(feel.total_frames, std::uint64_t{1});
  feel.stage_frames = veva_varu::saturating_add(feel.stage_frames, std::uint32_t{1});
  // Taken on every frame and in every stage, because the debris may have gone again by the time
  // advance_combat_feel_settle judges the peak.
  feel.hero_debris_peak = std::max(feel.hero_debris_peak, evidence.hero_debris);
  switch (feel.stage) {
    case Stage::Baseline: return advance_combat_feel_baseline(feel, cockpit, effects, evidence);
    case Stage::AwaitShield: return advance_combat_feel_shield(feel, effects, evidence);
    // The three recoveries share one handler, which tells them apart through kRecoveries.
    case Stage::AwaitShieldRecovery:
    case Stage::AwaitCrossoverRecovery:
    case Stage::AwaitArmorRecovery: return advance_combat_feel_recovery(feel, effects, evidence);
    case Stage::AwaitCrossover: return advance_combat_feel_crossover(feel, effects, evidence);
    case Stage::AwaitArmor: return advance_combat_feel_armor(feel, effects, evidence);
    case Stage::AwaitDeath: return advance_combat_feel_death(feel, effects, evidence);
    case Stage::AwaitRespawn: return advance_combat_feel_respawn(feel, effects, evidence);
    case Stage::RespawnSettle: return advance_combat_feel_settle(feel, cockpit, effects, evidence);
    case Stage::Complete: return true;
  }
  return true;
}

// Proves the untouched state before the first shot: full vitality, no camera impact and the cannon
// at its requested pitch. The stage's frames also run while the owner is not yet alive or full, so
// the hold counts from the start of the stage, not from the moment the ship is ready.
bool advance_combat_feel_baseline(CombatFeelState& feel, const CockpitLifecycleState& cockpit,
                                  CombatFeelEffects& effects, const CombatFeelEvidence& evidence) {
  if (!evidence.has(kOwnerAlive) || !full(evidence.shield) || !full(evidence.armor)) return true;
  if (feel.stage_frames >= kBaselineHoldFrames && !feel.baseline_logged) {
    // No shot has been acknowledged yet, so a camera impact here cannot belong to the duel.
    if (evidence.has(kCameraImpactActive)) return combat_feel_failure(feel, effects, "baseline-presentation");
    if (std::fabs(evidence.cannon_pitch_degrees - evidence.requested_cannon_pitch_degrees) <= kCannonPitchTolerance) {
      if (!capture(effects, line("[combat-feel] capture phase=baseline arena=", effects.arena_name(),
                                 " shield=100.0 armor=100.0 cameraImpact=false cannonPitchRequest=0.5"
                                 " cannonPitchDegrees=",
                                 evidence.cannon_pitch_degrees))) {
        return false;
      }
      feel.baseline_logged = true;
    } else if (feel.stage_frames >= kBaselinePitchFrames) {
      // A wrong pitch is tolerated until kBaselinePitchFrames, which gives the cannon time to
      // turn; from that frame on it is a failure.
      return combat_feel_failure(feel, effects, "baseline-cannon-pitch");
    }
  }
  // An early capture does not shorten the stage: it still lasts until kBaselinePitchFrames.
  if (!feel.baseline_logged || feel.stage_frames < kBaselinePitchFrames) return true;
  // The cockpit's own baseline comes first when it rides along.
  if (cockpit_enabled(cockpit) && cockpit.phase == CockpitLifecyclePhase::Baseline) return true;
  // Acknowledgements run from 0 to 4 over the duel: 0 here, 1 to 3 in the recoveries and 4 after
  // the final verdict. The stage moves only once the call has succeeded.
  if (!effects.acknowledge(0)) return false;
  advance_to(feel, Stage::AwaitShield);
  return true;
}

// Hit counts are running totals over the duel, not counts per stage. The stages expect shield and
// armor totals of 1 and 0 here, 2 and 1 at the crossover, 2 and 2 at the armor hit, and 2 and 3 at
// the death.
bool advance_combat_feel_shield(CombatFeelState& feel, CombatFeelEffects& effects, const CombatFeelEvidence& e) {
  if (e.shield_hits == 0) return true;
  // Any trace on the armor side means the shot did not stay in the shield. That cannot be cured by
  // waiting, so it fails without using the budget.
  if (e.shield_hits != 1 || e.armor_hits != 0 || !clear(e.armor_pulse) || e.armor_audio_cues != 0) {
    return combat_feel_failure(feel, effects, "shield-presentation");
  }
  const bool camera = e.has(kCameraImpactActive);
  // One bit per sign: 1 for the pulse, 2 for the camera, 4 for exactly one active shield impact.
  // Pulse and camera without the impact give 3; all three give 7.
  const std::uint8_t readiness = static_cast<std::uint8_t>((e.active_shield_impacts == 1 ? 4 : 0) +
                                                           (e.shield_pulse > kStrict ? 1 : 0) + (camera ? 2 : 0));
  // Logging on change keeps the diagnostic to one line per new combination instead of one per
  // frame.
  if (readiness != feel.last_readiness) {
    feel.last_readiness = readiness;
    if (!capture(effects, line("[combat-feel-diagnostic] phase=shield stageFrames=", feel.stage_frames,
                               " readiness=", readiness, " shieldPulse=", e.shield_pulse, " cameraActive=", camera,
                               " cameraStrength=", e.camera_strength, " cameraApplications=", e.camera_applications,
                               " activeShieldImpacts=", e.active_shield_impacts,
                               " armorAudioCues=", e.armor_audio_cues))) {
      return false;
    }
  }
  // All three signs must show in the same frame; signs seen one after another do not add up.
  if (readiness != 7) return wait_or_time_out(feel, effects, "shield-presentation-timeout");
  // Kept for advance_combat_feel_armor, which compares the hull hit with these two values, and the
  // pulse also for the final line.
  feel.shield_pulse_at_shield = e.shield_pulse;
  feel.camera_strength_at_shield = e.camera_strength;
  if (!capture(effects, line("[combat-feel] capture phase=shield hitLayer=shield shieldPulse=", e.shield_pulse,
                             " armorPulse=", e.armor_pulse, " cameraStrength=", e.camera_strength,
                             " cameraApplications=", e.camera_applications,
                             " impactPool=weapon-impact-shield impactActive=1"))) {
    return false;
  }
  advance_to(feel, Stage::AwaitShieldRecovery);
  feel.last_readiness = 0;
  return true;
}

// Holds the duel until the last hit has died down, then stages the vitality for the next shot. The
// following hit stages demand exactly one active impact, so an impact left over from the previous
// shot would spoil their count.
bool advance_combat_feel_recovery(CombatFeelState& feel, CombatFeelEffects& effects, const CombatFeelEvidence& e) {
  const auto recovery = std::find_if(kRecoveries.begin(), kRecoveries.end(),
                                     [&](const Recovery& r) { return r.stage == feel.stage; });
  if (recovery == kRecoveries.end()) return true;
  const std::uint64_t watched =
      (recovery->shield_impacts ? e.active_shield_impacts : 0) + (recovery->metal_impacts ? e.active_metal_impacts : 0);
  if (watched != 0 || !clear(e.shield_pulse) || !clear(e.armor_pulse) || e.has(kCameraImpactActive)) return true;
  // The vitality is posted before the shot is acknowledged, so that the shot meets the staged
  // values. Swapping the two would let it land on the old ones.
  effects.post_vitality_rebase(recovery->shield_permille, recovery->armor_permille);
  if (!effects.acknowledge(recovery->shot)) return false;
  advance_to(feel, recovery->next);
  return true;
}

bool advance_combat_feel_crossover(CombatFeelState& feel, CombatFeelEffects& effects, const CombatFeelEvidence& e) {
  // Waits on the armor total, since the shield total alone does not tell whether the shot went
  // through.
  if (e.armor_hits == 0) return true;
  // On the first frame that shows the armor hit, the shield's second hit must be in the totals
  // too; one shot has to account for both.
  if (e.armor_hits != 1 || e.shield_hits != 2) return combat_feel_failure(feel, effects, "crossover-presentation");
  // Both layers must answer together in one frame, each with a single active impact, and the armor
  // must have been heard.
  const bool presented = e.shield_pulse > kStrict && e.armor_pulse > kStrict && e.has(kCameraImpactActive) &&
                         e.active_shield_impacts == 1 && e.active_metal_impacts == 1 && e.armor_audio_cues >= 1;
  if (!presented) return wait_or_time_out(feel, effects, "crossover-presentation-timeout");
  if (!capture(effects, line("[combat-feel] capture phase=crossover hitLayer=shield+hull shieldPulse=", e.shield_pulse,
                             " armorPulse=", e.armor_pulse,
                             " shieldImpactCheckouts=2 metalImpactCheckouts=1 shieldImpactActive=1"
                             " metalImpactActive=1"))) {
    return false;
  }
  advance_to(feel, Stage::AwaitCrossoverRecovery);
  return true;
}

bool advance_combat_feel_armor(CombatFeelState& feel, CombatFeelEffects& effects, const CombatFeelEvidence& e) {
  // The crossover already left one armor hit in the total, so 1 still means that the third shot
  // has not landed.
  if (e.armor_hits <= 1) return true;
  // The shield was staged empty for this shot: its total must stay at 2 and its pulse must stay
  // clear.
  if (e.armor_hits != 2 || e.shield_hits != 2 || !clear(e.shield_pulse)) {
    return combat_feel_failure(feel, effects, "armor-presentation");
  }
  const bool presented = e.armor_pulse > kStrict && e.active_metal_impacts == 1 && e.has(kCameraImpactActive) &&
                         e.armor_audio_cues >= 2;
  if (!presented) return wait_or_time_out(feel, effects, "armor-presentation-timeout");
  // Both comparisons below are strict, so equal values fail. They set the frame in which this hit
  // was fully presented against the same moment of the shield hit, not peak against peak.
  feel.armor_pulse_at_armor = e.armor_pulse;
  feel.camera_strength_at_armor = e.camera_strength;
  // A hull hit must land harder than the shield hit did.
  if (!(e.armor_pulse > feel.shield_pulse_at_shield && e.camera_strength > feel.camera_strength_at_shield)) {
    return combat_feel_failure(feel, effects, "armor-weight");
  }
  if (!capture(effects, line("[combat-feel] capture phase=armor hitLayer=armor shieldPulse=", e.shield_pulse,
                             " armorPulse=", e.armor_pulse, " cameraStrength=", e.camera_strength,
                             " cameraApplications=", e.camera_applications,
                             " impactPool=weapon-impact-metal impactActive=1"))) {
    return false;
  }
  advance_to(feel, Stage::AwaitArmorRecovery);
  return true;
}

bool advance_combat_feel_death(CombatFeelState& feel, CombatFeelEffects& effects, const CombatFeelEvidence& e) {
  // A count above its ceiling fails at once, while one that is still short gets the frame budget
  // below. Ship debris may number 2 or 3.
  if (e.plasma_launches > 4 || e.shield_hits > 2 || e.armor_hits > 3 || e.deaths > 1 || e.hero_debris > 3 ||
      e.plasma_cue_attempts > 4 || e.explosion_cue_attempts > 1) {
    return combat_feel_failure(feel, effects, "death-presentation");
  }
  const bool presented = e.deaths == 1 && e.armor_hits == 3 && e.shield_hits == 2 && e.plasma_launches == 4 &&
                         e.hero_debris >= 2 && e.has(kKillCameraShown) && e.has(kOwnerExplosionPresented) &&
                         e.explosion_cue_attempts >= 1 && e.plasma_cue_attempts == 4;
  if (!presented) return wait_or_time_out(feel, effects, "death-presentation-timeout");
  if (!capture(effects, line("[combat-feel] capture phase=death lethal=true deaths=1 explosionEvents=1"
                             " killCamera=true shipHeroDebris=",
                             e.hero_debris,
                             " debrisAuthority=exact-same-process plasmaCueAttempts=4 explosionCueAttempts=1"))) {
    return false;
  }
  advance_to(feel, Stage::AwaitRespawn);
  return true;
}

// Waits without a budget until the owner is alive and full and the camera is restored, all in one
// frame. Pulses are judged on that very frame: a new ship that still shows the old ship's feedback
// fails.
bool advance_combat_feel_respawn(CombatFeelState& feel, CombatFeelEffects& effects, const CombatFeelEvidence& e) {
  if (!e.has(kOwnerAlive) || !e.has(kCameraRestored) || !full(e.shield) || !full(e.armor)) return true;
  if (!clear(e.shield_pulse) || !clear(e.armor_pulse)) {
    return combat_feel_failure(feel, effects, "respawn-feedback-retained");
  }
  // A missing tick count is written as 0.
  if (!capture(effects, line("[combat-feel] capture phase=respawn authoritative=true deaths=1 respawns=1 shield=",
                             e.shield, " armor=", e.armor, " cameraRestored=true materializationTicks=",
                             e.materialization_ticks.value_or(0)))) {
    return false;
  }
  advance_to(feel, Stage::RespawnSettle);
  return true;
}

// Gives the verdict on the whole duel. The settle time is a minimum: with the cockpit enabled the
// stage goes on waiting until that has reached Settled.
bool advance_combat_feel_settle(CombatFeelState& feel, const CockpitLifecycleState& cockpit,
                                CombatFeelEffects& effects, const CombatFeelEvidence& e) {
  if (feel.stage_frames < kRespawnSettleFrames) return true;
  // The cockpit's re-entry is judged before the duel's verdict.
  if (cockpit_enabled(cockpit) && cockpit.phase != CockpitLifecyclePhase::Settled) return true;
  // The totals must be exact, so an extra hit or cue after the death still fails here. At least
  // three camera applications and recoveries are required, matching the three hit stages that
  // demanded a camera impact. Debris is judged by its peak over the duel, not by this frame.
  const bool final_evidence =
      e.plasma_launches == 4 && e.shield_hits == 2 && e.armor_hits == 3 && e.deaths == 1 &&
      e.camera_applications >= 3 && e.camera_recoveries >= 3 && e.camera_strength_peak > 0.0f &&
      e.camera_strength_peak <= 1.0f && e.camera_position_peak <= 0.555f && e.camera_look_peak <= 1.213f &&
      (feel.hero_debris_peak == 2 || feel.hero_debris_peak == 3) && e.has(kCameraRestored) &&
      e.armor_audio_cues >= 1 && e.plasma_cue_attempts == 4 && e.explosion_cue_attempts == 1 && e.voice_steals == 0 &&
      e.pool_exhaustions == 0;
  if (!final_evidence) return combat_feel_failure(feel, effects, "final-evidence");
  // The two pulse values are those kept at the shield and armor captures. The numbers written as
  // plain text for launches, hits, deaths, cues, steals and exhaustions were just checked.
  if (!capture(effects,
               line("[combat-feel] passed arena=", effects.arena_name(), " frames=", feel.total_frames,
                    " plasmaLaunches=4 projectileHits=4 shieldHits=2 armorHits=3 deaths=1 respawns=1"
                    " shipHeroDebrisPeak=",
                    feel.hero_debris_peak, " debrisAuthority=exact-same-process shieldPulsePeak=",
                    feel.shield_pulse_at_shield, " armorPulsePeak=", feel.armor_pulse_at_armor,
                    " cameraApplications=", e.camera_applications, " cameraRecoveries=", e.camera_recoveries,
                    " cameraStrengthPeak=", e.camera_strength_peak, " cameraPositionPeak=", e.camera_position_peak,
                    " cameraLookPeak=", e.camera_look_peak, " armorAudioCues=", e.armor_audio_cues,
                    " plasmaCueAttempts=4 explosionCueAttempts=1 voiceSteals=0 poolExhaustions=0"
                    " cameraRestored=true authority=server"))) {
    return false;
  }
  // Complete is entered only after the passed line has been written and this last acknowledgement
  // has succeeded; from then on step_combat_feel just returns true.
  if (!effects.acknowledge(4)) return false;
  advance_to(feel, Stage::Complete);
  return true;
}

}  // namespace qorv_game_product::combat_feel
