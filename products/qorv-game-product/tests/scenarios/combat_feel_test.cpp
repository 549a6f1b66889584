// The combat-feel duel's stages and the cockpit lifecycle, driven frame by
// frame with evidence records and cockpit samples built here: what each
// stage waits for, judges and writes, the authority's handshake as the
// stages use it, and the cockpit's phases from baseline to re-entry.
#include "qorv_game_product/scenarios/combat_feel.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "qorv_game_product/game_application.h"
#include "qorv_presentation/presentation_frame.h"
#include "../support/null_neighbours.h"

namespace combat_feel_test {
namespace {

namespace cf = qorv_game_product::combat_feel;
namespace gp = qorv_game_product;
namespace qp = qorv_presentation;
using cf::CockpitLifecyclePhase;
using cf::Stage;

// The world around the stages: every line, acknowledgement and notice kept.
struct Recorder final : cf::CombatFeelEffects {
  // In these tests level 1 marks captures, diagnostics and verdicts, and level 3 marks failures,
  // so the level is checked as well as the text.
  struct Line {
    std::uint32_t level;
    std::string text;
  };
  // Holds the lines the host took; a write refused through host_fails leaves no trace here.
  std::vector<Line> lines;
  // Each shot the stages ask about is kept here, refused or not, so an entry proves the request
  // and not its success.
  std::vector<std::uint8_t> acknowledged;
  // Each pair is shield first, armour second, in the order the notices were posted.
  std::vector<std::array<std::uint16_t, 2>> rebases;
  // The authority's answer to every acknowledgement; set false, it makes the asking stage stop.
  bool accept = true;
  // Stands in for a host that cannot write: write() returns false before anything is stored.
  bool host_fails = false;

  bool write(std::uint32_t level, std::string_view text) override {
    if (host_fails) return false;
    lines.push_back({level, std::string(text)});
    return true;
  }
  bool acknowledge(std::uint8_t shot) override {
    acknowledged.push_back(shot);
    return accept;
  }
  void post_vitality_rebase(std::uint16_t shield, std::uint16_t armor) override { rebases.push_back({shield, armor}); }
  std::string_view arena_name() override { return "rift-crucible"; }

  // Matches the whole line, so number formatting is part of what is tested: the baseline line
  // prints shield=100.0 while the respawn line prints shield=100.
  bool has(std::string_view text) const {
    for (const Line& line : lines) {
      if (line.text == text) return true;
    }
    return false;
  }
  // For lines whose tail, such as the frame counts, does not matter to the test.
  bool has_prefix(std::string_view prefix) const {
    for (const Line& line : lines) {
      if (line.text.starts_with(prefix)) return true;
    }
    return false;
  }
};

// A healthy owner at the requested cannon pitch, nothing happening.
cf::CombatFeelEvidence calm() {
  // All counters keep the struct's defaults, so each hit builder below can set just what its hit
  // adds. The pitch of 3.5 lies inside the band the baseline accepts; 3.4 and 3.6 are both refused
  // in the pitch test.
  cf::CombatFeelEvidence e;
  e.shield = 100.0f;
  e.armor = 100.0f;
  e.cannon_pitch_degrees = 3.5f;
  e.flags = cf::kOwnerAlive | cf::kCameraRestored;
  return e;
}

struct Duel {
  // Both states go into each step together, because two stages of the duel wait on the cockpit:
  // the baseline before its acknowledgement and the settle before its verdict. Tests also write
  // into them directly to start in the middle of a duel.
  cf::CombatFeelState feel;
  cf::CockpitLifecycleState cockpit;
  Recorder fx;

  bool step(const cf::CombatFeelEvidence& e) { return cf::step_combat_feel(feel, cockpit, fx, e); }
  // Steps `frames` frames of the same evidence; false at the first stop.
  bool hold(const cf::CombatFeelEvidence& e, int frames) {
    // Stopping at the first false keeps the state as the refusing frame left it, so stage_frames
    // and the last line can be checked afterwards.
    for (int i = 0; i < frames; ++i) {
      if (!step(e)) return false;
    }
    return true;
  }
};

// The evidence of each hit as the presentation shows it when all is well.
cf::CombatFeelEvidence shield_hit() {
  // The hit counters are running totals for the duel, while the pulse, strength and active-impact
  // fields describe the current frame. Impact, pulse and kick are all present, which gives the
  // full readiness of 7 and lets the stage capture on its first frame.
  auto e = calm();
  e.plasma_launches = 1;
  e.plasma_cue_attempts = 1;
  e.shield_hits = 1;
  e.active_shield_impacts = 1;
  e.shield_pulse = 0.4f;
  e.camera_strength = 0.3f;
  e.camera_applications = 1;
  e.flags |= cf::kCameraImpactActive;
  return e;
}
cf::CombatFeelEvidence crossover_hit() {
  // One projectile counts on both layers: the second launch brings shield hits from 1 to 2 and
  // armour hits from 0 to 1. That is how a whole duel ends with 4 launches but 2 shield and 3
  // armour hits. Recoveries trail applications by one because the newest kick is still running.
  auto e = calm();
  e.plasma_launches = e.plasma_cue_attempts = 2;
  e.shield_hits = 2;
  e.armor_hits = 1;
  e.armor_audio_cues = 1;
  e.active_shield_impacts = e.active_metal_impacts = 1;
  e.shield_pulse = e.armor_pulse = 0.5f;
  e.camera_strength = 0.5f;
  e.camera_applications = 2;
  e.camera_recoveries = 1;
  e.flags |= cf::kCameraImpactActive;
  return e;
}
// Pulse and strength are parameters because the armour stage compares them with the values kept
// from the shield hit. The defaults of 0.9 and 0.8 are well above the shield's 0.4 and 0.3, so a
// plain armor_hit() passes that comparison.
cf::CombatFeelEvidence armor_hit(float pulse = 0.9f, float strength = 0.8f) {
  auto e = calm();
  e.plasma_launches = e.plasma_cue_attempts = 3;
  // Shield hits stay at 2 and the shield pulse stays at its default: the third hit must land on
  // the hull alone, and a shield pulse seen here fails the stage.
  e.shield_hits = 2;
  e.armor_hits = 2;
  e.armor_audio_cues = 2;
  e.active_metal_impacts = 1;
  e.armor_pulse = pulse;
  e.camera_strength = strength;
  e.camera_applications = 3;
  e.camera_recoveries = 2;
  e.flags |= cf::kCameraImpactActive;
  return e;
}
cf::CombatFeelEvidence death() {
  // The fourth launch is the lethal one, so armour hits go to 3 while shield hits stay at 2. All
  // four kicks have recovered by now, as the final verdict needs.
  auto e = calm();
  e.plasma_launches = e.plasma_cue_attempts = 4;
  e.shield_hits = 2;
  e.armor_hits = 3;
  e.armor_audio_cues = 3;
  e.deaths = 1;
  e.hero_debris = 3;
  e.explosion_cue_attempts = 1;
  e.camera_applications = 4;
  e.camera_recoveries = 4;
  e.camera_strength_peak = 0.9f;
  e.camera_position_peak = 0.5f;
  e.camera_look_peak = 1.2f;
  e.shield = e.armor = 0.0f;
  // Assigned rather than or-ed in, which drops the alive and camera-restored flags that calm() had
  // set.
  e.flags = cf::kKillCameraShown | cf::kOwnerExplosionPresented;
  return e;
}
cf::CombatFeelEvidence respawned() {
  // Built on death() so that the totals and camera peaks carry over, as the final verdict judges
  // them after the respawn. The debris is gone by then, so the verdict relies on the peak the
  // duel's state remembered while the owner was dead.
  auto e = death();
  e.hero_debris = 0;
  e.shield = e.armor = 100.0f;
  e.materialization_ticks = 320;
  e.flags = cf::kOwnerAlive | cf::kCameraRestored;
  return e;
}
// Between hits: the effects, pulses and kick died down.
cf::CombatFeelEvidence settled(cf::CombatFeelEvidence e) {
  // Clears what belongs to the current frame and leaves the totals alone: a recovery stage must
  // see the same hit count with its effects gone, not a duel that forgot the hit.
  e.active_shield_impacts = e.active_metal_impacts = 0;
  e.shield_pulse = e.armor_pulse = 0.0f;
  e.camera_strength = 0.0f;
  // The complement operator promotes its operand to int; the cast brings the mask back to the
  // eight bits of the flags.
  e.flags &= static_cast<std::uint8_t>(~cf::kCameraImpactActive);
  return e;
}

// Runs the baseline to its acknowledgement (60 frames).
void through_baseline(Duel& duel) {
  // The capture is written on frame 30 and the acknowledgement asked on frame 60. A failed ASSERT
  // in a helper returns from the helper alone, so the calling test would still run on.
  ASSERT_TRUE(duel.hold(calm(), 60));
  ASSERT_EQ(duel.feel.stage, Stage::AwaitShield);
}

// ---- the duel ------------------------------------------------------------

TEST(CombatFeelDuel, AWholeDuelCapturesEachStepAcknowledgesInOrderAndPasses) {
  // Walks one duel through every stage with the least number of frames each needs, apart from the
  // long shield recovery. It is the reference for the exact text of the lines and for the order of
  // acknowledgements and rebase notices; the later tests vary one condition at a time.
  Duel duel;
  through_baseline(duel);
  EXPECT_TRUE(duel.fx.has("[combat-feel] capture phase=baseline arena=rift-crucible shield=100.0 armor=100.0 "
                          "cameraImpact=false cannonPitchRequest=0.5 cannonPitchDegrees=3.5"));

  // One frame is enough for a hit stage once everything is shown, and that frame writes two lines:
  // the diagnostic for the change of readiness and then the capture.
  ASSERT_TRUE(duel.step(shield_hit()));
  EXPECT_TRUE(duel.fx.has("[combat-feel-diagnostic] phase=shield stageFrames=1 readiness=7 shieldPulse=0.4 "
                          "cameraActive=true cameraStrength=0.3 cameraApplications=1 activeShieldImpacts=1 "
                          "armorAudioCues=0"));
  EXPECT_TRUE(duel.fx.has("[combat-feel] capture phase=shield hitLayer=shield shieldPulse=0.4 armorPulse=0 "
                          "cameraStrength=0.3 cameraApplications=1 impactPool=weapon-impact-shield impactActive=1"));
  ASSERT_EQ(duel.feel.stage, Stage::AwaitShieldRecovery);
  // The recovery waits for the effect to go, however long that takes.
  ASSERT_TRUE(duel.hold(shield_hit(), 200));
  // A single frame without impact, pulse or kick ends the recovery. On it the rebase notice is
  // posted and then the acknowledgement is asked. The 200 frames before it also show that the
  // 90-frame limit of the hit stages does not apply to a recovery.
  ASSERT_TRUE(duel.step(settled(shield_hit())));
  ASSERT_EQ(duel.feel.stage, Stage::AwaitCrossover);

  ASSERT_TRUE(duel.step(crossover_hit()));
  EXPECT_TRUE(duel.fx.has("[combat-feel] capture phase=crossover hitLayer=shield+hull shieldPulse=0.5 armorPulse=0.5 "
                          "shieldImpactCheckouts=2 metalImpactCheckouts=1 shieldImpactActive=1 metalImpactActive=1"));
  ASSERT_TRUE(duel.step(settled(crossover_hit())));
  ASSERT_EQ(duel.feel.stage, Stage::AwaitArmor);

  ASSERT_TRUE(duel.step(armor_hit()));
  EXPECT_TRUE(duel.fx.has("[combat-feel] capture phase=armor hitLayer=armor shieldPulse=0 armorPulse=0.9 "
                          "cameraStrength=0.8 cameraApplications=3 impactPool=weapon-impact-metal impactActive=1"));
  ASSERT_TRUE(duel.step(settled(armor_hit())));
  ASSERT_EQ(duel.feel.stage, Stage::AwaitDeath);

  // All that death needs is in one frame here: the lethal counts, the debris, the kill camera and
  // the owner's explosion.
  ASSERT_TRUE(duel.step(death()));
  EXPECT_TRUE(duel.fx.has("[combat-feel] capture phase=death lethal=true deaths=1 explosionEvents=1 killCamera=true "
                          "shipHeroDebris=3 debrisAuthority=exact-same-process plasmaCueAttempts=4 "
                          "explosionCueAttempts=1"));
  ASSERT_EQ(duel.feel.stage, Stage::AwaitRespawn);
  ASSERT_TRUE(duel.step(respawned()));
  EXPECT_TRUE(duel.fx.has("[combat-feel] capture phase=respawn authoritative=true deaths=1 respawns=1 shield=100 "
                          "armor=100 cameraRestored=true materializationTicks=320"));
  ASSERT_EQ(duel.feel.stage, Stage::RespawnSettle);

  // The frame that captured the respawn belongs to the stage before, so the settle counts its 45
  // frames from the next one: 44 here, and the verdict on the one after.
  ASSERT_TRUE(duel.hold(respawned(), 44));
  EXPECT_EQ(duel.feel.stage, Stage::RespawnSettle) << "the settle lasts 45 frames";
  ASSERT_TRUE(duel.step(respawned()));
  EXPECT_EQ(duel.feel.stage, Stage::Complete);
  // Read from the state so that the expected line follows the steps above. At one per step they
  // come to 313: 60 for the baseline, 202 for the shield hit and its recovery, 6 from the
  // crossover to the respawn, and 45 for the settle.
  const std::uint64_t frames = duel.feel.total_frames;
  // The shield figure is the 0.4 kept from the shield capture, not the crossover's 0.5, and the
  // debris figure is 3 although the last frames showed none. Both come from the duel's state
  // rather than from the final evidence.
  EXPECT_TRUE(duel.fx.has("[combat-feel] passed arena=rift-crucible frames=" + std::to_string(frames) +
                          " plasmaLaunches=4 projectileHits=4 shieldHits=2 armorHits=3 deaths=1 respawns=1 "
                          "shipHeroDebrisPeak=3 debrisAuthority=exact-same-process shieldPulsePeak=0.4 "
                          "armorPulsePeak=0.9 cameraApplications=4 cameraRecoveries=4 cameraStrengthPeak=0.9 "
                          "cameraPositionPeak=0.5 cameraLookPeak=1.2 armorAudioCues=3 plasmaCueAttempts=4 "
                          "explosionCueAttempts=1 voiceSteals=0 poolExhaustions=0 cameraRestored=true "
                          "authority=server"));
  // Shot 0 closes the baseline, 1 to 3 follow the three hits that the owner survives, and 4 is
  // asked at the end of the settle. Order matters as much as the set, hence the comparison of
  // whole vectors.
  EXPECT_EQ(duel.fx.acknowledged, (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));
  // Each pair prepares the next hit: a sliver of shield over full armour before the crossover, no
  // shield before the armour hit, and little armour left before the lethal one. The baseline posts
  // no notice, so there are three pairs for five acknowledgements.
  EXPECT_EQ(duel.fx.rebases, (std::vector<std::array<std::uint16_t, 2>>{{10, 1000}, {0, 1000}, {0, 140}}));
  for (const auto& line : duel.fx.lines) EXPECT_EQ(line.level, 1u) << line.text;

  // Complete is final: later frames write nothing and acknowledge nothing.
  const std::size_t written = duel.fx.lines.size();
  ASSERT_TRUE(duel.hold(death(), 200));
  EXPECT_EQ(duel.fx.lines.size(), written);
  EXPECT_EQ(duel.fx.acknowledged.size(), 5u);
}

TEST(CombatFeelDuel, TheBaselineJudgesTheCannonPitchFromFrame30UntilFrame60) {
  // Pitch and presentation are treated differently. A pitch outside the band is given from frame
  // 30 until frame 60 to come right, while a running kick fails the baseline on frame 30 at once.
  // Before frame 30 neither is judged, so the kick row still passes 29 frames.
  struct Row {
    const char* name;
    float early_pitch;   // frames 1 to 39
    float late_pitch;    // from frame 40
    bool kick_active;
    const char* failure;  // none: the baseline is captured
    // Both the stage frame and the total frame in the failure line, as the baseline is the duel's
    // first stage.
    int failed_at;
  };
  // The first row is off the band at frame 30 and right from frame 40, which passes. The next two
  // miss the band from above and from below and use up the whole grace.
  const Row rows[] = {
      {"settles at 3.5 by frame 40", 2.0f, 3.5f, false, nullptr, 0},
      {"still at 3.6 at frame 60", 3.6f, 3.6f, false, "baseline-cannon-pitch", 60},
      {"below 3.45 at frame 60", 2.0f, 3.4f, false, "baseline-cannon-pitch", 60},
      {"a kick while judged", 3.5f, 3.5f, true, "baseline-presentation", 30},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Duel duel;
    auto e = calm();
    if (row.kick_active) e.flags |= cf::kCameraImpactActive;
    bool going = true;
    int frame = 0;
    // Leaving the baseline ends the loop, so frame holds the number of steps it took. The cap of
    // 70 is past the last deadline of 60, so a baseline that neither passes nor fails still ends
    // the test.
    while (going && frame < 70 && duel.feel.stage == Stage::Baseline) {
      ++frame;
      e.cannon_pitch_degrees = frame < 40 ? row.early_pitch : row.late_pitch;
      going = duel.step(e);
    }
    if (row.failure == nullptr) {
      EXPECT_TRUE(going);
      EXPECT_TRUE(duel.fx.has_prefix("[combat-feel] capture phase=baseline"));
      EXPECT_EQ(frame, 60) << "acknowledged once 60 frames have passed";
      EXPECT_EQ(duel.feel.stage, Stage::AwaitShield);
    } else {
      EXPECT_FALSE(going);
      EXPECT_EQ(frame, row.failed_at);
      // Exactly one line also proves that no baseline capture was written before the failure.
      ASSERT_EQ(duel.fx.lines.size(), 1u);
      EXPECT_EQ(duel.fx.lines[0].level, 3u);
      EXPECT_EQ(duel.fx.lines[0].text, std::string("[combat-feel] failed reason=") + row.failure +
                                           " stage=Baseline stageFrames=" + std::to_string(row.failed_at) +
                                           " totalFrames=" + std::to_string(row.failed_at));
      EXPECT_TRUE(duel.fx.acknowledged.empty());
    }
  }
}

TEST(CombatFeelDuel, TheBaselineWaitsForAHealthyOwnerAndForTheCockpitsBaseline) {
  Duel duel;
  // A hundred frames is well beyond both deadlines of the baseline, so a shield of 99 holds the
  // judgement back instead of failing it.
  auto hurt = calm();
  hurt.shield = 99.0f;
  ASSERT_TRUE(duel.hold(hurt, 100));
  EXPECT_FALSE(duel.feel.baseline_logged) << "no judgement while not full";

  Duel riding;
  // The cockpit's phase is left at its default, Baseline. While it is observed there, the duel may
  // not acknowledge shot 0: the first hit would otherwise come before the cockpit had its healthy
  // reading.
  riding.cockpit.mode = cf::CockpitLifecycleMode::Observing;
  ASSERT_TRUE(riding.hold(calm(), 200));
  EXPECT_EQ(riding.feel.stage, Stage::Baseline);
  EXPECT_TRUE(riding.fx.acknowledged.empty());
  // AwaitDamage means the cockpit has its baseline. The 60 frames have long passed, so the very
  // next step acknowledges.
  riding.cockpit.phase = CockpitLifecyclePhase::AwaitDamage;
  ASSERT_TRUE(riding.step(calm()));
  EXPECT_EQ(riding.fx.acknowledged, (std::vector<std::uint8_t>{0}));
}

TEST(CombatFeelDuel, ARefusedAcknowledgementOrAnUnwrittenCaptureStopsWithoutAFailureLine) {
  Duel refused;
  // Nothing is asked of the authority during the first 59 frames, so the refusal shows on the
  // 60th. The stage stays where it was, and the step reports the stop through its return value
  // alone.
  refused.fx.accept = false;
  EXPECT_TRUE(refused.hold(calm(), 59));
  EXPECT_FALSE(refused.step(calm()));
  EXPECT_FALSE(refused.fx.has_prefix("[combat-feel] failed"));
  EXPECT_EQ(refused.feel.stage, Stage::Baseline);

  Duel recovery;
  through_baseline(recovery);
  // The refusal is switched on after the shield capture, because the baseline's own
  // acknowledgement has to succeed to get this far.
  ASSERT_TRUE(recovery.step(shield_hit()));
  recovery.fx.accept = false;
  EXPECT_FALSE(recovery.step(settled(shield_hit())));
  EXPECT_EQ(recovery.fx.rebases.size(), 1u) << "the notice goes out before the handshake";
  EXPECT_FALSE(recovery.fx.has_prefix("[combat-feel] failed"));

  Duel mute;
  // The first 29 frames write nothing and so cannot notice the host; the capture due on frame 30
  // is the first write. A failure line could not be written either.
  mute.fx.host_fails = true;
  EXPECT_TRUE(mute.hold(calm(), 29));
  EXPECT_FALSE(mute.step(calm())) << "the baseline capture could not be written";
}

TEST(CombatFeelDuel, EachHitStageFailsAtOnceOnWrongCountsAndAfter90FramesWithoutItsPresentation) {
  // Separates what can still come right from what cannot. A count that is too high stays too high,
  // so it fails on the first frame; a cue, kick or camera that is missing may still arrive and
  // gets 90 frames.
  struct Row {
    const char* name;
    Stage stage;
    cf::CombatFeelEvidence evidence;
    const char* reason;
    std::uint32_t failed_at;
  };
  // Each variant below changes one thing in evidence that would otherwise pass, so the reason in
  // the failure line can be traced to that change.
  auto shield_with_hull = shield_hit();
  shield_with_hull.armor_hits = 1;
  auto shield_with_cue = shield_hit();
  shield_with_cue.armor_audio_cues = 1;
  auto shield_unready = shield_hit();
  shield_unready.flags &= static_cast<std::uint8_t>(~cf::kCameraImpactActive);
  auto crossover_extra = crossover_hit();
  crossover_extra.shield_hits = 3;
  auto crossover_silent = crossover_hit();
  crossover_silent.armor_audio_cues = 0;
  auto armor_shielded = armor_hit();
  // Not a count, but treated like one: the shield is gone by the armour hit, so a pulse on it
  // fails the stage at once.
  armor_shielded.shield_pulse = 0.2f;
  // Two armour cues are due by now, one from the crossover and one from this hit. One is too few
  // rather than wrong, so the stage waits for the second.
  auto armor_one_cue = armor_hit();
  armor_one_cue.armor_audio_cues = 1;
  auto fifth_launch = death();
  fifth_launch.plasma_launches = 5;
  auto second_death = death();
  second_death.deaths = 2;
  auto no_kill_camera = death();
  // Replacing the flags keeps the explosion and drops the kill camera.
  no_kill_camera.flags = cf::kOwnerExplosionPresented;
  const Row rows[] = {
      {"shield hit with a hull hit", Stage::AwaitShield, shield_with_hull, "shield-presentation", 1},
      {"shield hit with an armour cue", Stage::AwaitShield, shield_with_cue, "shield-presentation", 1},
      {"shield hit without the kick", Stage::AwaitShield, shield_unready, "shield-presentation-timeout", 90},
      {"crossover with three shield hits", Stage::AwaitCrossover, crossover_extra, "crossover-presentation", 1},
      {"crossover without its cue", Stage::AwaitCrossover, crossover_silent, "crossover-presentation-timeout", 90},
      {"armour hit with a shield pulse", Stage::AwaitArmor, armor_shielded, "armor-presentation", 1},
      {"armour hit with one cue", Stage::AwaitArmor, armor_one_cue, "armor-presentation-timeout", 90},
      {"a fifth launch", Stage::AwaitDeath, fifth_launch, "death-presentation", 1},
      {"a second death", Stage::AwaitDeath, second_death, "death-presentation", 1},
      {"no kill camera", Stage::AwaitDeath, no_kill_camera, "death-presentation-timeout", 90},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Duel duel;
    // Starting in the stage skips the hits before it; the evidence already carries their totals.
    duel.feel.stage = row.stage;
    // A head start that keeps the two counters in the failure line apart: a timeout reads
    // stageFrames=90 and totalFrames=590.
    duel.feel.total_frames = 500;
    // The cap of 200 stage frames below lies past the limit of 90, so a stage that fails to time
    // out ends in the assertion.
    bool going = true;
    while (going && duel.feel.stage_frames < 200) going = duel.step(row.evidence);
    ASSERT_FALSE(going);
    EXPECT_EQ(duel.feel.stage_frames, row.failed_at);
    ASSERT_FALSE(duel.fx.lines.empty());
    // The last line is compared because the shield stage may have written a diagnostic before it
    // failed.
    EXPECT_EQ(duel.fx.lines.back().text,
              std::string("[combat-feel] failed reason=") + row.reason + " stage=" +
                  std::string(cf::stage_name(row.stage)) + " stageFrames=" + std::to_string(row.failed_at) +
                  " totalFrames=" + std::to_string(500 + row.failed_at));
  }
}

TEST(CombatFeelDuel, TheHullHitMustLandHarderThanTheShieldHit) {
  // Both values must be strictly greater than those kept from the shield hit. An equal pulse fails
  // even with a much stronger kick, an equal kick fails even with a much stronger pulse, and a
  // margin of 0.01 on both is enough.
  struct Row {
    float pulse;
    float strength;
    bool passes;
  };
  // Recorded at the shield capture: pulse 0.4, strength 0.3.
  const Row rows[] = {{0.4f, 0.8f, false}, {0.9f, 0.3f, false}, {0.41f, 0.31f, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.pulse << " " << row.strength);
    Duel duel;
    duel.feel.stage = Stage::AwaitArmor;
    // Normally stored by the shield capture, which this test skips; the armour stage reads them
    // from the state.
    duel.feel.shield_pulse_at_shield = 0.4f;
    duel.feel.camera_strength_at_shield = 0.3f;
    EXPECT_EQ(duel.step(armor_hit(row.pulse, row.strength)), row.passes);
    // Exact comparison of floats works here because the value is stored as it came, without
    // arithmetic.
    EXPECT_EQ(duel.feel.armor_pulse_at_armor, row.pulse) << "recorded before it is judged";
    if (!row.passes) {
      EXPECT_TRUE(duel.fx.has_prefix("[combat-feel] failed reason=armor-weight stage=AwaitArmor stageFrames=1 "));
    }
  }
}

// Readiness adds up three signs: 4 for the active impact, 1 for the pulse and 2 for the kick, so 7
// means ready. The diagnostic is written when the sum changes, which keeps a waiting stage from
// writing a line each frame.
TEST(CombatFeelDuel, TheShieldDiagnosticFollowsReadinessChangesOnly) {
  Duel duel;
  duel.feel.stage = Stage::AwaitShield;
  auto e = shield_hit();
  e.flags &= static_cast<std::uint8_t>(~cf::kCameraImpactActive);
  e.shield_pulse = 0.0f;  // readiness 4
  // Three frames at readiness 4 give one line, stamped with stage frame 1. The change to 5 comes
  // on the fourth frame, and its repeat on the fifth writes nothing.
  ASSERT_TRUE(duel.hold(e, 3));
  e.shield_pulse = 0.06f;  // 5
  ASSERT_TRUE(duel.hold(e, 2));
  ASSERT_EQ(duel.fx.lines.size(), 2u);
  EXPECT_TRUE(duel.fx.lines[0].text.starts_with("[combat-feel-diagnostic] phase=shield stageFrames=1 readiness=4 "));
  EXPECT_TRUE(duel.fx.lines[1].text.starts_with("[combat-feel-diagnostic] phase=shield stageFrames=4 readiness=5 "));
  e.flags |= cf::kCameraImpactActive;  // 7: captured
  ASSERT_TRUE(duel.step(e));
  EXPECT_EQ(duel.feel.stage, Stage::AwaitShieldRecovery);
  // The capture clears the remembered value on its way to the next stage.
  EXPECT_EQ(duel.feel.last_readiness, 0);
}

TEST(CombatFeelDuel, TheRespawnAndTheSettleJudgeWhatIsLeft) {
  // Pulses still running once the owner is back.
  Duel lingering;
  // The wait for the camera runs 300 frames without a failure, although the armour pulse is wrong
  // all along: what is left over is judged once the owner is alive and the camera restored.
  lingering.feel.stage = Stage::AwaitRespawn;
  auto back = respawned();
  back.flags = cf::kOwnerAlive;  // camera not restored yet: wait
  back.armor_pulse = 0.5f;
  ASSERT_TRUE(lingering.hold(back, 300));
  back.flags |= cf::kCameraRestored;
  EXPECT_FALSE(lingering.step(back));
  EXPECT_TRUE(lingering.fx.has_prefix("[combat-feel] failed reason=respawn-feedback-retained stage=AwaitRespawn"));

  struct Row {
    const char* name;
    cf::CombatFeelEvidence evidence;
  };
  // Each variant spoils one part of evidence that passes in the whole duel.
  auto stolen = respawned();
  stolen.voice_steals = 1;
  auto shaky = respawned();
  // The whole duel passes with 0.5, so the limit on this peak lies between 0.5 and 0.56.
  shaky.camera_position_peak = 0.56f;
  auto few_kicks = respawned();
  // Four kicks were applied, and the two missing recoveries mean that not every one of them came
  // to rest.
  few_kicks.camera_recoveries = 2;
  const Row rows[] = {{"a stolen voice", stolen}, {"too wide a kick", shaky}, {"kicks not recovered", few_kicks}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Duel duel;
    duel.feel.stage = Stage::RespawnSettle;
    // The respawn evidence shows no debris and the death stage was skipped, so the peak is set by
    // hand. Left unset, it could be the reason for the failure instead of the row's own change.
    duel.feel.hero_debris_peak = 3;
    // Even evidence that will fail is accepted for 44 frames, because the settle judges at its
    // end.
    ASSERT_TRUE(duel.hold(row.evidence, 44));
    EXPECT_FALSE(duel.step(row.evidence));
    EXPECT_TRUE(duel.fx.has_prefix("[combat-feel] failed reason=final-evidence stage=RespawnSettle stageFrames=45"));
    // A failed verdict does not ask for shot 4, so the authority is not told that the duel
    // finished.
    EXPECT_TRUE(duel.fx.acknowledged.empty());
  }

  // The cockpit's re-entry comes before the verdict.
  Duel riding;
  riding.feel.stage = Stage::RespawnSettle;
  // Two pieces are enough for the verdict to pass below.
  riding.feel.hero_debris_peak = 2;
  riding.cockpit.mode = cf::CockpitLifecycleMode::Observing;
  riding.cockpit.phase = CockpitLifecyclePhase::Reentry;
  // Twice the length of the settle and more, with faultless evidence: the cockpit's phase alone
  // holds the verdict back. Once it is Settled, the next frame completes the duel.
  ASSERT_TRUE(riding.hold(respawned(), 100));
  EXPECT_EQ(riding.feel.stage, Stage::RespawnSettle);
  riding.cockpit.phase = CockpitLifecyclePhase::Settled;
  ASSERT_TRUE(riding.step(respawned()));
  EXPECT_EQ(riding.feel.stage, Stage::Complete);
  // Shot 4 alone, since the earlier stages were skipped.
  EXPECT_EQ(riding.fx.acknowledged, (std::vector<std::uint8_t>{4}));
}

// ---- the command shaper --------------------------------------------------

TEST(CombatFeelShaper, TheCockpitLifecycleAsksForTheChaseViewAtItsStartAndInTheHold) {
  gp::GameApplication app(qorv_game_product_testing::null_neighbours(), false);
  gp::game_launch::FrontendScenario scenario;
  // The value that makes this the cockpit lifecycle. Further down, 20 is plain combat feel and 16
  // a scenario the shaper leaves alone.
  scenario.value = 21;
  app.remembered_scenario = scenario;
  // The phase and its frame count decide the view. 0 is the chase view, asked for during baseline
  // frames 0 to 9 and in the chase hold; the other rows ask for 4, the respawn chase among them.
  struct Row {
    CockpitLifecyclePhase phase;
    std::uint16_t frames;
    std::uint8_t view;
  };
  const Row rows[] = {{CockpitLifecyclePhase::Baseline, 0, 0},     {CockpitLifecyclePhase::Baseline, 9, 0},
                      {CockpitLifecyclePhase::Baseline, 10, 4},    {CockpitLifecyclePhase::AwaitDamage, 0, 4},
                      {CockpitLifecyclePhase::RespawnChase, 59, 4}, {CockpitLifecyclePhase::ChaseHold, 11, 0},
                      {CockpitLifecyclePhase::Reentry, 0, 4}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(row.phase) << " " << row.frames);
    cf::CombatFeelSlots slots;
    slots.cockpit.mode = cf::CockpitLifecycleMode::Observing;
    slots.cockpit.phase = row.phase;
    slots.cockpit.phase_frames = row.frames;
    // Neither 0 nor 4, and set anew for each row, so a view left over from the row before cannot
    // pass for an answer.
    app.scenario_view = 255;
    gp::LiveCommand command;
    // Movement, fire and button are all pressed beforehand, so that the checks below can tell a
    // cleared command from one that was empty from the start.
    command.control.flight.forward = qorv_simulation::ControlAxis::Positive;
    command.control.weapon.primary_fire = true;
    command.pilot.buttons = gp::kButtonPrimaryFire;
    // The view is asked for before the authority is: without one, Failed.
    EXPECT_EQ(cf::prepare_combat_feel_command(app, slots, command, true), gp::ShaperAnswer::Failed);
    EXPECT_EQ(app.scenario_view, row.view);
    EXPECT_EQ(command.control.flight.forward, qorv_simulation::ControlAxis::Neutral);
    EXPECT_FALSE(command.control.weapon.primary_fire);
    EXPECT_EQ(command.pilot.buttons, 0u);
  }

  // Outside play the ship holds still and nothing is asked.
  cf::CombatFeelSlots slots;
  // The last argument of the call, false here, says that the game is not in play. The answer is
  // then Handled rather than Failed, as no authority is needed yet.
  slots.cockpit.mode = cf::CockpitLifecycleMode::Armed;
  app.scenario_view = 255;
  gp::LiveCommand waiting;
  waiting.lobby_ready = true;
  waiting.control.weapon.primary_fire = true;
  EXPECT_EQ(cf::prepare_combat_feel_command(app, slots, waiting, false), gp::ShaperAnswer::Handled);
  EXPECT_EQ(app.scenario_view, 255);
  EXPECT_FALSE(waiting.control.weapon.primary_fire);
  EXPECT_EQ(waiting.lobby_ready, true) << "the lobby request is left as composed";

  // Plain combat feel asks for no view; another scenario is not the shaper's.
  app.remembered_scenario->value = 20;
  // The view is still 255 from the case before, so an unchanged value shows that none was asked
  // for. The Failed answer again comes from the missing authority.
  slots.cockpit.mode = cf::CockpitLifecycleMode::Disabled;
  EXPECT_EQ(cf::prepare_combat_feel_command(app, slots, waiting, true), gp::ShaperAnswer::Failed);
  EXPECT_EQ(app.scenario_view, 255);
  app.remembered_scenario->value = 16;
  // A fresh command, since the one before was already cleared; the trigger must survive when the
  // shaper answers NotMine.
  gp::LiveCommand other;
  other.control.weapon.primary_fire = true;
  EXPECT_EQ(cf::prepare_combat_feel_command(app, slots, other, true), gp::ShaperAnswer::NotMine);
  EXPECT_TRUE(other.control.weapon.primary_fire);
}

// ---- the cockpit lifecycle ----------------------------------------------

// A living, healthy owner in slot 0 with its cockpit presented and reading
// full; every sample a new publication.
struct Cockpit {
  // Persists between steps; tests set its phase directly to begin in the middle of the lifecycle.
  cf::CockpitLifecycleState state;
  // The duel's stage as the lifecycle sees it. It matters at the end, where the verdict waits for
  // Complete.
  Stage feel = Stage::AwaitDeath;
  std::vector<std::pair<std::uint32_t, std::string>> lines;
  // Number of the last publication handed over. step() raises it first, so a test that lowers it
  // by one makes the next sample a repeat.
  std::uint64_t generation = 0;
  bool host_fails = false;

  // Armed is the mode before a frame has been observed; waiting for the interior does not leave
  // it.
  Cockpit() { state.mode = cf::CockpitLifecycleMode::Armed; }

  // Full vitality appears in three scales that must agree: 1000 permille in the record, 100.0 as
  // presented, and 100 as read from the instruments.
  static cf::CockpitSample healthy() {
    cf::CockpitSample s;
    s.shield_permille = s.armor_permille = 1000;
    s.record_alive = s.snapshot_owner_alive = true;
    s.presented_shield = s.presented_armor = 100.0f;
    s.view = cf::CockpitViewState::Presented;
    s.shield_reading = s.armor_reading = 100;
    return s;
  }
  // Relies on the defaults of a sample: no living owner and no readings.
  static cf::CockpitSample dead() {
    cf::CockpitSample s;
    s.view = cf::CockpitViewState::Clear;
    return s;
  }
  // The ship is as healthy as in healthy(), but the cockpit is not shown, so its readings have to
  // be absent and not merely zero.
  static cf::CockpitSample chase() {
    auto s = healthy();
    s.view = cf::CockpitViewState::Clear;
    s.shield_reading.reset();
    s.armor_reading.reset();
    return s;
  }

  // Takes its own copy in order to stamp the generation, which lets a test pass the same sample
  // again and again.
  bool step(cf::CockpitSample s) {
    s.generation = ++generation;
    return step_raw(s);
  }
  // Takes a sample or an error text and stamps nothing, so a test can hand over a frame that could
  // not be sampled.
  bool step_raw(const std::expected<cf::CockpitSample, std::string_view>& s) {
    return cf::step_cockpit_lifecycle(state, feel, s, [this](std::uint32_t level, std::string_view text) {
      if (host_fails) return false;
      lines.emplace_back(level, std::string(text));
      return true;
    });
  }
  bool hold(const cf::CockpitSample& s, int frames) {
    for (int i = 0; i < frames; ++i) {
      if (!step(s)) return false;
    }
    return true;
  }
  std::string last() const { return lines.empty() ? std::string() : lines.back().second; }
  // Uses the current generation, so it equals a line written on the latest step and no earlier
  // one. Comparing it with last() therefore checks the exact frame of a capture as well as its
  // phase.
  std::string capture(std::string_view phase) const {
    return "[cockpit-lifecycle] capture phase=" + std::string(phase) +
           " owner=0 frame=re-d2-erozivadev generation=" + std::to_string(generation) + " published=true";
  }
};

// The two counts of 60 are the lengths of the respawn chase and of the re-entry that the test
// below steps through.
constexpr std::string_view kCockpitPassed =
    "[cockpit-lifecycle] passed damageReadings=true deathCleared=true respawnChaseFrames=60 "
    "materializationComplete=true explicitReentryFrames=60 sharedLivePanels=3 authority=server";

TEST(CockpitLifecycle, TheCockpitFollowsTheShipFromBaselineToReentryAndPassesOnce) {
  // One life of the ship: baseline, damage, death, respawn, chase, hold and re-entry. Each phase
  // is held to one frame short of its limit and then stepped over it, which pins the frame counts.
  Cockpit c;
  ASSERT_TRUE(c.hold(Cockpit::healthy(), 12));
  EXPECT_EQ(c.last(), c.capture("baseline"));
  ASSERT_EQ(c.state.phase, CockpitLifecyclePhase::AwaitDamage);

  // The damage is learnt from the instruments: the hull's record stays at 1000 throughout, yet its
  // reading of 60 is enough. Both layers must have shown damage by the time the owner dies.
  auto hit = Cockpit::healthy();
  hit.shield_reading = 40;
  ASSERT_TRUE(c.step(hit));
  hit.armor_reading = 60;
  hit.shield_permille = 0;
  ASSERT_TRUE(c.step(hit));
  // The death event reaches the presentation a tick or two before the
  // interpolated records: its kill camera already cleared the cockpit while
  // the record still shows the ship alive. That is the death, not a living
  // owner who lost the cockpit.
  auto dying = hit;
  dying.view = cf::CockpitViewState::Clear;
  dying.owner_death_presented = true;
  ASSERT_TRUE(c.step(dying));
  EXPECT_EQ(c.last(), c.capture("death"));
  ASSERT_EQ(c.state.phase, CockpitLifecyclePhase::AwaitRespawn);
  // The record now agrees that the owner is dead; the death has been captured already, and the
  // phase does not move.
  ASSERT_TRUE(c.step(Cockpit::dead()));
  EXPECT_EQ(c.state.phase, CockpitLifecyclePhase::AwaitRespawn);

  ASSERT_TRUE(c.hold(Cockpit::dead(), 100)) << "the respawn has no frame limit of its own";
  auto materialising = Cockpit::chase();
  // The respawn counts as finished at 300 ticks, so 299 keeps the phase waiting however many
  // frames repeat it.
  materialising.materialization_ticks = 299;
  ASSERT_TRUE(c.hold(materialising, 5));
  EXPECT_EQ(c.state.phase, CockpitLifecyclePhase::AwaitRespawn) << "still materialising";
  materialising.materialization_ticks = 300;
  ASSERT_TRUE(c.step(materialising));
  ASSERT_EQ(c.state.phase, CockpitLifecyclePhase::RespawnChase);

  // The frame that ended the materialisation is not part of the chase: 59 frames leave it running
  // and the 60th writes the capture. Twelve more make up the hold before the re-entry begins.
  ASSERT_TRUE(c.hold(Cockpit::chase(), 59));
  EXPECT_EQ(c.state.phase, CockpitLifecyclePhase::RespawnChase);
  ASSERT_TRUE(c.step(Cockpit::chase()));
  EXPECT_EQ(c.last(), c.capture("respawn-chase"));
  ASSERT_TRUE(c.hold(Cockpit::chase(), 12));
  ASSERT_EQ(c.state.phase, CockpitLifecyclePhase::Reentry);

  ASSERT_TRUE(c.hold(Cockpit::healthy(), 11));
  EXPECT_NE(c.last(), c.capture("reentered"));
  ASSERT_TRUE(c.step(Cockpit::healthy()));
  EXPECT_EQ(c.last(), c.capture("reentered")) << "on the 12th frame of the re-entry";
  c.feel = Stage::Complete;  // the duel finished earlier
  // With the 12 frames above this makes 59, one short of the end of the re-entry.
  ASSERT_TRUE(c.hold(Cockpit::healthy(), 47));
  EXPECT_EQ(c.state.phase, CockpitLifecyclePhase::Reentry);
  // Settling and passing fall on the same frame because the duel is already Complete; otherwise
  // the phase would stay Settled without a verdict.
  ASSERT_TRUE(c.step(Cockpit::healthy()));
  EXPECT_EQ(c.state.phase, CockpitLifecyclePhase::Settled);
  EXPECT_EQ(c.last(), kCockpitPassed) << "passed on the 60th frame itself";
  EXPECT_TRUE(c.state.passed);

  for (const auto& [level, line] : c.lines) EXPECT_EQ(level, 1u) << line;
  const std::size_t written = c.lines.size();
  // After the verdict the scenario only answers success: frames well past
  // the phase limit, even a repeated publication, fail nothing.
  ASSERT_TRUE(c.hold(Cockpit::healthy(), 2000));
  // The step raises the number again and so repeats the last publication, which fails before the
  // verdict.
  --c.generation;
  EXPECT_TRUE(c.step(Cockpit::healthy()));
  EXPECT_EQ(c.lines.size(), written);
}

TEST(CockpitLifecycle, SettledWaitsForTheDuelBeforeItsVerdict) {
  Cockpit c;
  c.state.mode = cf::CockpitLifecycleMode::Observing;
  c.state.phase = CockpitLifecyclePhase::Settled;
  // The re-entry is over but the duel is still settling, so good frames pass without a verdict
  // until the stage changes.
  c.feel = Stage::RespawnSettle;
  ASSERT_TRUE(c.hold(Cockpit::healthy(), 30));
  EXPECT_FALSE(c.state.passed);
  c.feel = Stage::Complete;
  ASSERT_TRUE(c.step(Cockpit::healthy()));
  EXPECT_EQ(c.last(), kCockpitPassed);

  // The verdict is recorded as passed after its line has been written; when the write fails, the
  // step fails and the flag stays false.
  Cockpit mute;
  mute.state.phase = CockpitLifecyclePhase::Settled;
  mute.feel = Stage::Complete;
  mute.host_fails = true;
  EXPECT_FALSE(mute.step(Cockpit::healthy()));
  EXPECT_FALSE(mute.state.passed);
}

TEST(CockpitLifecycle, TheInteriorMayLoadFor600PublishedFrames) {
  Cockpit c;
  cf::CockpitSample waiting;
  waiting.interior_waiting = true;
  // The limit is inclusive: 600 waiting frames in a row are accepted and the 601st fails.
  ASSERT_TRUE(c.hold(waiting, 600));
  EXPECT_EQ(c.state.mode, cf::CockpitLifecycleMode::Armed) << "waiting frames are not observed";
  ASSERT_TRUE(c.step(Cockpit::healthy()));  // one frame resets the count
  // Without the reset by the healthy frame, the first frame of this second wait would already be
  // number 601.
  ASSERT_TRUE(c.hold(waiting, 600));
  EXPECT_FALSE(c.step(waiting));
  EXPECT_EQ(c.lines.back(), (std::pair<std::uint32_t, std::string>{3, "cockpit residency exceeded 600 published frames"}));
}

TEST(CockpitLifecycle, BookkeepingRefusesRepeatsOwnerChangesAndEndlessPhases) {
  Cockpit repeat;
  // Lowering the number makes the next step publish the same generation twice, which a lifecycle
  // that counts published frames must not take as progress.
  ASSERT_TRUE(repeat.step(Cockpit::healthy()));
  --repeat.generation;
  EXPECT_FALSE(repeat.step(Cockpit::healthy()));
  EXPECT_EQ(repeat.last(), "duplicate published frame");

  Cockpit moved;
  ASSERT_TRUE(moved.step(Cockpit::healthy()));
  // The first sample fixed the owner at slot 0; a healthy ship in another slot is still refused,
  // since its readings would belong to someone else.
  auto other = Cockpit::healthy();
  other.owner_slot = 3;
  EXPECT_FALSE(moved.step(other));
  EXPECT_EQ(moved.last(), "combat victim ownership changed");

  Cockpit stuck;
  auto hurt = Cockpit::healthy();
  // A reading of 99 merely keeps the baseline from starting, so nothing but the phase limit can
  // end the wait: 1800 frames pass and the next fails.
  hurt.shield_reading = 99;  // never a baseline
  ASSERT_TRUE(stuck.hold(hurt, 1800));
  EXPECT_FALSE(stuck.step(hurt));
  EXPECT_EQ(stuck.last(), "lifecycle phase timed out");

  Cockpit missing;
  // The error text of the sample becomes the failure line unchanged.
  EXPECT_FALSE(missing.step_raw(std::unexpected(std::string_view("missing camera"))));
  EXPECT_EQ(missing.lines.back(), (std::pair<std::uint32_t, std::string>{3, "missing camera"}));
}

TEST(CockpitLifecycle, TheBaselineNeedsTwelveQualifyingFramesInARow) {
  Cockpit c;
  // Eleven good frames, one bad, eleven good: 22 qualify in all, yet there is no capture, because
  // the streak starts again at 0 after the dip. The next good frame is the twelfth in a row.
  ASSERT_TRUE(c.hold(Cockpit::healthy(), 11));
  auto dip = Cockpit::healthy();
  dip.shield_reading = 99;
  ASSERT_TRUE(c.step(dip));
  EXPECT_EQ(c.state.baseline_streak, 0);
  ASSERT_TRUE(c.hold(Cockpit::healthy(), 11));
  EXPECT_EQ(c.state.phase, CockpitLifecyclePhase::Baseline);
  EXPECT_TRUE(c.lines.empty());
  ASSERT_TRUE(c.step(Cockpit::healthy()));
  EXPECT_EQ(c.state.phase, CockpitLifecyclePhase::AwaitDamage);
  EXPECT_EQ(c.last(), c.capture("baseline"));
}

TEST(CockpitLifecycle, EachPhaseRefusesWhatTheShipsLifeRulesOut) {
  // The phase and the shield flag are set by hand, so one sample is enough to break each rule.
  // Every row fails on its first frame, without any grace.
  struct Row {
    const char* name;
    CockpitLifecyclePhase phase;
    bool shield_seen;
    cf::CockpitSample sample;
    const char* failure;
  };
  // Shield damage was seen but hull damage was not, so a death now would leave the hull instrument
  // unproven.
  auto shield_only_death = Cockpit::dead();
  auto dead_residual = Cockpit::dead();
  // Hull damage is missing in this row too, yet the failure names the leftover cockpit: that check
  // comes before the one for the damage.
  dead_residual.view = cf::CockpitViewState::Residual;
  auto lost_instruments = Cockpit::healthy();
  lost_instruments.view = cf::CockpitViewState::Residual;
  // A faultless cockpit is the failure here, because the owner came back in it without having
  // asked for it.
  auto back_in_cockpit = Cockpit::healthy();
  auto hurt_chase = Cockpit::chase();
  // The chase needs full vitality, so 900 of 1000 permille fails although the view is right.
  hurt_chase.armor_permille = 900;
  auto reentry_short = Cockpit::healthy();
  // The same 99 that only restarts the streak in the baseline is a failure at the re-entry.
  reentry_short.armor_reading = 99;
  const Row rows[] = {
      {"death after shield damage only", CockpitLifecyclePhase::AwaitDamage, true, shield_only_death,
       "live instruments did not show shield and hull damage"},
      {"a dead owner's cockpit left over", CockpitLifecyclePhase::AwaitDamage, true, dead_residual,
       "dead owner retained cockpit camera, interior or instruments"},
      {"a living owner without instruments", CockpitLifecyclePhase::AwaitDamage, false, lost_instruments,
       "living combat owner lost cockpit instruments"},
      {"the cockpit back by itself", CockpitLifecyclePhase::AwaitRespawn, false, back_in_cockpit,
       "respawn automatically re-entered cockpit"},
      {"a hurt owner in the chase", CockpitLifecyclePhase::RespawnChase, false, hurt_chase,
       "respawn chase state or healthy owner was not retained"},
      {"a death in the chase hold", CockpitLifecyclePhase::ChaseHold, false, Cockpit::dead(),
       "respawn chase state or healthy owner was not retained"},
      {"a re-entry short of full", CockpitLifecyclePhase::Reentry, false, reentry_short,
       "explicit re-entry did not restore live healthy instruments"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Cockpit c;
    // The mode is still Armed, so the sample is the first one observed and is judged by the phase
    // set here.
    c.state.phase = row.phase;
    c.state.shield_damage_seen = row.shield_seen;
    EXPECT_FALSE(c.step(row.sample));
    EXPECT_EQ(c.lines.back(), (std::pair<std::uint32_t, std::string>{3, row.failure}));
  }
}

// ---- the readings and the frame checks ----------------------------------

qp::UiTextStyle style() { return *qp::UiTextStyle::with_family("Inter"); }

// The bounds lie inside the clip. The default size suits a line of text; the radar test passes its
// own, since there the size decides.
qp::UiPaintGeometry at(std::uint64_t key, std::int32_t width = 40, std::int32_t height = 12) {
  qp::UiPaintGeometry g;
  g.bounds = {0, 0, width, height};
  g.clip = {0, 0, 640, 480};
  g.key = key;
  return g;
}

TEST(CockpitReadings, AReadingIsThePrefixAnOptionalPlusADecimalUpTo65535AndAPercentSign) {
  // An empty optional means that the text is no reading. The prefix ends in a blank and must match
  // exactly, which rules out "SHIELD1 00%"; 70000 is refused because it does not fit sixteen bits,
  // and a sign without digits is not a number.
  struct Row {
    const char* text;
    std::optional<std::uint16_t> reading;
  };
  const Row rows[] = {
      {"SHIELD 100%", 100}, {"SHIELD +100%", 100}, {"SHIELD 0%", 0},          {"SHIELD 65535%", 65535},
      {"SHIELD 100 %", {}}, {"SHIELD -5%", {}},    {"SHIELD 70000%", {}},     {"SHIELD %", {}},
      {"SHIELD +%", {}},    {"SHIELD 100", {}},    {"ARMOR 100%", {}},        {"SHIELD1 00%", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(cf::cockpit_reading(row.text, "SHIELD "), row.reading);
  }

  // The first text that is a reading counts; the others are passed over.
  qp::PresentationFrame frame({4, 16, 16, 0}, 0, true);
  // The bare label goes into the frame's own list and the others into the world's, so the search
  // has to go on from one to the other. Three near misses stand before 37, and 12 after it shows
  // that the first valid reading wins.
  ASSERT_TRUE(frame.ui.push_ui_text(at(1), "SHIELD", style()));
  ASSERT_TRUE(frame.world_ui->ui.push_ui_text(at(2), "SHIELD 100 %", style()));
  ASSERT_TRUE(frame.world_ui->ui.push_ui_text(at(3), "SHIELD -4%", style()));
  ASSERT_TRUE(frame.world_ui->ui.push_ui_text(at(4), "SHIELD 70000%", style()));
  ASSERT_TRUE(frame.world_ui->ui.push_ui_text(at(5), "SHIELD 37%", style()));
  ASSERT_TRUE(frame.world_ui->ui.push_ui_text(at(6), "SHIELD 12%", style()));
  EXPECT_EQ(cf::frame_reading(frame, "SHIELD "), std::uint16_t{37});
  EXPECT_EQ(cf::frame_reading(frame, "ARMOR "), std::nullopt);

  // Looks at the raw start of a text and parses nothing, so "SHIELD 3" is found in "SHIELD 37%"
  // and a label without a number counts too.
  EXPECT_TRUE(cf::frame_text_begins_with(frame, "SHIELD 3"));
  EXPECT_TRUE(cf::frame_text_begins_with(frame, "SHIELD"));
  EXPECT_FALSE(cf::frame_text_begins_with(frame, "ARMOR"));
}

TEST(CockpitReadings, RadarDotsAreFilledSixPixelCirclesOnly) {
  qp::PresentationFrame frame({4, 16, 16, 0}, 0, false);
  // A corner radius of 3 is half the side of 6, which makes the square a circle, and an outline of
  // 0 leaves it filled. Each of the four commands after the two dots breaks one condition, so 2 of
  // 6 are counted.
  ASSERT_TRUE(frame.ui.push_ui_rectangle(at(1, 6, 6), 3.0f, 0.0f));   // a dot
  ASSERT_TRUE(frame.ui.push_ui_rectangle(at(2, 6, 6), 3.0f, 0.0f));   // another
  ASSERT_TRUE(frame.ui.push_ui_rectangle(at(3, 6, 6), 3.0f, 1.0f));   // outlined
  ASSERT_TRUE(frame.ui.push_ui_rectangle(at(4, 6, 6), 2.0f, 0.0f));   // squarer
  ASSERT_TRUE(frame.ui.push_ui_rectangle(at(5, 6, 7), 3.0f, 0.0f));   // taller
  ASSERT_TRUE(frame.ui.push_ui_text(at(6, 6, 6), "6", style()));      // not a rectangle
  const auto& commands = frame.ui.commands();
  EXPECT_EQ(cf::cockpit_radar_dot_count({commands.data(), commands.size()}), 2u);
}

}  // namespace
}  // namespace combat_feel_test
